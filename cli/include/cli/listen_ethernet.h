#pragma once

#include <string>

#include "cli/listen_receive.h"

namespace cli {

// The EtherType of Wake-on-LAN frames.
inline constexpr int kWakeOnLanEtherType = 0x0842;

// Opens a listener for Wake-on-LAN frames that arrive on `interface` (not those this
// machine sends), with a receive buffer of `buffer` bytes asked for; `buffer_got` becomes
// the smaller of itself and what the kernel granted. Returns why it cannot, or an empty
// text.
std::string OpenEthernetListener(const std::string& interface, int buffer, Listeners& listeners,
                                 int& buffer_got);

}  // namespace cli
