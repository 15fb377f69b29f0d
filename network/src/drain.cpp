#include "network/drain.h"

#include <poll.h>

#include <cstring>
#include <vector>

namespace network {
namespace {

// Writes the lines still pending; with `wait`, waits for the reader until they are
// written, the deadline passes or one more signal comes. False on a write error.
bool FlushPending(LineWriter& output, StopSignals& signals, const Deadline& deadline, bool wait) {
  const int signals_before = signals.Count();
  for (;;) {
    if (!output.WriteSome()) return false;
    if (output.PendingBytes() == 0 || !wait) return true;
    if (deadline.Passed() || signals.Count() > signals_before) return true;
    std::vector<pollfd> fds = {{output.fd(), POLLOUT, 0}, {signals.fd(), POLLIN, 0}};
    if (!WaitForReady(fds, deadline.WaitMs(-1))) return true;
    if (fds.back().revents & POLLIN) signals.Drain();
  }
}

}  // namespace

bool DrainOutput(LineWriter& output, StopSignals& signals, const Deadline& deadline,
                 bool wait_for_reader, std::size_t unformatted, DropWatch& drops,
                 const SayError& say) {
  if (!FlushPending(output, signals, deadline, wait_for_reader)) return false;
  if (const std::size_t lost = output.PendingLines() + unformatted; lost > 0) {
    say(Counted(lost, "line was", "lines were") +
        " not written: standard output took no more before the end");
  }
  if (const auto dropped = drops.Take(true)) say(*dropped);
  return true;
}

std::string WriteFailure(int error) {
  return std::string("cannot write to standard output: ") + std::strerror(error);
}

}  // namespace network
