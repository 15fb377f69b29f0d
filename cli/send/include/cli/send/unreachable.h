#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

#include "network/interfaces.h"
#include "network/neighbours.h"
#include "network/routes.h"

namespace cli {

// Whether the kernel's `route` hands the packet straight to its destination on a link
// whose machines answer ARP: a unicast route without a gateway, by an interface of `table`
// that is neither the loopback nor marked NOARP. Only then can a missing neighbour entry
// keep the packet in.
[[nodiscard]] bool RouteNeedsNeighbour(const network::RouteAnswer& route,
                                       const network::InterfaceListing& table);

// The warning before a unicast send to `address` that cannot arrive: its `route` needs a
// neighbour (RouteNeedsNeighbour) and `neighbours` has no usable entry for it on the
// route's interface (one on another interface is no use). nullopt when the send can
// arrive or leaves through a router, and when the send is bound to `device` (not empty)
// but the route's interface is another.
[[nodiscard]] std::optional<std::string> NoNeighbourWarning(
    in_addr_t address, const std::string& device, const network::RouteAnswer& route,
    const network::InterfaceListing& table, const std::vector<network::NeighbourEntry>& neighbours);

}  // namespace cli
