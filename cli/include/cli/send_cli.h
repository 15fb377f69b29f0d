#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class SocketApi;
}

namespace cli {

class EthernetLink;
class InterfaceTable;
class MacNames;
class UpProbe;

// Exit statuses of magicpacket-send; with several MACs the highest wins.
inline constexpr int kSendExitSent = 0;
inline constexpr int kSendExitFailed = 1;
inline constexpr int kSendExitBadInput = 2;
// kSendExitWaitTimedOut (4) is in wait_up.h.

// The side effects of magicpacket-send, each replaced by tests.
struct SendSystem {
  platform::SocketApi& sockets;
  MacNames& names;
  EthernetLink& ethernet;
  InterfaceTable& interfaces;
  UpProbe& probe;
  // Sleeps between the rounds of --repeat; 0, or the code of the call that failed.
  std::function<int(std::chrono::milliseconds)> pause;
  // Standard error is a terminal: show the time while waiting.
  bool terminal = false;
};

// Runs magicpacket-send on its arguments (without the program name): log lines go to
// `out` as they are written, diagnostics to `err`. MAC names are looked up in `names`.
int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names);

// The same with the system's /etc/ethers.
int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api);

// The same with every side effect given.
int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            const SendSystem& system);

}  // namespace cli
