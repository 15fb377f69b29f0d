#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/listen_address.h"
#include "cli/common/program.h"
#include "packet/magic_packet.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

// A sender's address with its family told apart: an IPv4 sender on a socket that takes
// both families arrives as ::ffff:a.b.c.d and counts as IPv4. Only a datagram that came
// over IPv4 is from an IPv4 sender: the same address in a datagram that came over IPv6 is
// an IPv6 address (`mapped`), which no IPv4 network contains.
struct SourceAddress {
  bool ipv6 = false;
  bool mapped = false;  // ::ffff:a.b.c.d that arrived over IPv6
  in_addr_t ipv4 = 0;   // network byte order
  in6_addr address6{};
};

// The sender's address of a datagram as the receiver gives it; `over_ipv4` says whether it
// arrived over IPv4 (the IPv4 packet-information message came with it).
[[nodiscard]] SourceAddress ReadSourceAddress(const sockaddr_storage& from, bool over_ipv4);

// A network that --allow-from names: ADDRESS/BITS, or one address, of either family.
struct Network {
  bool ipv6 = false;
  in_addr_t address = 0;  // IPv4: network byte order, host bits cleared
  in_addr_t mask = 0;
  in6_addr address6{};  // IPv6: host bits cleared
  int bits6 = 0;

  // Whether an IPv4 address (network byte order) is in an IPv4 network.
  [[nodiscard]] bool Contains(in_addr_t other) const { return !ipv6 && (other & mask) == address; }
  // Whether a sender is in the network; never across families.
  [[nodiscard]] bool Contains(const SourceAddress& source) const;
};

// Reads "10.1.0.0/24", "10.1.0.7" (a /32), "2001:db8::/32" or "fe80::1" (a /128); nullopt
// for anything else.
[[nodiscard]] std::optional<Network> ParseNetwork(const std::string& text);

// The most copies of one packet --copies sends.
inline constexpr unsigned kMaxCopies = 16;

// What magicpacket-relay was asked to do.
struct RelayOptions {
  // Where it listens, --bind and --port read by the rule it shares with the monitor (port 9
  // when none).
  ListenAddress listen = DefaultListenAddress();
  std::optional<std::string> ethernet_in;  // --ethernet: raw frames in on this interface
  std::vector<std::string> to;             // --to: out interfaces, in the order given
  std::uint16_t to_port = 9;
  bool to_port_given = false;
  bool to_ethernet = false;
  unsigned copies = 1;
  std::optional<std::string> allow_file;
  bool allow_any = false;
  std::vector<Network> allow_from;  // empty: every source
  std::vector<std::string> from;    // --from: in interfaces; empty: every one
  bool reverse_path = true;         // a sender only on the interface its route leaves by
  packet::SecureOnPassword secret;  // size 0: none asked for
  std::optional<std::string> secret_file;
  // The allow list and the secret file are systemd's credentials, whose access it guards
  // (with an ACL, which shows as the group's bits).
  bool allow_is_credential = false;
  bool secret_is_credential = false;
  unsigned rate_per_mac = 10;  // relays of one MAC a minute
  unsigned rate_total = 600;   // packets sent a minute in all
  unsigned rate_source = 30;   // relays a minute from one sender (an IPv6 one by its /64)
  bool json = false;
  std::optional<double> timeout_seconds;
  StandardFlags flags;
};

// Reads the arguments (without the program name) through the option driver, as the other
// programs read theirs; --bind and --port by the monitor's own rule. Bad usage, and a relay
// that would not be safe to start (no --to, neither --allow nor --allow-any), fail with
// their message. `credentials` is $CREDENTIALS_DIRECTORY (or null), whose allow list and
// secret stand for --allow and --secret-file (see TakeCredentials).
[[nodiscard]] platform::Result<RelayOptions> ParseRelayOptions(const std::vector<std::string>& args,
                                                               platform::SocketApi& api,
                                                               const char* credentials = nullptr);

}  // namespace cli
