#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/send/check_arguments.h"
#include "cli/send/destination.h"
#include "cli/send/refusal.h"
#include "cli/send/wait_target.h"
#include "packet/magic_packet.h"

namespace cli {

struct SendOptions;
struct SendSystem;

// Where the datagrams of one MAC go: the interface to leave by (empty for the routing
// table's choice), the address, and the line that heads the send's log lines (empty for
// none).
struct Destination {
  std::string device;
  NetAddress address;
  std::string heading;
};

// A destination resolved: the address, and the interface to leave by (empty for the
// routing table's choice).
struct Resolved {
  NetAddress address;
  std::string device;
  std::string device_where{};  // the "FILE:LINE" that first named the device; empty for -I's
};

// Everything a run needs once its arguments are good, found before the first packet.
struct RunPlan {
  WaitTarget wait_target;
  packet::MacAddress source{};
  std::vector<Destination> destinations;
  // For each machine, its destination's index; empty when every machine goes to every
  // destination (--all-interfaces).
  std::vector<std::size_t> destination_of;
};

// Looks the host up (once, however many packets follow), the --wait target, and where
// the packets go; the refusal when any of that cannot be done.
// Before the first packet, it warns on `err` of destinations that a missing neighbour entry
// will probably keep in, and of interfaces that --all-interfaces skips.
[[nodiscard]] std::optional<Refusal> PlanRun(const SendOptions& options, const Targets& targets,
                                             const SendSystem& system, std::FILE* err,
                                             RunPlan& plan);

}  // namespace cli
