#pragma once

#include "platform/result.h"

namespace cli {

// Asks a UDP socket for the interface each datagram comes in by (IP_PKTINFO, and
// IPV6_RECVPKTINFO on a socket of both families): what arrives on an out interface stays
// there. Without it that rule could not hold, and the relay does not start.
[[nodiscard]] platform::Result<void> AskArrivalInterface(int fd);

}  // namespace cli
