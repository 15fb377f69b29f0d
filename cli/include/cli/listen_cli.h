#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Exit statuses of magicpacket-listen.
inline constexpr int kListenExitCounted = 0;      // --count magic packets were seen
inline constexpr int kListenExitTimedOut = 1;     // --timeout ran out first
inline constexpr int kListenExitFailed = 2;       // bad usage, or a port that cannot be bound
inline constexpr int kListenExitWriteFailed = 3;  // standard output refused a line
// SIGINT and SIGTERM end it with 128 plus the signal's number, as a shell reports them.
inline constexpr int kListenExitSignalBase = 128;

// Runs magicpacket-listen on its arguments (without the program name): one line per
// datagram on `out`, where it listens, drops, errors and the summary on `err`.
int RunListen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace cli
