#include "packet/mac_notation.h"

#include <cstdint>

#include "packet/hex_digit.h"

namespace packet {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsHex(char c) { return HexDigitValue(static_cast<unsigned char>(c)) >= 0; }

// Reads `count` digits from the front of `text` into `value`, moving past them.
bool TakeHexDigits(std::string_view& text, std::size_t count, unsigned& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsHex(text[i])) return false;
    value = value * 16 + static_cast<unsigned>(HexDigitValue(static_cast<unsigned char>(text[i])));
  }
  text.remove_prefix(count);
  return true;
}

// 00:1a:2b:3c:4d:5e or 00-1a-2b-3c-4d-5e: six groups of one or two digits, each apart
// from the next by `separator`.
std::optional<MacAddress> ReadGroups(std::string_view text, char separator) {
  MacAddress mac{};
  for (std::size_t group = 0; group < mac.size(); ++group) {
    if (group > 0) {
      if (text.empty() || text.front() != separator) return std::nullopt;
      text.remove_prefix(1);
    }
    const std::size_t digits = text.size() >= 2 && IsHex(text[0]) && IsHex(text[1]) ? 2 : 1;
    unsigned value = 0;
    if (!TakeHexDigits(text, digits, value)) return std::nullopt;
    mac[group] = static_cast<std::uint8_t>(value);
  }
  if (!text.empty()) return std::nullopt;
  return mac;
}

// Twelve digits, with `separator` after every `bytes_apart` bytes: 001a2b3c4d5e (none),
// 001a.2b3c.4d5e (a dot every two bytes) or 001a2b-3c4d5e (a dash after three).
std::optional<MacAddress> ReadDigitRun(std::string_view text, char separator = '\0',
                                       std::size_t bytes_apart = 6) {
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0 && i % bytes_apart == 0) {
      if (text.empty() || text.front() != separator) return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    if (!TakeHexDigits(text, 2, value)) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(value);
  }
  if (!text.empty()) return std::nullopt;
  return mac;
}

}  // namespace

std::optional<MacAddress> ParseMacNotation(std::string_view text) {
  const std::string_view trimmed = Trimmed(text);
  if (auto mac = ReadGroups(trimmed, ':')) return mac;
  if (auto mac = ReadGroups(trimmed, '-')) return mac;
  if (auto mac = ReadDigitRun(trimmed)) return mac;
  if (auto mac = ReadDigitRun(trimmed, '.', 2)) return mac;
  return ReadDigitRun(trimmed, '-', 3);
}

}  // namespace packet
