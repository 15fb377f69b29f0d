#pragma once

#include <optional>
#include <string_view>

#include "packet/magic_packet.h"

namespace cli {

// Reads a SecureOn password: six bytes written as a MAC address (00:1a:2b:3c:4d:5e,
// 00-1a-2b-3c-4d-5e, 001a2b3c4d5e or 001a.2b3c.4d5e), or four bytes written as a dotted
// IPv4 address (192.168.1.7); nullopt for any other text.
std::optional<packet::SecureOnPassword> ParsePassword(std::string_view text);

}  // namespace cli
