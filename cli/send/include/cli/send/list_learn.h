#pragma once

#include <cstdio>

#include "cli/common/exit_status.h"

namespace cli {

class StreamLog;
struct SendOptions;
struct SendSystem;

// --list: the machines of the machines files, as read.
// The run's exit status; its faults are said on `err`, its lines written to `log`.
[[nodiscard]] SendExit ListMachineFiles(const SendOptions& options, const SendSystem& system,
                                        StreamLog& log, std::FILE* err);

// --learn NAME HOST: HOST's MAC from the neighbour table, added to the user's machines
// file as NAME.
// With --dry-run it says what it would do; the run's exit status.
[[nodiscard]] SendExit LearnMachine(const SendOptions& options, const SendSystem& system,
                                    StreamLog& log, std::FILE* err);

}  // namespace cli
