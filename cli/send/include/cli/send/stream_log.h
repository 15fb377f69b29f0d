#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/common/program.h"
#include "transmit/log.h"

namespace cli {

// A log that writes each line to a stream the moment it is appended. A failed write (the
// reader went away, the disk is full) is said once on the error stream, and the log
// writes nothing more, so that the sends go on and complete.
class StreamLog final : public transmit::Log {
 public:
  StreamLog(const Program& program, std::FILE* out, std::FILE* err)
      : program_(program), out_(out), err_(err) {}

  void Append(std::string_view line) override;

  // Between Hold and Release the lines are kept, and Release writes them with one call, so
  // that a send's lines cost one write(2) and still appear before the next send begins.
  void Hold() { held_ = true; }
  void Release();

  // Flushes the stream; false (after saying so) when any write of it failed. `earlier` is
  // the errno of a write made beside the log (the help text), said when the flush has none.
  [[nodiscard]] bool Finish(int earlier = 0);

 private:
  void ReportWriteError(int error);

  const Program& program_;
  std::FILE* out_;
  std::FILE* err_;
  bool failed_ = false;
  bool held_ = false;
  std::string pending_;  // the lines kept while held
};

}  // namespace cli
