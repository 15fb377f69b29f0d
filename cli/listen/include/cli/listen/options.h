#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/listen_address.h"
#include "cli/common/program.h"
#include "platform/result.h"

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
enum class ListenFamily { kBoth, kIpv4, kIpv6 };

// What magicpacket-listen was asked to do.
// --bind and --port come from ListenAddress (the ports sorted, without repeats; 7 and 9
// when none was given).
struct ListenOptions : ListenAddress {
  ListenFamily family = ListenFamily::kBoth;
  std::optional<unsigned long> count;
  std::optional<double> timeout_seconds;
  int receive_buffer = kDefaultReceiveBuffer;
  bool receive_buffer_given = false;
  std::optional<std::string> ethernet_interface;
  bool json = false;
  StandardFlags flags;
};

// Reads the arguments (without the program name) through the option driver, as the other
// programs read theirs: the same refusals, abbreviations, -h and -V, and the same port rule
// (`api` looks service names up). Bad usage fails with its message.
[[nodiscard]] platform::Result<ListenOptions> ParseListenOptions(
    const std::vector<std::string>& args, platform::SocketApi& api);

}  // namespace cli
