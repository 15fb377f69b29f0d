#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class SocketApi;
}

namespace network {
struct InterfaceListing;
}

namespace cli {

// The address families that -4 and -6 leave to a destination.
enum class AddressFamily { kAny, kIpv4, kIpv6 };

// Where datagrams go: an IPv4 address, or an IPv6 address with the interface of its scope
// (the index in the socket address, the name for the user). The port stays 0 here: each
// send sets its own.
struct NetAddress {
  sockaddr_storage storage{};
  std::string scope;  // the scope's interface name; empty for none

  [[nodiscard]] bool IsIpv6() const { return storage.ss_family == AF_INET6; }
  // The IPv4 address in network byte order; only for an IPv4 address.
  [[nodiscard]] in_addr_t Ipv4() const;
  // The IPv6 socket address with `port` (host byte order); only for an IPv6 address.
  [[nodiscard]] sockaddr_in6 Ipv6(std::uint16_t port) const;
  // The socket address of either family with `port` (host byte order).
  [[nodiscard]] sockaddr_storage WithPort(std::uint16_t port) const;
  [[nodiscard]] bool IsMulticast() const;
};

// An IPv4 address (network byte order) as a destination.
[[nodiscard]] NetAddress Ipv4Destination(in_addr_t address);

// The address as the user writes it: "10.1.0.2", "fe80::1%eth0".
[[nodiscard]] std::string AddressText(const NetAddress& address);

// The address and a port as the user writes them: "10.1.0.2:9", "[fe80::1%eth0]:9".
[[nodiscard]] std::string AddressText(const NetAddress& address, std::uint16_t port);

// The IPv6 group of every node on a link: where -6 sends without --host.
inline constexpr const char* kAllNodes = "ff02::1";

// Whether the address is 0.0.0.0 or ::, which names no machine.
[[nodiscard]] bool IsUnspecified(const NetAddress& address);

// What ResolveDestination refuses from the text alone, before any look-up: an empty text,
// one holding a blank or a control character, and the unspecified address written as an
// address. Lists check each line with it, so that they stop at the first bad line.
[[nodiscard]] std::optional<std::string> CheckHostText(const std::string& host);

// Resolves a destination as written after --host, within `family`: an IPv6 address with
// an optional "%IFACE" scope, an IPv4 address (a text that reads whole as one by
// inet_aton's forms), or else a host name (its first IPv4 address in the resolver's order,
// else its first IPv6 address; with -6 only IPv6), so that "3com-nas" is a name. A
// link-local or multicast IPv6 address without a scope takes `interface` (-I) as its
// scope, and is refused without one. The unspecified address (0.0.0.0, "0", ::, or a name
// at one), an empty text and one holding a blank or a control character are refused.
// Returns the address, or the one line that says why there is none.
[[nodiscard]] std::variant<NetAddress, std::string> ResolveDestination(const std::string& host,
                                                                       AddressFamily family,
                                                                       const std::string& interface,
                                                                       platform::SocketApi& api);

// The interface by which an IPv6 destination leaves when one is named (its scope, else
// `interface`), and why it cannot: the interface has no IPv6 address. nullopt when it can,
// for IPv4 destinations, and when the table could not be read (the send then says why).
[[nodiscard]] std::optional<std::string> CheckIpv6Interface(const NetAddress& address,
                                                            const std::string& interface,
                                                            const network::InterfaceListing& table);

// One destination of -6 with --all-interfaces: ff02::1 on an interface.
struct MulticastTarget {
  std::string interface;
  NetAddress address;
};

// ff02::1 on every interface that is up, is no loopback and has an IPv6 address, in the
// table's order; the reason when an interface's index cannot be had.
[[nodiscard]] std::variant<std::vector<MulticastTarget>, std::string> PlanAllNodes(
    const network::InterfaceListing& table, platform::SocketApi& api);

}  // namespace cli
