#include "network/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace network {
namespace {

volatile sig_atomic_t g_caught = 0;
volatile sig_atomic_t g_count = 0;
int g_wake_fd = -1;

void OnStopSignal(int signal) {
  const int saved = errno;
  g_caught = signal;
  g_count = g_count + 1;
  const char byte = 1;
  // The pipe is non-blocking: when it is full, poll is woken already.
  [[maybe_unused]] const ssize_t ignored = ::write(g_wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end_.Reset(ends[0]);
    write_end_.Reset(ends[1]);
  }
  g_caught = 0;
  g_count = 0;
  g_wake_fd = write_end_.Get();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal interrupts poll at once.
  action.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    installed_[i] = ::sigaction(kSignals[i], &action, &old_[i]) == 0;
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // Nothing is left to do when the old disposition cannot be put back: the monitor ends.
    if (installed_[i]) static_cast<void>(::sigaction(kSignals[i], &old_[i], nullptr));
  }
  g_wake_fd = -1;
}

int StopSignals::Caught() const { return g_caught; }

int StopSignals::Count() const { return g_count; }

void StopSignals::Drain() {
  char bytes[16];
  while (::read(read_end_.Get(), bytes, sizeof bytes) > 0) {
  }
}

Deadline::Deadline(std::optional<double> seconds) {
  if (seconds) {
    at_ = Clock::now() +
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
  }
}

bool Deadline::Passed() const { return at_ && Clock::now() >= *at_; }

int Deadline::WaitMs(int cap_ms) const {
  if (!at_) return cap_ms;
  long long left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now()).count();
  if (left <= 0) return 0;
  // poll takes an int: a far deadline is waited for in steps.
  left = std::min<long long>(left, 1 << 30);
  return cap_ms >= 0 && cap_ms < left ? cap_ms : static_cast<int>(left);
}

bool WaitForReady(std::vector<pollfd>& fds, int timeout_ms) {
  for (pollfd& p : fds) p.revents = 0;
  if (::poll(fds.data(), fds.size(), timeout_ms) >= 0) return true;
  return errno == EINTR;
}

}  // namespace network
