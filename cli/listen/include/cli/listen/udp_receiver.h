#pragma once

#include <string>

#include "cli/listen/options.h"
#include "cli/listen/receiver.h"

namespace cli {

// Opens a UDP listener for each port of `options` at its address, each with the receive
// buffer asked for; `buffer` becomes the smallest buffer the kernel granted. Without
// --bind and -4 or -6, each socket takes IPv4 and IPv6 at "::", or IPv4 alone at "0.0.0.0"
// where the machine has no IPv6. Returns why a port cannot be listened on, or an empty
// text; `listening_on`, when given, becomes the address listened on as the "listening on"
// line names it ("0.0.0.0", ":: (IPv6 and IPv4)", "fe80::1%eth0"...).
[[nodiscard]] std::string OpenUdpListeners(const ListenOptions& options, Listeners& listeners,
                                           ReceiveBuffer& buffer,
                                           std::string* listening_on = nullptr);

}  // namespace cli
