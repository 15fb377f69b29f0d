#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace network {

// Lines kept for a slow reader at most: beyond them a program stops reading or drops lines.
inline constexpr std::size_t kMaxPendingBytes = 1 << 20;

// Where a part of a program says what went wrong, one message at a time (the program words
// the line).
using SayError = std::function<void(std::string_view message)>;

// Standard output for the monitor's lines, written without ever blocking so that it keeps
// its deadline and its signals while a reader is slow: lines wait in memory until the
// reader takes them, and only whole lines are written.
//
// The open file description behind descriptor 1 is shared with standard error, the shell
// and every other program on the same pipe or terminal, so its flags are never changed:
// a pipe or a terminal is opened again (through /proc/self/fd) as a description of the
// monitor's own, which alone is non-blocking; a socket is written with MSG_DONTWAIT; a
// file or another device is written as it is, as it takes everything at once.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // The descriptor to wait on for room.
  int fd() const { return fd_; }
  // Where lines are appended.
  std::string& Pending() { return pending_; }
  std::size_t PendingBytes() const { return pending_.size() - written_; }
  // Lines appended and not yet written whole.
  std::size_t PendingLines() const;
  // True when the reader took less than there was at the last write.
  bool Blocked() const { return blocked_; }
  // Writes the whole lines the descriptor takes now; false on a write error, with its
  // errno in error().
  [[nodiscard]] bool WriteSome();
  int error() const { return error_; }

 private:
  std::size_t NextChunk() const;

  int fd_;
  bool own_ = false;        // fd_ is the monitor's own description, closed when this goes
  bool pipe_ = false;       // a pipe takes a write of up to PIPE_BUF bytes whole or not at all
  bool socket_ = false;     // written with send and MSG_DONTWAIT
  bool ask_first_ = false;  // a shared blocking pipe or terminal: poll before each write
  std::string pending_;
  std::size_t written_ = 0;
  bool mid_line_ = false;  // the reader took part of a line: its rest goes first
  bool blocked_ = false;
  int error_ = 0;
};

// Writes "<program>: <message>\n" to `err` whole, waiting for room as long as it takes, so
// that no error, report or summary is lost to a descriptor that another program made
// non-blocking.
void SayWhole(std::FILE* err, std::string_view program, std::string_view message);

}  // namespace network
