#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform {
class SocketApi;
}

namespace cli {

// A port argument: a number by the port text rule from 0 to 65535, or a service name.
// A text that is neither gives the message that says why.
std::variant<std::uint16_t, std::string> ReadPortArgument(const std::string& text,
                                                          platform::SocketApi& api);

}  // namespace cli
