#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packet/magic_packet.h"

namespace platform {
class SocketApi;
}

namespace cli {

class NamedMachines;
struct SendOptions;

// One machine to wake: its MAC, where its packets go (a destination text, resolved once
// for every machine that names it), the port and the password; `where` is the "FILE:LINE"
// that gave the destination (the record's, or the machines file line's), empty for the
// command line's.
struct Target {
  packet::MacAddress mac{};
  std::string host;
  std::uint16_t port = 0;
  packet::SecureOnPassword password;
  std::string where;
  std::string device{};        // the interface its packets leave by; empty for the routing table's
  std::string device_where{};  // the "FILE:LINE" that named the device; empty for -I's
};

// The arguments once every one of them has been found good.
struct Targets {
  std::vector<Target> machines;  // the command line's MACs, then the records in order
  std::uint16_t port = 0;
  std::uint16_t wait_port = 22;
  packet::SecureOnPassword password;
  // The "FILE:LINE" of a machines file line that set wait-host and wait-port; empty when
  // they come from the command line or the defaults.
  std::string wait_host_where;
  std::string wait_port_where;
};

// Checks every MAC, the ports and the password before anything is sent; says why for
// each bad one. A name is looked up in the machines files, then in /etc/ethers.
// Machines named on the command line take their settings from their lines (the first of
// them also the run's), where the command line is silent.
[[nodiscard]] std::optional<Targets> CheckArguments(SendOptions& options, platform::SocketApi& api,
                                                    NamedMachines& names, std::FILE* err);

}  // namespace cli
