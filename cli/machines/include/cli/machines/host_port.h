#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

// A destination as written in --host and in lists of machines: a host name or address,
// perhaps with a port. IPv6 addresses carry their own colons, so a port after one is
// written "[ADDR]:PORT".
struct HostPort {
  std::string host;                 // without brackets
  std::optional<std::string> port;  // the text after the colon, not yet checked
};

// Splits "[ADDR]:PORT", "[ADDR]", "HOST:PORT" and "HOST"; a text with two colons or more
// and no brackets is an IPv6 address without a port. Why it cannot be split: a bracket
// left open, text after "]" that is not ":PORT", empty brackets or an empty port.
[[nodiscard]] std::variant<HostPort, std::string> SplitHostPort(std::string_view text);

}  // namespace cli
