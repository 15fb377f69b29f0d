#include "network/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "network/arrival_text.h"
#include "platform/socket_api.h"

namespace network {
namespace {

in_addr_t AddressOf(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

class GetIfAddrsTable final : public InterfaceTable {
 public:
  InterfaceListing List() override {
    InterfaceListing listing;
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) {
      listing.error = errno;
      return listing;
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(first, &::freeifaddrs);
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr) continue;
      const bool up = (entry->ifa_flags & IFF_UP) != 0;
      // Every interface has one AF_PACKET entry, whether it has addresses or not.
      if (entry->ifa_addr->sa_family == AF_PACKET) {
        listing.links.push_back({entry->ifa_name, up, (entry->ifa_flags & IFF_LOOPBACK) != 0, false,
                                 reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_ifindex,
                                 (entry->ifa_flags & IFF_NOARP) != 0});
      }
      if (entry->ifa_addr->sa_family == AF_INET6) {
        for (InterfaceLink& link : listing.links) {
          if (link.name == entry->ifa_name) link.ipv6 = true;
        }
      }
      if (entry->ifa_addr->sa_family != AF_INET) continue;
      InterfaceAddress address;
      // An address with a label ("ip addr add ... label eth0:1") is listed under the
      // label; the interface is the part before the colon.
      address.name = entry->ifa_name;
      address.name.erase(std::min(address.name.find(':'), address.name.size()));
      address.up = up;
      address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      address.point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
      address.address = AddressOf(entry->ifa_addr);
      if (entry->ifa_netmask != nullptr) address.netmask = AddressOf(entry->ifa_netmask);
      // glibc keeps the broadcast and the peer address in one field.
      if (entry->ifa_broadaddr != nullptr && entry->ifa_broadaddr->sa_family == AF_INET) {
        address.listed = AddressOf(entry->ifa_broadaddr);
      }
      listing.addresses.push_back(std::move(address));
    }
    return listing;
  }
};

int PrefixLength(in_addr_t netmask) { return std::popcount(ntohl(netmask)); }

// The peer the system lists with an address of a link that is not marked
// point-to-point ("ip addr add A peer B"); nullopt when there is none.
std::optional<in_addr_t> PeerOf(const InterfaceAddress& entry) {
  if (!entry.listed || *entry.listed == entry.address || *entry.listed == INADDR_ANY) {
    return std::nullopt;
  }
  return entry.listed;
}

// Why an address that is up has no directed broadcast to send to; empty when it has one.
std::string NoBroadcastReason(const InterfaceAddress& entry) {
  const int prefix = PrefixLength(entry.netmask);
  if (entry.point_to_point || (prefix == 32 && PeerOf(entry))) {
    return "a point-to-point link has no broadcast address";
  }
  if (prefix == 32) return "a /32 address has no network to broadcast to";
  if (prefix == 31) return "a /31 link has no broadcast address";
  if (!DirectedBroadcast(entry)) {
    return "its network is so large that its broadcast address is 255.255.255.255";
  }
  return {};
}

std::string Shown(const InterfaceAddress& entry) {
  std::string shown = entry.name + " (" + Dotted(entry.address);
  const std::optional<in_addr_t> peer = PeerOf(entry);
  if (entry.point_to_point && peer) {
    shown += " peer " + Dotted(*peer);
  } else {
    shown += "/" + std::to_string(PrefixLength(entry.netmask));
    if (PrefixLength(entry.netmask) == 32 && peer) shown += " peer " + Dotted(*peer);
  }
  return shown + ")";
}

}  // namespace

InterfaceTable& SystemInterfaceTable() {
  static GetIfAddrsTable table;
  return table;
}

std::optional<in_addr_t> DirectedBroadcast(const InterfaceAddress& entry) {
  if (entry.loopback || entry.point_to_point || PrefixLength(entry.netmask) >= 31) {
    return std::nullopt;
  }
  const in_addr_t broadcast = entry.address | ~entry.netmask;
  if (broadcast == INADDR_BROADCAST) return std::nullopt;
  return broadcast;
}

BroadcastPlan PlanBroadcasts(const std::vector<InterfaceAddress>& table) {
  BroadcastPlan plan;
  for (const InterfaceAddress& entry : table) {
    if (!entry.up || entry.loopback) continue;
    const std::string why = NoBroadcastReason(entry);
    if (!why.empty()) {
      plan.skipped.push_back("--all-interfaces: skipping " + Shown(entry) + ": " + why);
      continue;
    }
    const in_addr_t broadcast = *DirectedBroadcast(entry);
    const bool own =
        std::any_of(table.begin(), table.end(),
                    [broadcast](const InterfaceAddress& e) { return e.address == broadcast; });
    if (own) {
      plan.skipped.push_back("--all-interfaces: skipping " + Shown(entry) +
                             ": its broadcast address " + Dotted(broadcast) +
                             " is an address of this machine");
      continue;
    }
    const BroadcastTarget target{entry.name, Dotted(broadcast)};
    const bool seen =
        std::any_of(plan.targets.begin(), plan.targets.end(), [&target](const BroadcastTarget& t) {
          return t.interface == target.interface && t.address == target.address;
        });
    if (!seen) plan.targets.push_back(target);
  }
  return plan;
}

bool IsBroadcastAddress(in_addr_t address, const std::vector<InterfaceAddress>& table) {
  if (address == INADDR_BROADCAST) return true;
  return std::any_of(table.begin(), table.end(), [address](const InterfaceAddress& entry) {
    return DirectedBroadcast(entry) == address;
  });
}

std::optional<std::string> InterfaceNameFault(const std::string& name) {
  if (name.empty()) return std::string("needs an interface name");
  if (name.size() >= IFNAMSIZ) {
    return "'" + name + "' is longer than " + std::to_string(IFNAMSIZ - 1) +
           " characters, the longest name an interface can have";
  }
  const auto bad = std::find_if(name.begin(), name.end(), [](char c) {
    return c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r');
  });
  if (bad != name.end()) {
    return "'" + name + "' is not an interface name: a name holds no '/', ':' or white space";
  }
  if (name == "." || name == "..") return "'" + name + "' is not an interface name";
  return std::nullopt;
}

std::optional<std::string> CheckBindToDevice(platform::SocketApi& api, const std::string& device) {
  const platform::SocketHandle s = api.Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == platform::kInvalidSocket) {
    return std::string("cannot create a socket: ") + std::strerror(api.LastError());
  }
  const int result = api.SetSockOpt(s, SOL_SOCKET, SO_BINDTODEVICE, device.data(),
                                    static_cast<socklen_t>(device.size()));
  const int error = result == -1 ? api.LastError() : 0;
  api.Close(s);
  switch (error) {
    case 0:
      return std::nullopt;
    case ENODEV:
      return "no network interface named '" + device + "' (see 'ip link')";
    case EPERM:
    case EACCES:
      return "binding to interface '" + device +
             "' needs the CAP_NET_RAW capability: run as root, or give the program the "
             "capability (setcap cap_net_raw+ep)";
    default:
      return "cannot bind to interface '" + device + "': " + std::strerror(error);
  }
}

}  // namespace network
