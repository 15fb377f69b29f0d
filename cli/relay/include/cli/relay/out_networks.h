#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "cli/relay/options.h"
#include "cli/relay/policy.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

// One place a relayed packet goes.
struct Target {
  std::string interface;
  std::string address;  // dotted decimal; empty for a raw frame
  in_addr_t ipv4 = 0;   // the same, network byte order
};

// The --to interfaces as the system lists them now.
struct OutNetworks {
  LocalView local;
  std::vector<Target> targets;
};

// Lists the interfaces into `networks`: this machine's addresses, and the broadcast
// addresses of the --to interfaces (one raw-frame target each with --to-ethernet); the
// hardware addresses of the out interfaces that `networks` knew stay. Why the table cannot
// be read, if it cannot.
[[nodiscard]] platform::Result<void> ListOutNetworks(const RelayOptions& options,
                                                     OutNetworks& networks);

// Checks at the start that every --to interface can take what the relay sends, and that
// the --ethernet interface is there; why one cannot. `late` tells an interface that is
// missing or not up, which may yet come, from a fault that stays.
[[nodiscard]] platform::Result<void> CheckInterfaces(const RelayOptions& options,
                                                     const OutNetworks& networks,
                                                     platform::SocketApi& api, bool& late);

}  // namespace cli
