#include "cli/send/wait_target.h"

#include <netinet/in.h>

#include <cstring>
#include <variant>

#include "cli/send/help_text.h"
#include "cli/send/machine_settings.h"
#include "cli/send/options.h"
#include "cli/send/run.h"
#include "network/interfaces.h"

namespace cli {

using network::InterfaceListing;
using network::IsBroadcastAddress;

std::optional<Refusal> ResolveWaitTarget(const SendOptions& options, const SendSystem& system,
                                         const std::optional<NetAddress>& host_address,
                                         const Targets& targets, Listing& listing,
                                         WaitTarget& target) {
  const std::uint16_t port = targets.wait_port;
  const DeliveryOptions& delivery = options.delivery;
  std::string host;
  NetAddress address;
  if (delivery.wait_host) {
    host = *delivery.wait_host;
    // The probe is no send: -4 and -6 leave it either family.
    const auto resolved =
        ResolveDestination(host, AddressFamily::kAny, delivery.interface, system.sockets);
    if (!resolved) {
      return Refusal{SettingPrefix(targets.wait_host_where, "wait-host") +
                     resolved.error().message};
    }
    address = *resolved;
  } else if (!delivery.ethernet.empty() || delivery.all_interfaces) {
    return Refusal{std::string("--wait needs --wait-host with ") +
                       (delivery.all_interfaces ? "--all-interfaces" : "--ethernet"),
                   SendExit::kBadInput, true};
  } else {
    host = options.host;
    address = *host_address;
    if (address.IsMulticast()) {
      return Refusal{options.host_given
                         ? "--wait needs --wait-host when --host is a multicast address"
                         : std::string("--wait needs --wait-host: with -6 and without --host the "
                                       "packet goes to the group ") +
                               kAllNodes,
                     SendExit::kBadInput, true};
    }
  }
  if (!address.IsIpv6() && !delivery.wait_host) {
    const InterfaceListing& table = listing.Get();
    if (table.error != 0 && address.Ipv4() != INADDR_BROADCAST) {
      return Refusal{"--wait: cannot tell whether " + host +
                         " is a broadcast address, as the network interfaces cannot be listed "
                         "(getifaddrs: " +
                         std::strerror(table.error) + ")",
                     SendExit::kFailed};
    }
    if (IsBroadcastAddress(address.Ipv4(), table.addresses)) {
      return Refusal{options.host_given
                         ? "--wait needs --wait-host when --host is a broadcast address"
                         : "--wait needs --wait-host: without --host the packet goes to the "
                           "broadcast address 255.255.255.255",
                     SendExit::kBadInput, true};
    }
  }
  target.address = address.WithPort(port);
  target.shown = EscapeControls(host) + " port " + std::to_string(port);
  return std::nullopt;
}

}  // namespace cli
