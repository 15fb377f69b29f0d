#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/listen/receiver.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/gate.h"
#include "cli/relay/options.h"
#include "packet/magic_packet.h"

namespace cli {

// What the relay knows of its own machine, to keep from relaying its own packets.
struct LocalView {
  std::vector<in_addr_t> own_addresses;  // every IPv4 address of this machine
  std::vector<in6_addr> own_ipv6;        // and every IPv6 one
  struct Out {
    std::string name;
    int index = 0;                          // 0 while the interface is missing
    std::optional<packet::MacAddress> mac;  // known where raw frames go out of it
  };
  std::vector<Out> outs;  // the --to interfaces
};

// The relay's decision about one arrival.
struct Decision {
  enum class Kind { kRelay, kDenied, kDuplicate, kLimited };
  Kind kind = Kind::kDenied;
  std::string reason;  // why it is not relayed; empty for kRelay
  bool magic = false;  // a magic packet: `mac` is its MAC
  packet::MacAddress mac{};
  // What goes out after the sixteen copies: the machine's own password, or the one that
  // arrived when neither --secret nor the machine names one.
  packet::SecureOnPassword password;
};

// The safety rules, in order: nothing from the relay's own addresses or out interfaces,
// only sources of --allow-from, only magic packets, only allowed MACs, only with the
// --secret, then the gate's duplicates and rates.
class RelayPolicy {
 public:
  // `allow` is null for --allow-any.
  RelayPolicy(const RelayOptions& options, std::optional<AllowList> allow);

  [[nodiscard]] Decision Decide(const Arrival& arrival, const LocalView& local,
                                RelayGate::Clock::time_point now);
  // Takes the allow list read again (on SIGHUP); null for --allow-any. The gate's counts stay.
  void Replace(std::optional<AllowList> allow) { allow_ = std::move(allow); }

 private:
  std::string LoopReason(const Arrival& arrival, const LocalView& local) const;

  const RelayOptions& options_;
  std::optional<AllowList> allow_;
  RelayGate gate_;
};

}  // namespace cli
