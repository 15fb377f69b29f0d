#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/listen_address.h"
#include "cli/common/number.h"
#include "cli/common/program.h"
#include "network/udp_receiver.h"
#include "packet/magic_packet.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

// --buffer: the most it asks of the kernel for each socket.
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
  // --check[=IFACE]: read the interfaces' Wake-on-LAN settings first; listen afterwards only
  // where an option of the listening was given too.
  bool check = false;
  std::optional<std::string> check_interface;
  bool listening_asked = false;
  // After a passed check of one interface, --count counts only the magic packets for its
  // MAC: those that would wake it.
  std::optional<packet::MacAddress> count_mac;
  StandardFlags flags;
};

// Reads the arguments (without the program name) through the option driver, as the other
// programs read theirs: the same refusals, abbreviations, -h and -V, and the same port rule
// (`api` looks service names up). Bad usage fails with its message.
[[nodiscard]] platform::Result<ListenOptions> ParseListenOptions(
    const std::vector<std::string>& args, platform::SocketApi& api);

}  // namespace cli
