#pragma once

#include <QObject>
#include <csignal>
#include <functional>
#include <vector>

#include "platform/file_descriptor.h"

class QSocketNotifier;

namespace ui {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `on_signal` from the event loop, through a pipe
// that the signal handler writes to. The handler resets itself when it runs, so a second
// signal of the same kind ends the process the default way even when the loop cannot run
// (a modal box in a hung call); a session's end may send SIGTERM and SIGHUP at once, and
// the two together still close the window in order. A signal that the process was started with
// ignored (nohup, a script's background job) is left ignored. The destructor puts the previous
// handlers back.
class SignalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SignalWatcher(std::function<void()> on_signal, QObject* parent = nullptr);
  ~SignalWatcher() override;

 private:
  void Drain();

  std::function<void()> on_signal_;
  platform::FileDescriptor read_end_;
  platform::FileDescriptor write_end_;
  QSocketNotifier* notifier_ = nullptr;
  // Each signal taken, with the action it had before; only those that were not ignored.
  struct Watched {
    int number = 0;
    struct sigaction previous {};
  };
  std::vector<Watched> watched_;
};

}  // namespace ui
