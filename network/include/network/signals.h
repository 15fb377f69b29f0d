#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/file_descriptor.h"

namespace network {

// SIGINT, SIGTERM, SIGHUP (a closed terminal) and SIGQUIT, caught while the monitor runs
// so that it can end in order; the previous handlers come back when this goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The last signal caught, 0 while none was.
  int Caught() const;
  // How many were caught: a second one ends the waiting for a slow reader.
  int Count() const;
  // Readable once a signal was caught, for poll, until Drain.
  int fd() const { return read_end_.Get(); }
  void Drain();

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  platform::FileDescriptor read_end_;
  platform::FileDescriptor write_end_;
  struct sigaction old_[std::size(kSignals)]{};
  bool installed_[std::size(kSignals)]{};
};

// The moment --timeout runs out, if it was given.
class Deadline {
 public:
  explicit Deadline(std::optional<double> seconds);

  bool Passed() const;
  // How long poll may wait, in milliseconds rounded up: at most `cap_ms`, and no longer
  // than the deadline.
  int WaitMs(int cap_ms) const;

 private:
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> at_;
};

// Waits until one of `fds` is ready, a signal arrives or `timeout_ms` passes (-1: no
// limit); fills in their revents. False when poll failed for another reason.
[[nodiscard]] bool WaitForReady(std::vector<pollfd>& fds, int timeout_ms);

}  // namespace network
