#include "cli/send/plan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <variant>

#include "cli/send/help_text.h"
#include "cli/send/options.h"
#include "cli/send/run.h"
#include "cli/send/unreachable.h"
#include "network/ethernet_sender.h"
#include "network/interfaces.h"
#include "platform/socket_api.h"

namespace cli {

using network::BroadcastPlan;
using network::BroadcastTarget;
using network::CheckBindToDevice;
using network::EthernetOpenFailure;
using network::InterfaceLink;
using network::InterfaceListing;
using network::PlanBroadcasts;
namespace {

// -6 with --all-interfaces: ff02::1 by every interface that is up and has IPv6.
std::optional<Refusal> PlanAllNodesDestinations(const InterfaceListing& table,
                                                const SendSystem& system,
                                                std::vector<Destination>& destinations) {
  const auto plan = PlanAllNodes(table, system.sockets);
  if (!plan) return Refusal{plan.error().message, SendExit::kFailed};
  for (const MulticastTarget& target : *plan) {
    destinations.push_back(
        {target.interface, target.address,
         "===== " + EscapeControls(target.interface) + " " + kAllNodes + " ====="});
  }
  if (destinations.empty()) {
    return Refusal{"--all-interfaces: no interface is up with IPv6", SendExit::kFailed};
  }
  return std::nullopt;
}

// Whether datagrams can leave by `device`: a socket can be bound to it and it is up.
std::optional<Refusal> CheckDevice(const std::string& device, const SendSystem& system,
                                   Listing& listing) {
  if (const auto why = CheckBindToDevice(system.sockets, device)) return Refusal{*why};
  // A link that is down has no route: every call of the send would fail for it.
  const InterfaceListing& table = listing.Get();
  const auto link = std::find_if(table.links.begin(), table.links.end(),
                                 [&](const InterfaceLink& l) { return l.name == device; });
  if (link != table.links.end() && !link->up) {
    return Refusal{"interface '" + device + "' is down: nothing can leave by it (ip link set " +
                       device + " up)",
                   SendExit::kFailed};
  }
  return std::nullopt;
}

// The destinations of the resolved addresses, in order; the refusal when an IPv6 one is
// to leave by an interface that has no IPv6.
std::optional<Refusal> PlanResolved(const std::vector<Resolved>& addresses, Listing& listing,
                                    std::vector<Destination>& destinations) {
  for (const Resolved& resolved : addresses) {
    const NetAddress& address = resolved.address;
    if (address.IsIpv6() && !(address.scope.empty() && resolved.device.empty())) {
      if (auto why = CheckIpv6Interface(address, resolved.device, listing.Get()))
        return Refusal{*why};
    }
    destinations.push_back({resolved.device, address, ""});
  }
  return std::nullopt;
}

// Everything beyond the arguments that can refuse the run, checked before the first
// packet goes out: the interfaces, the raw link (opened here), the interfaces to
// broadcast on. Skipped interfaces are said on `err`.
std::optional<Refusal> PlanDestinations(const SendOptions& options, const SendSystem& system,
                                        const std::vector<Resolved>& addresses, Listing& listing,
                                        packet::MacAddress& source,
                                        std::vector<Destination>& destinations, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  if (!delivery.interface.empty()) {
    if (auto refusal = CheckDevice(delivery.interface, system, listing)) return refusal;
  }
  // The interfaces that named machines leave by, each checked once.
  std::vector<std::string> checked{delivery.interface};
  for (const Resolved& resolved : addresses) {
    if (std::find(checked.begin(), checked.end(), resolved.device) != checked.end()) continue;
    checked.push_back(resolved.device);
    if (auto refusal = CheckDevice(resolved.device, system, listing)) {
      refusal->message = resolved.device_where + ": " + refusal->message;
      return refusal;
    }
  }
  if (!delivery.ethernet.empty()) {
    if (const int error = system.ethernet.Open(delivery.ethernet, source); error != 0) {
      return Refusal{EthernetOpenFailure(delivery.ethernet, error)};
    }
    return std::nullopt;
  }
  if (!delivery.all_interfaces) return PlanResolved(addresses, listing, destinations);
  const InterfaceListing& table = listing.Get();
  if (table.error != 0) {
    return Refusal{
        std::string("--all-interfaces: cannot list the network interfaces: getifaddrs: ") +
            std::strerror(table.error),
        SendExit::kFailed};
  }
  if (options.family == AddressFamily::kIpv6)
    return PlanAllNodesDestinations(table, system, destinations);
  const BroadcastPlan plan = PlanBroadcasts(table.addresses);
  for (const std::string& line : plan.skipped) PrintError(kSendProgram, err, line);
  for (const BroadcastTarget& target : plan.targets) {
    destinations.push_back(
        {target.interface, Ipv4Destination(system.sockets.ParseAddress(target.address).value_or(0)),
         "===== " + EscapeControls(target.interface) + " " + target.address + " ====="});
  }
  if (destinations.empty()) {
    return Refusal{"--all-interfaces: no IPv4 interface is up with a broadcast address",
                   SendExit::kFailed};
  }
  return std::nullopt;
}

// Whether the run is -6 without --host and without a link: ff02::1 with no interface.
bool AllNodesWithoutLink(const SendOptions& options) {
  return options.family == AddressFamily::kIpv6 && !options.host_given &&
         options.delivery.interface.empty() && !options.delivery.all_interfaces;
}

// -6 without --host and without a link: only the machines without a destination of their
// own go to the group, each on the link of its machine's interface=; the refusal when one
// has neither. `host_address` is then the group without a link, for --wait's rule.
std::optional<Refusal> CheckAllNodesWithoutLink(const SendOptions& options, const Targets& targets,
                                                NetAddress& host_address) {
  const bool needs_link =
      std::any_of(targets.machines.begin(), targets.machines.end(),
                  [&](const Target& t) { return t.host == options.host && t.device.empty(); });
  if (needs_link || targets.machines.empty()) {
    return Refusal{std::string("-6 without --host sends to the all-nodes group ") + kAllNodes +
                       " of one link: name it with -I IFACE, or use --all-interfaces",
                   SendExit::kBadInput, true};
  }
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, kAllNodes, &to.sin6_addr);
  std::memcpy(&host_address.storage, &to, sizeof to);
  return std::nullopt;
}

// Resolves each destination text once however many machines name it, --host first; the
// destinations (address and interface) in the order of their first use, and each
// machine's index among them. The refusal names the record or the machine's line that
// first gave a text that cannot be resolved.
std::optional<Refusal> ResolveDestinations(const SendOptions& options, const Targets& targets,
                                           platform::SocketApi& api, NetAddress& host_address,
                                           std::vector<Resolved>& addresses,
                                           std::vector<std::size_t>& destination_of) {
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  // Each text is looked up once; only an address that took its scope from the interface
  // (a link-local or multicast one written without "%IFACE") is resolved again for another.
  std::map<std::string_view, Resolved> looked_up;
  if (AllNodesWithoutLink(options)) {
    if (auto refusal = CheckAllNodesWithoutLink(options, targets, host_address)) return refusal;
  } else {
    const auto resolved =
        ResolveDestination(options.host, options.family, options.delivery.interface, api);
    if (!resolved) return Refusal{resolved.error().message};
    host_address = *resolved;
    looked_up.emplace(options.host, Resolved{host_address, options.delivery.interface});
  }
  destination_of.reserve(targets.machines.size());
  for (const Target& target : targets.machines) {
    auto found = index.find({target.host, target.device});
    if (found == index.end()) {
      const auto known = looked_up.find(target.host);
      NetAddress address;
      if (known != looked_up.end() &&
          (known->second.address.scope.empty() || known->second.device == target.device)) {
        address = known->second.address;
      } else {
        const auto other = ResolveDestination(target.host, options.family, target.device, api);
        if (!other) {
          const std::string& why = other.error().message;
          return Refusal{target.where.empty() ? why : target.where + ": " + why};
        }
        address = *other;
        looked_up.emplace(target.host, Resolved{address, target.device});
      }
      found =
          index
              .emplace(std::pair{std::string_view(target.host), std::string_view(target.device)},
                       addresses.size())
              .first;
      addresses.push_back({std::move(address), target.device, target.device_where});
    }
    destination_of.push_back(found->second);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> PlanRun(const SendOptions& options, const Targets& targets,
                               const SendSystem& system, std::FILE* err, RunPlan& plan) {
  const DeliveryOptions& delivery = options.delivery;
  std::optional<NetAddress> host_address;
  std::vector<Resolved> addresses;
  if (delivery.ethernet.empty() && !delivery.all_interfaces) {
    NetAddress address;
    if (auto refusal = ResolveDestinations(options, targets, system.sockets, address, addresses,
                                           plan.destination_of)) {
      return refusal;
    }
    host_address = address;
  }
  Listing listing(system.interfaces);
  if (delivery.wait) {
    if (auto refusal =
            ResolveWaitTarget(options, system, host_address, targets, listing, plan.wait_target)) {
      return refusal;
    }
  }
  if (auto refusal = PlanDestinations(options, system, addresses, listing, plan.source,
                                      plan.destinations, err)) {
    return refusal;
  }
  WarnUnreachable(system, addresses, listing, err);
  return std::nullopt;
}

}  // namespace cli
