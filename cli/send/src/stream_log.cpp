#include "cli/send/stream_log.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace cli {

void StreamLog::Append(std::string_view line) {
  if (failed_) return;
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
      std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) {
    ReportWriteError(errno);
  }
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
