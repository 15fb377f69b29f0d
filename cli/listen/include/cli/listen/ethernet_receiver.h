#pragma once

#include <string>

#include "cli/listen/receiver.h"

namespace cli {

// Opens a listener for Wake-on-LAN frames that arrive on `interface` (not those this
// machine sends), with a receive buffer of `bytes` asked for; `buffer` becomes the smaller
// of itself and what the kernel granted. Returns why it cannot, or an empty text. While
// the interface is down, its reads fail with a note, and frames come again once it is up.
[[nodiscard]] std::string OpenEthernetListener(const std::string& interface, int bytes,
                                               Listeners& listeners, ReceiveBuffer& buffer);

}  // namespace cli
