#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "network/interfaces.h"
#include "packet/magic_packet.h"

namespace network {

// One IPv4 entry of the kernel's neighbour table (ARP).
struct NeighbourEntry {
  in_addr_t address = 0;  // network byte order
  int interface_index = 0;
  std::uint16_t state = 0;                // NUD_* bits
  std::optional<packet::MacAddress> mac;  // the link-layer address, when it has one
};

// The kernel's neighbour table (netlink RTM_GETNEIGH), behind an interface that tests
// replace.
class NeighbourTable {
 public:
  virtual ~NeighbourTable() = default;
  // The IPv4 entries, or the system's code when the table cannot be read.
  [[nodiscard]] virtual std::variant<std::vector<NeighbourEntry>, int> List() = 0;
};

// The system's own table.
NeighbourTable& SystemNeighbourTable();

// Whether an entry in `state` lets a unicast datagram leave: REACHABLE, STALE, DELAY,
// PROBE, PERMANENT or NOARP (not INCOMPLETE, FAILED or NONE).
[[nodiscard]] bool UsableNeighbourState(std::uint16_t state);

// The address whose network holds `address` on a link that has neighbours (an interface
// that is up, not the loopback, not point-to-point, not a /32), of interface `device` when
// that is not empty; null when `address` is on none of them.
[[nodiscard]] const InterfaceAddress* OnLinkAddress(in_addr_t address, const std::string& device,
                                                    const std::vector<InterfaceAddress>& table);

}  // namespace network
