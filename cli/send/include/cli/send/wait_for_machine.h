#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/common/exit_status.h"

namespace cli {

// How a wait for a machine ended.
struct ProbeResult {
  bool up = false;                      // a connect was accepted or refused
  std::chrono::milliseconds elapsed{};  // from the start of the wait to its end
  int last_error = 0;                   // why the last attempt got no answer; 0 for none
  // The call that stopped the wait before its time, and its code; null when none did.
  const char* failed_call = nullptr;
  int failure = 0;
};

// Probes whether a machine is up by TCP connects, behind an interface so that tests can
// script the answers without a network.
class UpProbe {
 public:
  using Tick = std::function<void(std::chrono::seconds elapsed)>;
  virtual ~UpProbe() = default;
  // Tries TCP connects to `to` (IPv4 or IPv6, with its port) until one is answered (accepted or
  // refused: either way the machine is up) or `limit` has passed; calls `tick` once a second
  // meanwhile.
  virtual ProbeResult WaitUntilUp(const sockaddr_storage& to, std::chrono::milliseconds limit,
                                  const Tick& tick) = 0;
};

// Non-blocking connects, a new one every 200 ms while earlier ones stay in flight for up
// to two seconds, so that a slow network's answer still counts.
class TcpUpProbe final : public UpProbe {
 public:
  ProbeResult WaitUntilUp(const sockaddr_storage& to, std::chrono::milliseconds limit,
                          const Tick& tick) override;
};

// Waits for `to` (shown to the user as `shown`) and reports on `err`, prefixed with
// `program`: on a terminal the elapsed time while waiting and how it ended; anywhere a
// line when the time ran out. On a terminal, a signal that ends the program meanwhile
// ends the line first. Returns kSent when the machine is up, kWaitTimedOut when the time
// ran out, kFailed when the wait itself failed (said on `err` with the reason).
[[nodiscard]] SendExit WaitForMachine(UpProbe& probe, const sockaddr_storage& to,
                                      const std::string& shown, std::chrono::milliseconds limit,
                                      bool terminal, const std::string& program, std::FILE* err);

}  // namespace cli
