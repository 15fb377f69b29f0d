#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/common/exit_status.h"

namespace cli {

// Runs magicpacket-listen on its arguments (without the program name): one line per
// datagram on `out`, where it listens, drops, errors and the summary on `err`.
[[nodiscard]] ListenExit RunListen(const std::vector<std::string>& args, std::FILE* out,
                                   std::FILE* err);

}  // namespace cli
