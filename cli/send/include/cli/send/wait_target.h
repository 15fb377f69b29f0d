#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

#include "cli/send/check_arguments.h"
#include "cli/send/destination.h"
#include "cli/send/listing.h"
#include "cli/send/refusal.h"

namespace cli {

struct SendOptions;
struct SendSystem;

// What --wait probes: the address and port, and how to name them to the user.
struct WaitTarget {
  sockaddr_storage address{};
  std::string shown;
};

// Resolves --wait-host, or takes the address that the packets go to; the refusal when
// that cannot be done.
// `host_address` is the address of --host, none when the packets go elsewhere.
[[nodiscard]] std::optional<Refusal> ResolveWaitTarget(
    const SendOptions& options, const SendSystem& system,
    const std::optional<NetAddress>& host_address, const Targets& targets, Listing& listing,
    WaitTarget& target);

}  // namespace cli
