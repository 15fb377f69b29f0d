#include "ui/signal_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

namespace ui {
namespace {

// The write end of the pipe, for the handler; -1 while no watcher exists.
volatile std::sig_atomic_t signal_pipe = -1;

extern "C" void OnTerminationSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // Nothing can be done here when the write fails: the pipe is full of earlier signals.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_.Reset(ends[0]);
  write_end_.Reset(ends[1]);
  signal_pipe = write_end_.Get();
  notifier_ = new QSocketNotifier(read_end_.Get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::Drain);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND is the top bit, an unsigned constant beside the int field.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    Watched signal{number, {}};
    if (::sigaction(number, nullptr, &signal.previous) != 0) continue;
    // Whoever started the process ignored it on purpose (nohup, a background job), and a
    // program is expected to keep an ignored SIGHUP or SIGINT ignored.
    const bool ignored =
        (signal.previous.sa_flags & SA_SIGINFO) == 0 && signal.previous.sa_handler == SIG_IGN;
    if (ignored || ::sigaction(number, &action, nullptr) != 0) continue;
    watched_.push_back(signal);
  }
}

SignalWatcher::~SignalWatcher() {
  if (notifier_ == nullptr) return;
  for (const Watched& signal : watched_) ::sigaction(signal.number, &signal.previous, nullptr);
  signal_pipe = -1;
  read_end_.Reset();
  write_end_.Reset();
}

void SignalWatcher::Drain() {
  unsigned char bytes[16];
  bool any = false;
  while (::read(read_end_.Get(), bytes, sizeof bytes) > 0) any = true;
  if (any) on_signal_();
}

}  // namespace ui
