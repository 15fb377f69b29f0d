#pragma once

#include <optional>
#include <string_view>

#include "packet/magic_packet.h"

namespace packet {

// Reads a MAC in one of the notations users copy from other tools: six groups of one or
// two hex digits apart by colons (00:1a:2b:3c:4d:5e, as ip link and arp print it) or by
// dashes (00-1a-2b-3c-4d-5e), twelve hex digits 001a2b3c4d5e, the dotted form
// 001a.2b3c.4d5e, or 001a2b-3c4d5e as HP and Aruba switches print it. A group is hex digits and
// nothing else: no sign, 0x or white space, unlike the window's ParseMacAddress, so that a
// typo is refused rather than read as another machine. White space may stand around the
// text. nullopt when the text is none of them.
std::optional<MacAddress> ParseMacNotation(std::string_view text);

// One line naming the notations ParseMacNotation accepts, for error messages.
inline constexpr std::string_view kMacNotations =
    "00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, 001a.2b3c.4d5e or 001a2b-3c4d5e";

}  // namespace packet
