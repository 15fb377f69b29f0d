#include "packet/magic_packet.h"

#include <algorithm>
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
