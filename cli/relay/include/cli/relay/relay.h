#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/common/exit_status.h"

namespace cli {

class AllowNames;

// Runs magicpacket-relay on its arguments (without the program name): one line per
// decision on `out`; where it listens, failures and the summary on `err`. The names of
// --allow are looked up in `book`. The status is the one its manual page gives.
[[nodiscard]] RelayExit RunRelay(const std::vector<std::string>& args, std::FILE* out,
                                 std::FILE* err, AllowNames& book);

}  // namespace cli
