#include "password.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

namespace cli {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Twelve hex digits, with `separator` at each of `at` (a text of the right length).
std::optional<packet::SecureOnPassword> ReadHex(std::string_view text,
                                                std::initializer_list<std::size_t> at,
                                                char separator) {
  packet::SecureOnPassword password;
  password.size = 6;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::find(at.begin(), at.end(), i) != at.end()) {
      if (text[i] != separator) return std::nullopt;
      continue;
    }
    const int value = HexValue(text[i]);
    if (value < 0) return std::nullopt;
    password.bytes[digits / 2] = static_cast<std::uint8_t>(password.bytes[digits / 2] << 4 | value);
    ++digits;
  }
  return password;
}

std::optional<packet::SecureOnPassword> ReadDotted(std::string_view text) {
  packet::SecureOnPassword password;
  password.size = 4;
  std::size_t field = 0;
  std::size_t pos = 0;
  for (; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && length < 3) {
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
  std::optional<packet::SecureOnPassword> password;
  if (text.size() == 17) {
    password = ReadHex(text, {2, 5, 8, 11, 14}, ':');
    if (!password) password = ReadHex(text, {2, 5, 8, 11, 14}, '-');
  } else if (text.size() == 14) {
    password = ReadHex(text, {4, 9}, '.');
  } else if (text.size() == 12) {
    password = ReadHex(text, {}, 0);
  }
  // "192.168.1.70" has twelve characters too, but is no run of hex digits.
  return password ? password : ReadDotted(text);
}

}  // namespace cli
