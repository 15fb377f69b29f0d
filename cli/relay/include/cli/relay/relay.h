#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

class AllowNames;

// Runs magicpacket-relay on its arguments (without the program name): one line per
// decision on `out`; where it listens, failures and the summary on `err`. The names of
// --allow are looked up in `book`.
[[nodiscard]] int RunRelay(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                           AllowNames& book);

}  // namespace cli
