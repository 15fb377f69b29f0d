#pragma once

#include <string>

#include "network/receiver.h"
#include "platform/result.h"

namespace network {

// Opens a listener for Wake-on-LAN frames that arrive on `interface` (not those this
// machine sends), with a receive buffer of `bytes` asked for; `buffer` becomes the smaller
// of itself and what the kernel granted, or why it cannot. While
// the interface is down, its reads fail with a note, and frames come again once it is up.
[[nodiscard]] platform::Result<void> OpenEthernetListener(const std::string& interface, int bytes,
                                                          Listeners& listeners,
                                                          ReceiveBuffer& buffer);

}  // namespace network
