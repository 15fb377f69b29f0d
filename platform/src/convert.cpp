#include "platform/convert.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/exceptions.h"

namespace platform {
namespace {

[[noreturn]] void ThrowNotAnInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' は整数ではありません");
}

// The number part of a text once the blanks and the sign are read.
struct Number {
  bool negative = false;
  bool hex = false;
  std::size_t digits_at = 0;
};

// Leading spaces, one optional sign, then the radix prefix: '$', 'x', 'X', "0x" or "0X"
// make the digits hexadecimal.
Number ReadSignAndPrefix(std::string_view text) {
  Number number;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    number.negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view rest = text.substr(pos);
  number.digits_at = pos;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    number.hex = true;
    number.digits_at = pos + 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    number.hex = true;
    number.digits_at = pos + 2;
  }
  return number;
}

// The value of one digit in base 16 or 10, or -1; ASCII only, whatever the locale.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (hex && lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The digits up to the end of the text; nullopt for any other character or a value
// beyond 32 bits. Accumulates in 64 bits and stops as soon as the value leaves the
// 32-bit range, so that any number of leading zeros is fine and no overflow can happen.
std::optional<std::uint64_t> ReadMagnitude(std::string_view digits, bool hex) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const int digit = DigitValue(c, hex);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16u : 10u) + static_cast<std::uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }
  return magnitude;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  const std::optional<std::int32_t> value = ReadInteger(text);
  if (!value) ThrowNotAnInteger(text);
  return *value;
}

std::optional<std::int32_t> ReadInteger(std::string_view text) {
  const Number number = ReadSignAndPrefix(text);
  const std::optional<std::uint64_t> magnitude =
      ReadMagnitude(text.substr(std::min(number.digits_at, text.size())), number.hex);
  if (!magnitude) return std::nullopt;

  if (number.hex) {
    // Hexadecimal is a 32-bit two's complement pattern; '-' negates it modulo 2^32.
    std::uint32_t bits = static_cast<std::uint32_t>(*magnitude);
    if (number.negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (number.negative) {
    if (*magnitude > 0x80000000ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
  }
  if (*magnitude > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(*magnitude);
}

}  // namespace platform
