#include "cli/send/stream_log.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace cli {

void StreamLog::Append(std::string_view line) {
  if (failed_) return;
  if (held_) {
    pending_.append(line);
    pending_.push_back('\n');
    return;
  }
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
      std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) {
    ReportWriteError(errno);
  }
}

void StreamLog::Release() {
  held_ = false;
  if (pending_.empty()) return;
  if (!failed_) {
    errno = 0;
    if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size() ||
        std::fflush(out_) != 0) {
      ReportWriteError(errno);
    }
  }
  pending_.clear();
}

bool StreamLog::Finish(int earlier) {
  if (!failed_) {
    errno = 0;
    if (std::fflush(out_) != 0 || std::ferror(out_)) ReportWriteError(errno != 0 ? errno : earlier);
  }
  return !failed_;
}

void StreamLog::ReportWriteError(int error) {
  failed_ = true;
  PrintError(
      program_, err_,
      std::string("write error") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
}

}  // namespace cli
