#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network/udp_receiver.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

class OptionDriver;

// Where a program that listens (the monitor, the relay) takes datagrams, as --bind and
// --port say, read by one rule for both: the listening settings of the shared receivers, of
// which these rules fill in the address and the ports.
using ListenAddress = network::UdpListenSettings;

// The receive buffer asked of the kernel for each socket where --buffer does not say.
inline constexpr int kDefaultReceiveBuffer = 4 << 20;

// Where a program listens before its options say more: every address, the default buffer.
[[nodiscard]] inline ListenAddress DefaultListenAddress() {
  ListenAddress address;
  address.receive_buffer = kDefaultReceiveBuffer;
  return address;
}

// Reads --bind: an IPv4 address, or an IPv6 address with "%IFACE" (or "%INDEX") where it
// is link-local. One address only: a socket listens on one.
[[nodiscard]] platform::Result<void> TakeBind(const std::string& value, ListenAddress& address);

// Reads one --port by the port rule (`api` looks service names up).
[[nodiscard]] platform::Result<void> TakePort(const std::string& value, ListenAddress& address,
                                              platform::SocketApi& api);

// Declares --bind and --port on `driver`, read into `address` as they come.
void DeclareListenAddress(OptionDriver& driver, ListenAddress& address, platform::SocketApi& api);

// The ports sorted, without repeats; `defaults` when none was given.
void SettlePorts(ListenAddress& address, const std::vector<std::uint16_t>& defaults);

}  // namespace cli
