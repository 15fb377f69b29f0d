#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/machines/machines.h"
#include "network/interfaces.h"
#include "packet/magic_packet.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace network {
class NeighbourTable;
}

namespace cli {

// What --learn needs of the system, each replaced by tests.
struct LearnSystem {
  platform::SocketApi& sockets;
  network::NeighbourTable& neighbours;
  // Sleeps between the looks at the neighbour table; 0, or the code of the failed call.
  std::function<int(std::chrono::milliseconds)> pause;
};

// The MAC of the machine at `address` on one of `interfaces`' networks, from the kernel's
// neighbour table; when the table has no usable entry yet, one UDP datagram goes to the
// discard port of `address` and the table is looked at again for up to three seconds.
// Why not, as one line (`shown` names the host in it).
[[nodiscard]] platform::Result<packet::MacAddress> LearnMac(
    in_addr_t address, const std::string& shown,
    const std::vector<network::InterfaceAddress>& interfaces, const LearnSystem& system);

// What the neighbour table says of `address` now, without asking the link: its MAC when
// it has a usable entry, nullopt when --learn would have to ask, or why it cannot be
// learnt (as LearnMac says it), for --learn --dry-run, which sends nothing.
[[nodiscard]] platform::Result<std::optional<packet::MacAddress>> PeekMac(
    in_addr_t address, const std::string& shown,
    const std::vector<network::InterfaceAddress>& interfaces, network::NeighbourTable& neighbours);

}  // namespace cli
