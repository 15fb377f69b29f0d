#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network/receiver.h"
#include "platform/result.h"

namespace network {

// The address families a UDP listener takes: both (the default), or one of them after -4
// or -6.
enum class ListenFamily { kBoth, kIpv4, kIpv6 };

// Where UDP listeners listen, as the programs' options give it.
struct UdpListenSettings {
  // --bind: a sockaddr_in or sockaddr_in6 (a link-local address with its interface's index
  // as the scope), port 0; AF_UNSPEC when not given, for every address.
  sockaddr_storage bind_address{};
  std::string bind_text;  // --bind as given
  bool bind_given = false;
  ListenFamily family = ListenFamily::kBoth;
  std::vector<std::uint16_t> ports;  // sorted, without repeats
  int receive_buffer = 0;            // bytes asked of the kernel for each socket
};

// Opens a UDP listener for each port of `settings` at its address, each with the receive
// buffer asked for; `buffer` becomes the smallest buffer the kernel granted. Without
// --bind and -4 or -6, each socket takes IPv4 and IPv6 at "::", or IPv4 alone at "0.0.0.0"
// where the machine has no IPv6. Gives the address listened on as the "listening on" line
// names it ("0.0.0.0", ":: (IPv6 and IPv4)", "fe80::1%eth0"...), or why a port cannot be
// listened on.
[[nodiscard]] platform::Result<std::string> OpenUdpListeners(const UdpListenSettings& settings,
                                                             Listeners& listeners,
                                                             ReceiveBuffer& buffer);

}  // namespace network
