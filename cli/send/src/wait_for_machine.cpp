#include "cli/send/wait_for_machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "network/answers.h"
#include "platform/file_descriptor.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kAttemptSpacing{200};
constexpr std::size_t kMaxInFlight = 10;

// The connects still waiting for an answer, oldest first: their poll entries and the
// descriptors they own, in the same order.
class Attempts {
 public:
  void Add(platform::FileDescriptor fd) {
    if (owners_.size() == kMaxInFlight) Drop(0);
    fds.push_back({fd.Get(), POLLOUT, 0});
    owners_.push_back(std::move(fd));
  }
  void Drop(std::size_t i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    fds.erase(fds.begin() + at);
    owners_.erase(owners_.begin() + at);
  }
  std::vector<pollfd> fds;

 private:
  std::vector<platform::FileDescriptor> owners_;
};

std::string Seconds(milliseconds elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(elapsed.count()) / 1000.0);
  return text;
}

// The terminal's descriptor while a wait line is open on it; -1 otherwise.
volatile sig_atomic_t open_line_fd = -1;

void EndLineAndDie(int signal_number) {
  if (open_line_fd >= 0) {
    const ssize_t written = ::write(open_line_fd, "\n", 1);
    static_cast<void>(written);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// While it lives, the signals that end the program end the open wait line first, so that
// the shell's prompt starts on a line of its own.
class LineEndOnSignal {
 public:
  explicit LineEndOnSignal(int fd) {
    open_line_fd = fd;
    struct sigaction action {};
    action.sa_handler = EndLineAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction old {};
      // A signal whose disposition cannot be read is left as it is.
      if (::sigaction(kSignals[i], nullptr, &old) != 0) continue;
      // A signal that was ignored when the program started stays ignored.
      if (old.sa_handler == SIG_IGN) continue;
      previous_[i] = old;
      installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~LineEndOnSignal() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      // Nothing is left to do when the old disposition cannot be put back: the line ends
      // either way.
      if (installed_[i]) static_cast<void>(::sigaction(kSignals[i], &previous_[i], nullptr));
    }
    open_line_fd = -1;
  }
  LineEndOnSignal(const LineEndOnSignal&) = delete;
  LineEndOnSignal& operator=(const LineEndOnSignal&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
  std::array<bool, 3> installed_{};
};

// Starts one connect to `to`: true when it was answered at once, else a connect in
// flight joins `attempts` or the reason it failed goes to `last_error`.
bool StartAttempt(const sockaddr_storage& to, Attempts& attempts, int& last_error) {
  platform::FileDescriptor fd(
      ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsOpen()) {
    last_error = errno;
    return false;
  }
  // A refusal counts only when the machine itself made it, not a router or a firewall.
  network::KeepIcmpSenders(fd.Get(), to.ss_family);
  const socklen_t length = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), length) == 0) return true;
  const int error = errno;
  if (error == EINPROGRESS) {
    attempts.Add(std::move(fd));
    return false;
  }
  if (network::AnsweredBy(network::ReadConnectEnd(fd.Get(), error), to)) return true;
  last_error = error;
  return false;
}

// Reads how the connects that poll marked ended: true when one was answered; those that
// failed leave `attempts`, the last reason in `last_error`.
bool CollectAnswers(const sockaddr_storage& to, Attempts& attempts, int& last_error) {
  for (std::size_t i = attempts.fds.size(); i-- > 0;) {
    if (attempts.fds[i].revents == 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(attempts.fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    if (network::AnsweredBy(network::ReadConnectEnd(attempts.fds[i].fd, error), to)) return true;
    last_error = error;
    attempts.Drop(i);
  }
  return false;
}

}  // namespace

ProbeResult TcpUpProbe::WaitUntilUp(const sockaddr_storage& to, milliseconds limit,
                                    const Tick& tick) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  auto next_attempt = start;
  auto next_tick = start + std::chrono::seconds(1);
  ProbeResult result;
  Attempts attempts;
  const auto finish = [&](bool up) {
    result.up = up;
    result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return result;
  };
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return finish(false);
    if (now >= next_attempt) {
      next_attempt = now + kAttemptSpacing;
      if (StartAttempt(to, attempts, result.last_error)) return finish(true);
    }
    if (now >= next_tick) {
      if (tick) tick(std::chrono::duration_cast<std::chrono::seconds>(now - start));
      next_tick += std::chrono::seconds(1);
    }
    now = Clock::now();
    const auto wake = std::min({next_attempt, next_tick, deadline});
    const auto wait =
        std::max<milliseconds::rep>(0, std::chrono::ceil<milliseconds>(wake - now).count());
    const int ready = ::poll(attempts.fds.data(), attempts.fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      // Trying again would only spin: the wait cannot go on.
      result.failed_call = "poll";
      result.failure = errno;
      return finish(false);
    }
    if (ready > 0 && CollectAnswers(to, attempts, result.last_error)) return finish(true);
  }
}

SendExit WaitForMachine(UpProbe& probe, const sockaddr_storage& to, const std::string& shown,
                        milliseconds limit, bool terminal, const std::string& program,
                        std::FILE* err) {
  const std::string waiting = program + ": waiting for " + shown;
  UpProbe::Tick tick;
  std::optional<LineEndOnSignal> line_end;
  if (terminal) {
    line_end.emplace(::fileno(err));
    std::fprintf(err, "%s: 0 s", waiting.c_str());
    std::fflush(err);
    tick = [&](std::chrono::seconds elapsed) {
      // Back to the line's start: each tick writes the same line with a longer time.
      std::fprintf(err, "\r%s: %lld s", waiting.c_str(), static_cast<long long>(elapsed.count()));
      std::fflush(err);
    };
  }
  const ProbeResult result = probe.WaitUntilUp(to, limit, tick);
  if (terminal) std::fputc('\n', err);
  line_end.reset();
  if (result.failed_call != nullptr) {
    std::fprintf(err, "%s: the wait for %s stopped: %s: %s\n", program.c_str(), shown.c_str(),
                 result.failed_call, std::strerror(result.failure));
    return SendExit::kFailed;
  }
  if (result.up) {
    if (terminal) {
      std::fprintf(err, "%s: %s answered after %s\n", program.c_str(), shown.c_str(),
                   Seconds(result.elapsed).c_str());
    }
    return SendExit::kSent;
  }
  std::string line = program + ": no answer from " + shown + " within " + Seconds(limit);
  if (result.last_error != 0)
    line += std::string(" (last: ") + std::strerror(result.last_error) + ")";
  std::fprintf(err, "%s\n", line.c_str());
  return SendExit::kWaitTimedOut;
}

}  // namespace cli
