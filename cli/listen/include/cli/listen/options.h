#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/program.h"
#include "network/udp_receiver.h"

namespace platform {
class SocketApi;
}

namespace cli {

// The longest --timeout: beyond it a deadline would no longer fit the clock's range.
inline constexpr double kMaxTimeoutSeconds = 1e9;
// --buffer: the default asked of the kernel for each socket, and the most it takes.
inline constexpr int kDefaultReceiveBuffer = 4 << 20;
inline constexpr int kMaxReceiveBuffer = 1 << 30;

// The address families the monitor takes: both (the default), or one of them after -4
// or -6.
using ListenFamily = network::ListenFamily;

// What magicpacket-listen was asked to do: where it listens (--bind, -4 or -6, the ports,
// 7 and 9 when none was given, --buffer), and the rest.
struct ListenOptions : network::UdpListenSettings {
  ListenOptions() { receive_buffer = kDefaultReceiveBuffer; }

  std::optional<unsigned long> count;
  std::optional<double> timeout_seconds;
  bool receive_buffer_given = false;
  std::optional<std::string> ethernet_interface;
  bool json = false;
  StandardFlags flags;
  std::optional<std::string> usage_error;
};

// Reads the arguments (without the program name) with getopt_long, as the sender reads
// its own: the same refusals, abbreviations, -h and -V, and the same port rule (`api`
// looks service names up). Bad usage leaves its message in `usage_error`.
ListenOptions ParseListenOptions(const std::vector<std::string>& args, platform::SocketApi& api);

}  // namespace cli
