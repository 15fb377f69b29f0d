#include "packet/magic_packet.h"

#include <cstring>

namespace packet {
namespace {

constexpr int kEnd = -1;

// Only these six ASCII characters count as white space; never a byte above 0x7F,
// whatever the locale or the signedness of char.
bool IsFormatSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

MacParseResult ParseMacAddress(std::string_view text) {
  MacParseResult result;
  std::size_t pos = 0;
  const auto at = [&text](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : kEnd;
  };

  int count = 0;
  for (std::size_t field = 0; field < 6; ++field) {
    if (field > 0) {
      if (at(pos) != '-') break;
      ++pos;
    }
    while (IsFormatSpace(at(pos))) ++pos;

    int width = 2;
    bool negative = false;
    bool took_digit = false;
    std::int32_t value = 0;
    if (at(pos) == '+' || at(pos) == '-') {
      negative = at(pos) == '-';
      ++pos;
      --width;
    }
    if (width > 0 && at(pos) == '0') {
      took_digit = true;
      ++pos;
      --width;
      if (width > 0 && (at(pos) == 'x' || at(pos) == 'X')) {
        ++pos;
        --width;
      }
    }
    while (width > 0 && HexDigitValue(at(pos)) >= 0) {
      value = value * 16 + HexDigitValue(at(pos));
      took_digit = true;
      ++pos;
      --width;
    }
    if (!took_digit) {
      result.converted = (count == 0 && at(pos) == kEnd) ? -1 : count;
      return result;
    }
    if (negative) value = -value;
    result.mac[field] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
    ++count;
  }
  result.converted = count;
  return result;
}

void BuildMagicPacket(const MacAddress& mac, MagicPacket& out) {
  std::memset(out.data(), 0xFF, 6);
  for (std::size_t copy = 0; copy < 16; ++copy) {
    std::memcpy(out.data() + 6 + copy * mac.size(), mac.data(), mac.size());
  }
}

}  // namespace packet
