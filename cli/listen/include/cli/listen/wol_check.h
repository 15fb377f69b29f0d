#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/exit_status.h"
#include "network/wol_settings.h"

namespace cli {

struct ListenOptions;

// What --check is to look at.
struct WolCheckRequest {
  // The interfaces to check; empty for every interface backed by a device
  // (/sys/class/net/IF/device), which leaves bridges, veths, tunnels and the like out.
  std::vector<std::string> interfaces;
  bool json = false;
  // Where the machine's files are read: "/" but for tests.
  std::string root = "/";
};

// The sentence for one interface: "eth0 wakes on magic packets (g)", "eth0 can wake on
// magic packets but that is off: ...", "eth0: its driver cannot wake this machine".
[[nodiscard]] std::string DescribeWol(const std::string& interface,
                                      const network::WolSettings& settings);

// Asks `reader` about each interface of `request` and writes what it found to `out`, a line
// (or with `json` an object) for each, with what makes its setting last; errors go to `err`
// under `program`'s name. Returns ListenExit::kDone when magic-packet wake is on for every
// interface, ListenExit::kWakeOff when it is off or cannot be had on any, ListenExit::kNotPermitted
// when the kernel refused for lack of permission, ListenExit::kFailed for an interface that
// does not exist or a question that failed.
[[nodiscard]] ListenExit CheckWakeOnLan(const WolCheckRequest& request,
                                        network::WolSettingsReader& reader,
                                        std::string_view program, std::FILE* out, std::FILE* err);

// --check for the monitor: the interfaces it names (or the --ethernet interface, or every
// interface backed by a device), asked of the kernel. After a passed check of one interface
// that is to be listened on with --count, sets `count_mac` to its MAC and says so on `err`.
[[nodiscard]] ListenExit RunWolCheck(ListenOptions& options, std::string_view program,
                                     std::FILE* out, std::FILE* err);

}  // namespace cli
