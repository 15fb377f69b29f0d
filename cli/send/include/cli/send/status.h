#pragma once

#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "cli/common/exit_status.h"
#include "cli/send/options.h"
#include "platform/result.h"

namespace network {
class NeighbourTable;
}

namespace cli {

class StreamLog;
struct SendSystem;

// Stores --timeout=SECONDS (above 0, up to a day, to the millisecond); the usage error when
// the value is none.
[[nodiscard]] platform::Result<void> TakeStatusTimeout(const std::string& value,
                                                       SendOptions& options);

// --status takes names or hosts, --json and --timeout, and nothing else: the options, or
// the usage error of one that does not go with it (or of --timeout without it).
[[nodiscard]] platform::Result<SendOptions> CheckStatusOptions(const SendOptions& options);

// --status: probes the machines named in `options.macs` (every machine of the machines
// files when none is), all at once, and writes one line each to `log`. Returns 0 when every
// machine is up, kWaitTimedOut when one is down or unknown, kBadInput for a name that is no
// machine and no host, kFailed when the probing itself failed.
[[nodiscard]] SendExit RunStatus(const SendOptions& options, const SendSystem& system,
                                 StreamLog& log, std::FILE* err);

// Whether `table` holds the IPv4 address in state REACHABLE; false for IPv6 addresses,
// which the table does not list.
[[nodiscard]] std::function<platform::Result<bool>(const sockaddr_storage&)> ReachableIn(
    network::NeighbourTable& table);

}  // namespace cli
