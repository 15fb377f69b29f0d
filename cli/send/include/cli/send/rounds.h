#pragma once

#include <chrono>
#include <cstdio>

#include "cli/common/exit_status.h"

namespace cli {

class StreamLog;
struct RunPlan;
struct SendOptions;
struct SendSystem;
struct Targets;

// Sleeps `pause` on the monotonic clock, to its end even when signals interrupt it; 0, or
// the code of the failed call.
[[nodiscard]] int SleepMonotonic(std::chrono::milliseconds pause);

// Sends every packet, in rounds so that with many machines each gets its first packet
// early (with --dry-run, says where each would go instead); the run's status so far.
[[nodiscard]] SendExit SendRounds(const SendOptions& options, const Targets& targets,
                                  const RunPlan& plan, const SendSystem& system, StreamLog& log,
                                  std::FILE* err);

}  // namespace cli
