#pragma once

#include <string>

#include "cli/common/exit_status.h"

namespace cli {

// A run's refusal before anything was sent: the line that says why, and the status.
struct Refusal {
  std::string message;
  SendExit status = SendExit::kBadInput;
  bool usage = false;  // followed by the pointer to --help
};

}  // namespace cli
