#include "network/writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace network {
namespace {

// The most one write carries: a flood's lines go out in few calls.
constexpr std::size_t kMaxChunk = 64 << 10;

// A terminal's master side: opening it again would make a new terminal.
bool IsTerminalMaster(int fd) {
  unsigned number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

// A description of the monitor's own for the pipe or terminal behind `fd`; -1 when the
// system does not give one (no /proc, no right to open it, a pipe without a reader).
int OpenOwnDescription(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool WaitForRoom(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready >= 0) return ready > 0 && (p.revents & POLLOUT) != 0;
    if (errno != EINTR) return true;  // let the write say what is wrong
  }
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    socket_ = true;
    return;
  }
  const bool terminal = S_ISCHR(st.st_mode) && ::isatty(fd) == 1 && !IsTerminalMaster(fd);
  if (!S_ISFIFO(st.st_mode) && !terminal) return;
  pipe_ = S_ISFIFO(st.st_mode);
  if (const int own = OpenOwnDescription(fd); own >= 0) {
    fd_ = own;
    own_ = true;
  } else {
    ask_first_ = true;
  }
}

LineWriter::~LineWriter() {
  if (own_) ::close(fd_);
}

std::size_t LineWriter::PendingLines() const {
  return static_cast<std::size_t>(
      std::count(pending_.begin() + static_cast<std::ptrdiff_t>(written_), pending_.end(), '\n'));
}

// The bytes to write next: whole lines, the rest of a line a reader took part of, and for
// a pipe no more than it takes at once.
std::size_t LineWriter::NextChunk() const {
  const std::size_t left = pending_.size() - written_;
  const char* start = pending_.data() + written_;
  const auto line_end = [&](std::size_t from) {
    const void* newline = std::memchr(start + from, '\n', left - from);
    return newline == nullptr
               ? left
               : static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
  };
  if (mid_line_) return line_end(0);
  const std::size_t limit = pipe_ ? PIPE_BUF : kMaxChunk;
  if (left <= limit) return left;
  // The last line that ends within the limit; a longer line alone when none does.
  for (std::size_t end = limit; end > 0; --end) {
    if (start[end - 1] == '\n') return end;
  }
  return line_end(0);
}

bool LineWriter::WriteSome() {
  blocked_ = false;
  while (written_ < pending_.size()) {
    if (ask_first_ && !WaitForRoom(fd_, 0)) {
      blocked_ = true;
      break;
    }
    const std::size_t chunk = NextChunk();
    const ssize_t n =
        socket_ ? ::send(fd_, pending_.data() + written_, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(fd_, pending_.data() + written_, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked_ = true;
        break;
      }
      error_ = errno;
      return false;
    }
    if (n == 0) {
      blocked_ = true;
      break;
    }
    written_ += static_cast<std::size_t>(n);
    mid_line_ = pending_[written_ - 1] != '\n';
  }
  if (written_ == pending_.size()) {
    pending_.clear();
    written_ = 0;
  } else if (written_ > pending_.size() / 2) {
    pending_.erase(0, written_);
    written_ = 0;
  }
  return true;
}

void SayWhole(std::FILE* err, std::string_view program, std::string_view message) {
  std::string line;
  line.reserve(program.size() + message.size() + 3);
  line.append(program).append(": ").append(message).append("\n");
  std::fflush(err);
  const int fd = ::fileno(err);
  if (fd < 0) {
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitForRoom(fd, -1);
    } else if (errno != EINTR) {
      return;  // a closed terminal, a reader gone: there is nobody left to tell
    }
  }
}

}  // namespace network
