#pragma once

#include <optional>
#include <string_view>

#include "packet/magic_packet.h"

namespace packet {

// Reads a MAC in one of the notations users copy from other tools: the colon form
// 00:1a:2b:3c:4d:5e (one or two digits a group, as ip link and arp print it), the dash
// form read by ParseMacAddress's rule, twelve hex digits 001a2b3c4d5e, or the dotted
// form 001a.2b3c.4d5e. White space may stand around the text and nothing else may follow
// the sixth group. nullopt when the text is none of them.
std::optional<MacAddress> ParseMacNotation(std::string_view text);

// One line naming the notations ParseMacNotation accepts, for error messages.
inline constexpr std::string_view kMacNotations =
    "00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e or 001a.2b3c.4d5e";

}  // namespace packet
