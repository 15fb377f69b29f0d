#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform {
class SocketApi;
}

namespace cli {

// A port argument, the one rule of every port option: a number by the port text rule
// (decimal, or hexadecimal as 0x1F or $1F) from 1 to 65535, or the name of a service of
// `protocol` ("udp" or "tcp") in the services database. Port 0 is refused: nothing can be
// sent to it nor connected to it. A text that is none of these gives the message that
// says why.
[[nodiscard]] std::variant<std::uint16_t, std::string> ReadPortArgument(
    const std::string& text, platform::SocketApi& api, const char* protocol = "udp");

}  // namespace cli
