#include "cli/send/destination.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "network/interfaces.h"
#include "platform/socket_api.h"

namespace cli {

using network::InterfaceLink;
using network::InterfaceListing;
using network::InterfaceNameFault;

namespace {

bool NeedsScope(const in6_addr& address) {
  return IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MULTICAST(&address);
}

const char* Kind(const in6_addr& address) {
  return IN6_IS_ADDR_MULTICAST(&address) ? "multicast" : "link-local";
}

std::string Ipv6Text(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}

NetAddress Ipv6Destination(const in6_addr& address, unsigned scope_id, const std::string& scope) {
  NetAddress destination;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = address;
  to.sin6_scope_id = scope_id;
  std::memcpy(&destination.storage, &to, sizeof to);
  destination.scope = scope;
  return destination;
}

// The index of the interface `name`, or why there is none; `written` is the text that
// named it, when that was the destination's own.
std::variant<unsigned, std::string> IndexOf(const std::string& name, const std::string& written,
                                            platform::SocketApi& api) {
  const unsigned index = api.InterfaceIndex(name);
  if (index != 0) return index;
  const int error = api.LastError();
  const std::string in = written.empty() ? "" : " in '" + written + "'";
  if (error == ENODEV || error == 0) {
    return "no network interface named '" + name + "'" + in + " (see 'ip link')";
  }
  return "cannot look up network interface '" + name + "'" + in + ": " + std::strerror(error);
}

// An IPv6 address in `scope` (none when empty), or why the scope cannot be had.
std::variant<NetAddress, std::string> Scoped(const in6_addr& address, const std::string& scope,
                                             const std::string& written, platform::SocketApi& api) {
  if (scope.empty()) return Ipv6Destination(address, 0, scope);
  const auto index = IndexOf(scope, written, api);
  if (const auto* why = std::get_if<std::string>(&index)) return *why;
  return Ipv6Destination(address, std::get<unsigned>(index), scope);
}

std::variant<NetAddress, std::string> Ipv6Literal(const std::string& host, AddressFamily family,
                                                  const std::string& interface,
                                                  platform::SocketApi& api) {
  const std::size_t percent = host.find('%');
  const std::string text = host.substr(0, percent);
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) {
    return "'" + host + "' is not an IPv6 address";
  }
  if (family == AddressFamily::kIpv4) {
    return "'" + host + "' is an IPv6 address: -4 sends only to IPv4 addresses";
  }
  if (percent == std::string::npos) {
    if (!NeedsScope(address)) return Ipv6Destination(address, 0, "");
    if (interface.empty()) {
      return "'" + host + "' is a " + Kind(address) + " address: add %IFACE or -I IFACE";
    }
    return Scoped(address, interface, "", api);
  }
  const std::string scope = host.substr(percent + 1);
  if (scope.empty()) return "'" + host + "' names no interface after '%'";
  // The kernel would cut a long name short, and read "eth0:x" as eth0.
  if (const auto fault = InterfaceNameFault(scope)) return "'" + host + "': " + *fault;
  // SO_BINDTODEVICE and the scope would each pick a link: one of them would lose.
  if (!interface.empty() && scope != interface) {
    return "'" + host + "' is on interface '" + scope + "' but -I names '" + interface +
           "': give one of them";
  }
  return Scoped(address, scope, host, api);
}

std::variant<NetAddress, std::string> HostName(const std::string& host, AddressFamily family,
                                               const std::string& interface,
                                               platform::SocketApi& api) {
  // IPv4 first, by the resolver's order as ever; IPv6 only for names that have no IPv4.
  if (family != AddressFamily::kIpv6) {
    if (const auto address = api.LookUpHost(host)) return Ipv4Destination(*address);
    if (family == AddressFamily::kIpv4) return "no IPv4 address for host '" + host + "'";
  }
  const platform::SocketApi::Addresses found = api.LookUpAddresses(host, AF_INET6);
  const auto first =
      std::find_if(found.found.begin(), found.found.end(),
                   [](const sockaddr_storage& a) { return a.ss_family == AF_INET6; });
  if (found.error != 0 || first == found.found.end()) {
    // Without -4 or -6 both families were asked.
    return std::string(family == AddressFamily::kIpv6 ? "no IPv6" : "no IPv4 or IPv6") +
           " address for host '" + host + "'";
  }
  sockaddr_in6 entry{};
  std::memcpy(&entry, &*first, sizeof entry);
  if (!NeedsScope(entry.sin6_addr)) return Ipv6Destination(entry.sin6_addr, 0, "");
  if (interface.empty()) {
    return "host '" + host + "' is at the " + Kind(entry.sin6_addr) + " address " +
           Ipv6Text(entry.sin6_addr) + ": add -I IFACE";
  }
  return Scoped(entry.sin6_addr, interface, "", api);
}

// An IPv6 address, an IPv4 address that reads whole as one, else a host name.
std::variant<NetAddress, std::string> AddressOrName(const std::string& host, AddressFamily family,
                                                    const std::string& interface,
                                                    platform::SocketApi& api) {
  // Host names hold no colon: a text with one is an IPv6 address or nothing.
  if (host.find(':') != std::string::npos) return Ipv6Literal(host, family, interface, api);
  // "3com-nas" and "1e100.lan" are names: only a text that reads whole as an address is one.
  const auto address = api.ParseAddress(host);
  if (!address) return HostName(host, family, interface, api);
  if (family == AddressFamily::kIpv6) {
    return "'" + host + "' is an IPv4 address: -6 sends only to IPv6 addresses";
  }
  return Ipv4Destination(*address);
}

}  // namespace

