#include "cli/relay/out_networks.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "network/arrival_text.h"
#include "network/interfaces.h"

namespace cli {
namespace {

// This machine's IPv6 addresses, so that a datagram one of them sent is not relayed; none
// when they cannot be listed (the IPv4 listing, which must succeed, has said why).
std::vector<in6_addr> OwnIpv6Addresses() {
  std::vector<in6_addr> own;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return own;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    sockaddr_in6 address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    own.push_back(address.sin6_addr);
  }
  ::freeifaddrs(list);
  return own;
}

// The names of the interfaces by index, and the --from interfaces' indexes, into `local`.
void NoteInterfaces(const RelayOptions& options, LocalView& local) {
  if (struct if_nameindex* names = ::if_nameindex(); names != nullptr) {
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
      local.names.emplace_back(static_cast<int>(n->if_index), n->if_name);
    }
    ::if_freenameindex(names);
  }
  for (const std::string& name : options.from) {
    const auto found =
        std::find_if(local.names.begin(), local.names.end(),
                     [&name](const std::pair<int, std::string>& n) { return n.second == name; });
    local.from_indexes.push_back(found == local.names.end() ? 0 : found->first);
  }
}

// Checks at the start that every --to interface can take what the relay sends. `late`
// tells an interface that is missing or not up, which may yet come, from a fault that
// stays.
platform::Result<void> CheckOuts(const RelayOptions& options, const OutNetworks& networks,
                                 platform::SocketApi& api, bool& late) {
  late = true;
  for (const LocalView::Out& out : networks.local.outs) {
    if (out.index == 0) {
      return platform::Fail("no network interface named '" + out.name + "' (see 'ip link')");
    }
    if (options.to_ethernet) continue;
    if (std::none_of(networks.targets.begin(), networks.targets.end(),
                     [&out](const Target& t) { return t.interface == out.name; })) {
      return platform::Fail("--to=" + out.name + ": " + out.name +
                            " has no IPv4 address with a broadcast address that is up (see "
                            "'ip -4 addr show " +
                            out.name + "')");
    }
    if (const auto why = network::CheckBindToDevice(api, out.name)) {
      late = false;
      return platform::Fail(*why);
    }
  }
  late = false;
  return platform::Ok();
}

}  // namespace

platform::Result<void> ListOutNetworks(const RelayOptions& options, OutNetworks& networks) {
  const network::InterfaceListing listing = network::SystemInterfaceTable().List();
  if (listing.error != 0) {
    return platform::Fail(
        std::string("cannot list the network interfaces: ") + std::strerror(listing.error),
        listing.error);
  }
  std::vector<LocalView::Out> outs = std::move(networks.local.outs);
  networks = OutNetworks{};
  for (const network::InterfaceAddress& entry : listing.addresses) {
    networks.local.own_addresses.push_back(entry.address);
  }
  networks.local.own_ipv6 = OwnIpv6Addresses();
  NoteInterfaces(options, networks.local);
  for (const std::string& name : options.to) {
    LocalView::Out out{name, static_cast<int>(::if_nametoindex(name.c_str())), std::nullopt};
    const auto before = std::find_if(outs.begin(), outs.end(),
                                     [&name](const LocalView::Out& o) { return o.name == name; });
    if (before != outs.end()) out.mac = before->mac;
    networks.local.outs.push_back(out);
    if (options.to_ethernet) {
      networks.targets.push_back({name, {}, 0});
      continue;
    }
    for (const network::InterfaceAddress& entry : listing.addresses) {
      if (entry.name != name || !entry.up) continue;
      const auto broadcast = network::DirectedBroadcast(entry);
      if (!broadcast) continue;
      const Target target{name, network::Dotted(*broadcast), *broadcast};
      if (std::none_of(networks.targets.begin(), networks.targets.end(),
                       [&target](const Target& t) {
                         return t.interface == target.interface && t.address == target.address;
                       })) {
        networks.targets.push_back(target);
      }
    }
  }
  networks.local.places = networks.targets.size();
  return platform::Ok();
}

platform::Result<void> CheckInterfaces(const RelayOptions& options, const OutNetworks& networks,
                                       platform::SocketApi& api, bool& late) {
  if (auto outs = CheckOuts(options, networks, api, late); !outs) return outs;
  if (options.ethernet_in && ::if_nametoindex(options.ethernet_in->c_str()) == 0) {
    late = true;
    return platform::Fail("no network interface named '" + *options.ethernet_in +
                          "' (see 'ip link')");
  }
  return platform::Ok();
}

}  // namespace cli
