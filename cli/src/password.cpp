#include "cli/password.h"

#include <algorithm>

#include "packet/mac_notation.h"

namespace cli {
namespace {

// Four decimal fields of one to three digits, each up to 255, joined by dots.
std::optional<packet::SecureOnPassword> ReadDotted(std::string_view text) {
  packet::SecureOnPassword password;
  password.size = 4;
  std::size_t pos = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && length < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++length;
    }
    if (length == 0 || value > 255) return std::nullopt;
    password.bytes[field] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return password;
}

}  // namespace

std::optional<packet::SecureOnPassword> ParsePassword(std::string_view text) {
  if (const auto mac = packet::ParseMacNotation(text)) {
    packet::SecureOnPassword password;
    std::copy(mac->begin(), mac->end(), password.bytes.begin());
    password.size = mac->size();
    return password;
  }
  return ReadDotted(text);
}

}  // namespace cli
