#pragma once

#include <string>

#include "cli/listen/options.h"
#include "cli/listen/receiver.h"

namespace cli {

// Opens a UDP listener for each port of `options` at its address, each with the receive
// buffer asked for; `buffer` becomes the smallest buffer the kernel granted. Returns why a
// port cannot be listened on, or an empty text.
[[nodiscard]] std::string OpenUdpListeners(const ListenOptions& options, Listeners& listeners,
                                           ReceiveBuffer& buffer);

}  // namespace cli
