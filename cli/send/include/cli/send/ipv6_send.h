#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/send/destination.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "transmit/log.h"
#include "transmit/send_command.h"

namespace cli {

// The send command over IPv6: the steps and log lines of the IPv4 command (connect,
// "setsockopt = " for the permission to broadcast, "SendTo = ", disconnect, an error line
// for each failed call, the open and connect tried once more after the permission) on an
// AF_INET6 socket, bound to `device` when one is named. A multicast destination leaves by
// its scope's interface (IPV6_MULTICAST_IF) with hop limit 1, so that it stays on that
// link. `say` hears each failure's reason once per send, as the IPv4 sender says them.
[[nodiscard]] transmit::SendResult SendPacketOverIpv6(
    platform::SocketApi& api, const packet::MacAddress& mac, std::uint16_t port,
    const NetAddress& to, const std::string& device, const packet::SecureOnPassword& password,
    transmit::Log& log, const std::function<void(const std::string& reason)>& say);

}  // namespace cli