bool IsUnspecified(const NetAddress& address) {
  if (!address.IsIpv6()) return address.Ipv4() == INADDR_ANY;
  const sockaddr_in6 to = address.Ipv6(0);
  // ::ffff:0.0.0.0 goes out over IPv4 to 0.0.0.0, which is this machine too.
  const bool mapped_any = IN6_IS_ADDR_V4MAPPED(&to.sin6_addr) && to.sin6_addr.s6_addr[12] == 0 &&
                          to.sin6_addr.s6_addr[13] == 0 && to.sin6_addr.s6_addr[14] == 0 &&
                          to.sin6_addr.s6_addr[15] == 0;
  return IN6_IS_ADDR_UNSPECIFIED(&to.sin6_addr) || mapped_any;
}

in_addr_t NetAddress::Ipv4() const {
  sockaddr_in to{};
  std::memcpy(&to, &storage, sizeof to);
  return to.sin_addr.s_addr;
}

sockaddr_in6 NetAddress::Ipv6(std::uint16_t port) const {
  sockaddr_in6 to{};
  std::memcpy(&to, &storage, sizeof to);
  to.sin6_port = htons(port);
  return to;
}

sockaddr_storage NetAddress::WithPort(std::uint16_t port) const {
  sockaddr_storage to = storage;
  if (IsIpv6()) {
    const sockaddr_in6 address = Ipv6(port);
    std::memcpy(&to, &address, sizeof address);
  } else {
    sockaddr_in address{};
    std::memcpy(&address, &storage, sizeof address);
    address.sin_port = htons(port);
    std::memcpy(&to, &address, sizeof address);
  }
  return to;
}

bool NetAddress::IsMulticast() const {
  if (!IsIpv6()) return false;
  const sockaddr_in6 to = Ipv6(0);
  return IN6_IS_ADDR_MULTICAST(&to.sin6_addr);
}

NetAddress Ipv4Destination(in_addr_t address) {
  NetAddress destination;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  std::memcpy(&destination.storage, &to, sizeof to);
  return destination;
}

std::string AddressText(const NetAddress& address) {
  if (!address.IsIpv6()) {
    char text[INET_ADDRSTRLEN] = {};
    const in_addr value{address.Ipv4()};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
  }
  return Ipv6Text(address.Ipv6(0).sin6_addr) + (address.scope.empty() ? "" : "%" + address.scope);
}

std::string AddressText(const NetAddress& address, std::uint16_t port) {
  const std::string text = AddressText(address);
  return (address.IsIpv6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

namespace {

std::string UnspecifiedLine(const std::string& host, const NetAddress& address, bool literal) {
  const std::string what = literal ? "'" + host + "' is the unspecified address"
                                   : "host '" + host + "' is at the unspecified address";
  return what + " " + AddressText(address) +
         ", which names no machine: the packet would stay on this machine";
}

}  // namespace

std::optional<std::string> CheckHostText(const std::string& host) {
  if (host.empty()) return std::string("an empty host names no machine");
  // inet_aton and the resolver would end the text at a NUL or white space and read what
  // comes before: "10.1 x" as 10.0.0.1.
  const bool blank_or_control = std::any_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
  });
  if (blank_or_control) {
    return "'" + host + "' is no address, and no host name holds a blank or a control character";
  }
  NetAddress address;
  in_addr ipv4{};
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  if (::inet_aton(host.c_str(), &ipv4) != 0) {
    address = Ipv4Destination(ipv4.s_addr);
  } else if (::inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &ipv6.sin6_addr) == 1) {
    std::memcpy(&address.storage, &ipv6, sizeof ipv6);
  } else {
    return std::nullopt;
  }
  if (IsUnspecified(address)) return UnspecifiedLine(host, address, true);
  return std::nullopt;
}

std::variant<NetAddress, std::string> ResolveDestination(const std::string& host,
                                                         AddressFamily family,
                                                         const std::string& interface,
                                                         platform::SocketApi& api) {
  if (auto why = CheckHostText(host)) return *why;
  const auto resolved = AddressOrName(host, family, interface, api);
  if (const auto* address = std::get_if<NetAddress>(&resolved);
      address && IsUnspecified(*address)) {
    // Written as an address it was refused above: this is a name at one.
    return UnspecifiedLine(host, *address, false);
  }
  return resolved;
}

std::optional<std::string> CheckIpv6Interface(const NetAddress& address,
                                              const std::string& interface,
                                              const InterfaceListing& table) {
  const std::string& name = address.scope.empty() ? interface : address.scope;
  if (!address.IsIpv6() || name.empty() || table.error != 0) return std::nullopt;
  const auto link = std::find_if(table.links.begin(), table.links.end(),
                                 [&](const InterfaceLink& l) { return l.name == name; });
  // An interface the table does not know is left to the bind, which says why.
  if (link == table.links.end() || link->ipv6) return std::nullopt;
  return "interface '" + name +
         "' has no IPv6 address: nothing can be sent over IPv6 by it (is IPv6 disabled on it?)";
}

std::variant<std::vector<MulticastTarget>, std::string> PlanAllNodes(const InterfaceListing& table,
                                                                     platform::SocketApi& api) {
  in6_addr group{};
  ::inet_pton(AF_INET6, kAllNodes, &group);
  std::vector<MulticastTarget> targets;
  for (const InterfaceLink& link : table.links) {
    if (!link.up || link.loopback || !link.ipv6) continue;
    auto scoped = Scoped(group, link.name, "", api);
    if (const auto* why = std::get_if<std::string>(&scoped)) return *why;
    targets.push_back({link.name, std::get<NetAddress>(std::move(scoped))});
  }
  return targets;
}

}  // namespace cli
