#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <variant>

namespace network {

// How the kernel would send a packet to one address (netlink RTM_GETROUTE).
struct RouteAnswer {
  unsigned char type = 0;    // RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, RTN_MULTICAST, ...
  int interface_index = 0;   // the out interface (RTA_OIF); 0 when the answer names none
  bool via_gateway = false;  // RTA_GATEWAY or RTA_VIA: the packet leaves through a router

  friend bool operator==(const RouteAnswer&, const RouteAnswer&) = default;
};

// The kernel's routes, asked one destination at a time, behind an interface that tests
// replace.
class RouteTable {
 public:
  virtual ~RouteTable() = default;
  // The route to `destination` (a sockaddr_in or sockaddr_in6) for a packet that must leave
  // by the interface of index `out_interface` (a socket bound to it; 0 for any, where an
  // IPv6 address's scope names it), or the system's code when the kernel cannot say
  // (ENETUNREACH or EHOSTUNREACH when it has no route, EAFNOSUPPORT for another family).
  [[nodiscard]] virtual std::variant<RouteAnswer, int> Lookup(const sockaddr_storage& destination,
                                                              int out_interface) = 0;
};

// The system's own routes.
RouteTable& SystemRouteTable();

// Reads the kernel's RTM_NEWROUTE answer; exposed for tests with canned messages.
[[nodiscard]] RouteAnswer ReadRouteAnswer(const nlmsghdr& message);

}  // namespace network
