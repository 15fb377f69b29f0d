#pragma once

#include <optional>
#include <string_view>

#include "packet/magic_packet.h"

namespace cli {

// Reads a SecureOn password: six bytes in any notation that a MAC may be written in
// (packet::ParseMacNotation), or four bytes written as a dotted IPv4 address
// (192.168.1.7); nullopt for any other text.
std::optional<packet::SecureOnPassword> ParsePassword(std::string_view text);

}  // namespace cli
