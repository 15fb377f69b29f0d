#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "packet/magic_packet.h"

namespace cli {

// Reads a SecureOn password: six bytes in any notation that a MAC may be written in
// (packet::ParseMacNotation), or four bytes written as a dotted IPv4 address
// (192.168.1.7); nullopt for any other text.
[[nodiscard]] std::optional<packet::SecureOnPassword> ParsePassword(std::string_view text);

// Reads a SecureOn password from the first line of the file at `path`, or of `input` when
// `path` is "-". The reason when the file cannot be read or its line is no password; the
// reason never quotes the line, which is a secret.
[[nodiscard]] std::variant<packet::SecureOnPassword, std::string> ReadPasswordFile(
    const std::string& path, std::FILE* input);

}  // namespace cli
