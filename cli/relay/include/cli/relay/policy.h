#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/relay/allow_list.h"
#include "cli/relay/gate.h"
#include "cli/relay/options.h"
#include "cli/relay/sources.h"
#include "cli/relay/tables.h"
#include "network/receiver.h"
#include "network/routes.h"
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
  // The ports of the relay's own sending sockets: what comes from an own address and one
  // of them, on an out interface, is its own packet coming back.
  std::vector<std::uint16_t> own_ports;
  // The --from interfaces' indexes (0 for one that is missing), in the order given.
  std::vector<int> from_indexes;
  // Every interface's index and name, for the lines.
  std::vector<std::pair<int, std::string>> names;
  // How many places a relay goes to now: its packets are `copies` times this.
  std::size_t places = 1;
};

// The relay's decision about one arrival.
struct Decision {
  // kEcho: the relay's own packet come back; kIgnored: from a sender locked out for
  // guessing the secret. Neither gets a line.
  enum class Kind { kRelay, kDenied, kDuplicate, kLimited, kEcho, kIgnored };
  Kind kind = Kind::kDenied;
  std::string reason;  // why it is not relayed; empty for kRelay
  bool magic = false;  // a magic packet: `mac` is its MAC
  packet::MacAddress mac{};
  // What goes out after the sixteen copies: the machine's own password, or the one that
  // arrived when neither --secret nor the machine names one.
  packet::SecureOnPassword password;
  // Who sent it, as the budgets count senders.
  SourceKey source;
};

// The safety rules, in order: its own packets coming back dropped without a word;
// nothing from the relay's own addresses (all of 127.0.0.0/8) or out interfaces; no IPv6
// datagram from an IPv4-mapped address; only arrivals on the --from interfaces; only
// senders whose route leaves by the interface they arrived on (unless --no-reverse-path);
// only sources of --allow-from; nothing from a sender locked out for guessing the secret;
// only magic packets, only allowed MACs, only with the --secret; then the gate's
// duplicates and rates.
class RelayPolicy {
 public:
  // `allow` is null for --allow-any; `routes` answers the reverse-path check.
  RelayPolicy(const RelayOptions& options, std::optional<AllowList> allow,
              network::RouteTable& routes);

  [[nodiscard]] Decision Decide(const network::Arrival& arrival, const LocalView& local,
                                RelayGate::Clock::time_point now);
  // Takes the allow list read again (on SIGHUP); null for --allow-any. The gate's counts stay.
  void Replace(std::optional<AllowList> allow) { allow_ = std::move(allow); }

  // Counts a relay that Decide let through once it is sent: `packets` went out (none, for
  // a send that failed, costs nothing).
  void Count(const Decision& decision, unsigned packets, RelayGate::Clock::time_point now);

 private:
  std::string LoopReason(const network::Arrival& arrival, const LocalView& local) const;
  std::string SourceReason(const network::Arrival& arrival, const LocalView& local,
                           RelayGate::Clock::time_point now);
  std::string ReversePathReason(const network::Arrival& arrival, const LocalView& local,
                                RelayGate::Clock::time_point now);
  void GateDecision(const packet::MacAddress& mac, const LocalView& local,
                    RelayGate::Clock::time_point now, Decision& decision);

  const RelayOptions& options_;
  std::optional<AllowList> allow_;
  RelayGate gate_;
  ReversePath reverse_path_;
  SecretGuesses guesses_;
};

}  // namespace cli
