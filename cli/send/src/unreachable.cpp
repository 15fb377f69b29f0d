#include "cli/send/unreachable.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>

#include "network/arrival_text.h"

namespace cli {

using network::DirectedBroadcast;
using network::Dotted;
using network::InterfaceAddress;
using network::InterfaceLink;
using network::InterfaceListing;
using network::NeighbourEntry;
using network::RouteAnswer;
using network::UsableNeighbourState;

namespace {

const InterfaceLink* LinkOf(int index, const InterfaceListing& table) {
  const auto link = std::find_if(table.links.begin(), table.links.end(),
                                 [&](const InterfaceLink& l) { return l.index == index; });
  return link == table.links.end() ? nullptr : &*link;
}

std::string NameOf(int index, const InterfaceListing& table) {
  const InterfaceLink* link = LinkOf(index, table);
  return link != nullptr ? link->name : "the interface of index " + std::to_string(index);
}

std::string StateName(std::uint16_t state) {
  if ((state & NUD_FAILED) != 0) return "FAILED";
  if ((state & NUD_INCOMPLETE) != 0) return "INCOMPLETE";
  return "NONE";
}

// How `address` stands to the interface `name`: on one of its networks, the peer of one of
// its addresses, or only routed onto its link; and that network's broadcast address, when
// it has one.
std::string Where(in_addr_t address, const std::string& name, const InterfaceListing& table,
                  std::optional<in_addr_t>& broadcast) {
  for (const InterfaceAddress& entry : table.addresses) {
    if (entry.name == name && !entry.point_to_point && entry.netmask != INADDR_BROADCAST &&
        (address & entry.netmask) == (entry.address & entry.netmask)) {
      broadcast = DirectedBroadcast(entry);
      return "is on the network of " + name;
    }
  }
  for (const InterfaceAddress& entry : table.addresses) {
    if (entry.name == name && entry.listed == address) return "is the peer of " + name;
  }
  return "is on the link of " + name;
}

}  // namespace

bool RouteNeedsNeighbour(const RouteAnswer& route, const InterfaceListing& table) {
  if (route.type != RTN_UNICAST || route.via_gateway || route.interface_index == 0) return false;
  const InterfaceLink* link = LinkOf(route.interface_index, table);
  return link == nullptr || (!link->loopback && !link->no_arp);
}

std::optional<std::string> NoNeighbourWarning(in_addr_t address, const std::string& device,
                                              const RouteAnswer& route,
                                              const InterfaceListing& table,
                                              const std::vector<NeighbourEntry>& neighbours) {
  if (!RouteNeedsNeighbour(route, table)) return std::nullopt;
  const std::string name = NameOf(route.interface_index, table);
  // Bound to another interface, the packet does not take this route.
  if (!device.empty() && device != name) return std::nullopt;
  const auto on = [&](bool same_link) {
    return [&, same_link](const NeighbourEntry& e) {
      return e.address == address && (e.interface_index == route.interface_index) == same_link &&
             (same_link || UsableNeighbourState(e.state));
    };
  };
  const auto here = std::find_if(neighbours.begin(), neighbours.end(), on(true));
  if (here != neighbours.end() && UsableNeighbourState(here->state)) return std::nullopt;
  std::string state = here == neighbours.end()
                          ? "has no neighbour entry"
                          : "has a neighbour entry in state " + StateName(here->state);
  const auto elsewhere = std::find_if(neighbours.begin(), neighbours.end(), on(false));
  if (elsewhere != neighbours.end()) {
    state += " on " + name + " (its entry on " + NameOf(elsewhere->interface_index, table) +
             " is no use to a packet that leaves by " + name + ")";
  }
  std::optional<in_addr_t> broadcast;
  const std::string where = Where(address, name, table, broadcast);
  return Dotted(address) + " " + where + " but " + state +
         ": a machine asleep cannot answer ARP, so the packet will probably not leave this "
         "machine; " +
         (broadcast ? "send to the network's broadcast address " + Dotted(*broadcast) + " or "
                    : std::string()) +
         "use --ethernet=" + name;
}

}  // namespace cli
