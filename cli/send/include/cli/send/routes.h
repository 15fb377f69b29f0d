#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <variant>

namespace cli {

// How the kernel would send a packet to one address (netlink RTM_GETROUTE).
struct RouteAnswer {
  unsigned char type = 0;    // RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, RTN_MULTICAST, ...
  int interface_index = 0;   // the out interface (RTA_OIF); 0 when the answer names none
  bool via_gateway = false;  // RTA_GATEWAY present: the packet leaves through a router
};

// The kernel's routes, behind an interface that tests replace.
class RouteTable {
 public:
  virtual ~RouteTable() = default;
  // The route to `destination` (sockaddr_in or sockaddr_in6), or errno when the kernel cannot
  // say (ENETUNREACH / EHOSTUNREACH when it has no route).
  [[nodiscard]] virtual std::variant<RouteAnswer, int> Lookup(
      const sockaddr_storage& destination) = 0;
};

// The system's table, asked over netlink.
RouteTable& SystemRouteTable();

}  // namespace cli
