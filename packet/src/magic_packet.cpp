#include "packet/magic_packet.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "packet/hex_digit.h"

namespace packet {
namespace {

constexpr int kEnd = -1;

// Only these six ASCII characters count as white space; never a byte above 0x7F,
// whatever the locale or the signedness of char.
bool IsFormatSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One cursor over the MAC text; the end of the text reads as kEnd, which matches nothing.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  int Peek() const { return pos < text.size() ? static_cast<unsigned char>(text[pos]) : kEnd; }
};

// One "%02x" conversion: white space, then at most two characters of sign, "0x" prefix
// and hexadecimal digits. nullopt when it took no digit (the conversion stops there).
std::optional<std::int32_t> ReadField(Cursor& in) {
  while (IsFormatSpace(in.Peek())) ++in.pos;
  int width = 2;
  bool negative = false;
  bool took_digit = false;
  std::int32_t value = 0;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    ++in.pos;
    --width;
  }
  if (width > 0 && in.Peek() == '0') {
    took_digit = true;
    ++in.pos;
    --width;
    if (width > 0 && (in.Peek() == 'x' || in.Peek() == 'X')) {
      ++in.pos;
      --width;
    }
  }
  while (width > 0 && HexDigitValue(in.Peek()) >= 0) {
    value = value * 16 + HexDigitValue(in.Peek());
    took_digit = true;
    ++in.pos;
    --width;
  }
  if (!took_digit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

MacParseResult ParseMacAddress(std::string_view text) {
  MacParseResult result;
  Cursor in{text};
  int count = 0;
  for (std::size_t field = 0; field < result.mac.size(); ++field) {
    if (field > 0) {
      if (in.Peek() != '-') break;
      ++in.pos;
    }
    const std::optional<std::int32_t> value = ReadField(in);
    if (!value) {
      result.converted = (count == 0 && in.Peek() == kEnd) ? -1 : count;
      result.end = in.pos;
      return result;
    }
    result.mac[field] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFFu);
    ++count;
  }
  result.converted = count;
  result.end = in.pos;
  return result;
}

void BuildMagicPacket(const MacAddress& mac, MagicPacket& out) {
  std::memset(out.data(), 0xFF, kSyncStreamSize);
  for (std::size_t copy = 0; copy < kMacCopies; ++copy) {
    std::memcpy(out.data() + kSyncStreamSize + copy * mac.size(), mac.data(), mac.size());
  }
}

std::size_t BuildMagicPacket(const MacAddress& mac, const SecureOnPassword& password,
                             MagicPacketBuffer& out) {
  MagicPacket magic;
  BuildMagicPacket(mac, magic);
  std::memcpy(out.data(), magic.data(), magic.size());
  const std::size_t extra = std::min(password.size, password.bytes.size());
  std::memcpy(out.data() + kMagicPacketSize, password.bytes.data(), extra);
  return kMagicPacketSize + extra;
}

MagicPacketReading ReadMagicPacket(const std::uint8_t* data, std::size_t length) {
  MagicPacketReading reading;
  reading.length = length;
  const std::size_t password_size = length - kMagicPacketSize;
  if (length < kMagicPacketSize ||
      (password_size != 0 && password_size != 4 && password_size != 6)) {
    reading.kind = MagicPacketReading::Kind::kWrongLength;
    return reading;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (data[i] != 0xFF) {
      reading.kind = MagicPacketReading::Kind::kNoSyncStream;
      return reading;
    }
  }
  std::memcpy(reading.mac.data(), data + 6, reading.mac.size());
  for (std::size_t copy = 1; copy < 16; ++copy) {
    if (std::memcmp(data + 6 + copy * 6, reading.mac.data(), reading.mac.size()) != 0) {
      reading.kind = MagicPacketReading::Kind::kCopyDiffers;
      reading.differing_copy = static_cast<int>(copy) + 1;
      return reading;
    }
  }
  reading.kind = MagicPacketReading::Kind::kMagicPacket;
  reading.password_size = password_size;
  std::memcpy(reading.password.data(), data + kMagicPacketSize, password_size);
  return reading;
}

std::string FormatMacText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string DescribeMagicPacket(const MagicPacketReading& reading) {
  using Kind = MagicPacketReading::Kind;
  switch (reading.kind) {
    case Kind::kMagicPacket: {
      std::string line =
          "magic packet for " + FormatMacText(reading.mac.data(), reading.mac.size());
      if (reading.password_size > 0) {
        line += " with SecureOn password " +
                FormatMacText(reading.password.data(), reading.password_size);
      }
      return line;
    }
    case Kind::kWrongLength:
      return "not a magic packet: wrong length " + std::to_string(reading.length) +
             " (a magic packet has 102 bytes, or 106 or 108 with a password)";
    case Kind::kNoSyncStream:
      return "not a magic packet: no sync stream of six 0xFF bytes";
    case Kind::kCopyDiffers:
      return "not a magic packet: copy " + std::to_string(reading.differing_copy) +
             " of the MAC differs from the first";
  }
  return {};
}

}  // namespace packet
