#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

class OptionDriver;

// Where a program that listens (the monitor, the relay) takes datagrams, as --bind and
// --port say, read by one rule for both.
struct ListenAddress {
  // --bind: a sockaddr_in or sockaddr_in6 (a link-local address with its interface's index
  // as the scope), port 0; AF_UNSPEC when not given, for every address.
  sockaddr_storage bind_address{};
  std::string bind_text;  // --bind as given
  bool bind_given = false;
  // --port, as given; SettlePorts sorts them and fills in a program's default.
  std::vector<std::uint16_t> ports;
};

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
