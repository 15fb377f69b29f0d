#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/program.h"
#include "cli/listen/options.h"
#include "packet/magic_packet.h"

namespace platform {
class SocketApi;
}

namespace cli {

// An IPv4 network that --allow-from names: ADDRESS/BITS, or one address.
struct Network {
  in_addr_t address = 0;  // network byte order, host bits cleared
  in_addr_t mask = 0;

  [[nodiscard]] bool Contains(in_addr_t other) const { return (other & mask) == address; }
};

// Reads "10.1.0.0/24" or "10.1.0.7" (a /32); nullopt for anything else.
[[nodiscard]] std::optional<Network> ParseNetwork(const std::string& text);

// The most copies of one packet --copies sends.
inline constexpr unsigned kMaxCopies = 16;

// What magicpacket-relay was asked to do.
struct RelayOptions {
  // Where it listens, read by the monitor's own rules (--bind, --port; port 9 when none).
  ListenOptions listen;
  std::optional<std::string> ethernet_in;  // --ethernet: raw frames in on this interface
  std::vector<std::string> to;             // --to: out interfaces, in the order given
  std::uint16_t to_port = 9;
  bool to_port_given = false;
  bool to_ethernet = false;
  unsigned copies = 1;
  std::optional<std::string> allow_file;
  bool allow_any = false;
  std::vector<Network> allow_from;  // empty: every source
  packet::SecureOnPassword secret;  // size 0: none asked for
  std::optional<std::string> secret_file;
  unsigned rate_per_mac = 10;  // relays of one MAC a minute
  unsigned rate_total = 600;   // relays a minute in all
  bool json = false;
  std::optional<double> timeout_seconds;
  StandardFlags flags;
  std::optional<std::string> usage_error;
};

// Reads the arguments (without the program name) with getopt_long, as the other programs
// read theirs; --bind and --port go through the monitor's own reading. Bad usage, and a
// relay that would not be safe to start (no --to, neither --allow nor --allow-any), leave
// their message in `usage_error`.
[[nodiscard]] RelayOptions ParseRelayOptions(const std::vector<std::string>& args,
                                             platform::SocketApi& api);

}  // namespace cli
