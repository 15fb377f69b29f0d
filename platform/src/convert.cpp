#include "platform/convert.h"

#include <string>

#include "platform/exceptions.h"

namespace platform {
namespace {

[[noreturn]] void ThrowNotAnInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' は整数ではありません");
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  const std::string_view rest = text.substr(pos);
  bool hex = false;
  std::size_t digits_at = pos;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    hex = true;
    digits_at = pos + 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hex = true;
    digits_at = pos + 2;
  }
  if (digits_at >= text.size()) ThrowNotAnInteger(text);

  // Accumulate in 64 bits and stop as soon as the value leaves the 32-bit range, so that
  // any number of leading zeros is fine and no overflow can happen.
  std::uint64_t magnitude = 0;
  for (std::size_t i = digits_at; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) ThrowNotAnInteger(text);
    magnitude = magnitude * (hex ? 16u : 10u) + static_cast<std::uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) ThrowNotAnInteger(text);
  }

  if (hex) {
    // Hexadecimal is a 32-bit two's complement pattern; '-' negates it modulo 2^32.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (negative) {
    if (magnitude > 0x80000000ull) ThrowNotAnInteger(text);
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 0x7FFFFFFFull) ThrowNotAnInteger(text);
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace platform
