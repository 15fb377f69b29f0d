#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace cli {

// A whole option value as a decimal number of type `Number` ("12"); nullopt for an empty
// text, a sign where `Number` takes none, anything after the digits, or a value out of
// range.
template <typename Number>
[[nodiscard]] std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The longest --timeout: beyond it a deadline would no longer fit the clock's range.
inline constexpr double kMaxTimeoutSeconds = 1e9;

// A --timeout of the programs that listen: seconds above 0, fractions allowed, up to
// kMaxTimeoutSeconds.
[[nodiscard]] inline platform::Result<double> ParseTimeoutSeconds(const std::string& value) {
  const auto seconds = ParseNumber<double>(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
    return platform::Fail("'" + value + "' is not a number of seconds above 0");
  }
  if (*seconds > kMaxTimeoutSeconds) {
    return platform::Fail("'" + value + "' is more than the longest timeout, 1000000000 seconds");
  }
  return *seconds;
}

}  // namespace cli
