#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/common/exit_status.h"

namespace platform {
class SocketApi;
}
namespace network {
class EthernetLink;
class InterfaceTable;
class NeighbourTable;
class ProbeSystem;
class RouteTable;
}  // namespace network

namespace cli {

class MacNames;
class UpProbe;

// The side effects of magicpacket-send, each replaced by tests.
struct SendSystem {
  platform::SocketApi& sockets;
  MacNames& names;
  network::EthernetLink& ethernet;
  network::InterfaceTable& interfaces;
  UpProbe& probe;
  // Sleeps between the rounds of --repeat; 0, or the code of the call that failed.
  std::function<int(std::chrono::milliseconds)> pause;
  // Standard error is a terminal: show the time while waiting.
  bool terminal = false;
  // The kernel's neighbour table, for the warning before a send that cannot arrive; none:
  // no warning.
  network::NeighbourTable* neighbours = nullptr;
  // The machines files in the order they are read, the user's own first; none: names are
  // looked up in `names` only.
  const std::vector<std::string>* machine_files = nullptr;
  // The kernel's routes, asked before the warning above: none, no warning.
  network::RouteTable* routes = nullptr;
  // What --status probes with: none, it cannot probe.
  network::ProbeSystem* probes = nullptr;
};

// Runs magicpacket-send on its arguments (without the program name): log lines go to
// `out` as they are written, diagnostics to `err`. MAC names are looked up in `names`.
[[nodiscard]] SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                               platform::SocketApi& api, MacNames& names);

// The same with the system's /etc/ethers.
[[nodiscard]] SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                               platform::SocketApi& api);

// The same with every side effect given.
[[nodiscard]] SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                               const SendSystem& system);

}  // namespace cli
