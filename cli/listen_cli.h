#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Exit statuses of magicpacket-listen.
inline constexpr int kListenCounted = 0;   // --count magic packets were seen
inline constexpr int kListenTimedOut = 1;  // --timeout ran out first
inline constexpr int kListenFailed = 2;    // bad usage, or a port that cannot be bound

// Runs magicpacket-listen on its arguments (without the program name): one line per
// datagram on `out`, where it listens and any error on `err`.
int RunListen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace cli
