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

namespace {

// Copies 2 to 16 of the MAC, which must each repeat copy 1.
constexpr std::size_t kRepeatedCopyBytes = (kMacCopies - 1) * kMacAddressSize;

// The first place at or after `from` where six bytes 0xFF stand with room for the sixteen
// copies after them; `length` when there is none.
std::size_t NextSyncStream(const std::uint8_t* data, std::size_t length, std::size_t from) {
  if (length < kMagicPacketSize) return length;
  const std::size_t last = length - kMagicPacketSize;
  while (from <= last) {
    const void* found = std::memchr(data + from, 0xFF, last + 1 - from);
    if (found == nullptr) return length;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    std::size_t run = 1;
    while (run < kSyncStreamSize && data[from + run] == 0xFF) ++run;
    if (run == kSyncStreamSize) return from;
    // No sync stream starts inside this short run or at the byte that ends it.
    from += run + 1;
  }
  return length;
}

// Where the first magic packet in the datagram starts. Copies 2 to 16 repeat copy 1, so
// after a sync stream the 90 bytes from copy 2 on equal the 90 bytes six before them: one
// comparison of the copies with themselves, shifted by one copy, checks them all.
std::optional<std::size_t> FindMagicPacket(const std::uint8_t* data, std::size_t length) {
  for (std::size_t start = NextSyncStream(data, length, 0); start < length;
       start = NextSyncStream(data, length, start + 1)) {
    const std::uint8_t* copies = data + start + kSyncStreamSize;
    if (std::memcmp(copies + kMacAddressSize, copies, kRepeatedCopyBytes) == 0) return start;
  }
  return std::nullopt;
}

// Why a datagram of at least one packet's length holds none: the first sync stream with
// room for the copies after it, and its first copy that differs from copy 1.
MagicPacketReading ExplainNoMagicPacket(const std::uint8_t* data, std::size_t length) {
  MagicPacketReading reading;
  reading.length = length;
  reading.kind = MagicPacketReading::Kind::kNoSyncStream;
  const std::size_t start = NextSyncStream(data, length, 0);
  if (start == length) return reading;
  const std::uint8_t* copies = data + start + kSyncStreamSize;
  // FindMagicPacket found none here, so one of the copies differs.
  std::size_t copy = 1;
  while (copy * kMacAddressSize < kRepeatedCopyBytes &&
         std::memcmp(copies + copy * kMacAddressSize, copies, kMacAddressSize) == 0) {
    ++copy;
  }
  reading.kind = MagicPacketReading::Kind::kCopyDiffers;
  reading.offset = start;
  std::memcpy(reading.mac.data(), copies, kMacAddressSize);
  reading.differing_copy = static_cast<int>(copy) + 1;
  return reading;
}

}  // namespace

MagicPacketReading ReadMagicPacket(std::span<const std::uint8_t> datagram) {
  const std::uint8_t* data = datagram.data();
  const std::size_t length = datagram.size();
  const std::optional<std::size_t> start = FindMagicPacket(data, length);
  if (!start) {
    if (length >= kMagicPacketSize) return ExplainNoMagicPacket(data, length);
    MagicPacketReading reading;
    reading.length = length;
    reading.kind = MagicPacketReading::Kind::kWrongLength;
    return reading;
  }
  MagicPacketReading reading;
  reading.length = length;
  reading.kind = MagicPacketReading::Kind::kMagicPacket;
  reading.offset = *start;
  std::memcpy(reading.mac.data(), data + *start + kSyncStreamSize, kMacAddressSize);
  const std::size_t trailing = length - kMagicPacketSize;
  if (*start == 0 && (trailing == kShortPasswordSize || trailing == kLongPasswordSize)) {
    reading.password_size = trailing;
    std::memcpy(reading.password.data(), data + kMagicPacketSize, trailing);
  }
  return reading;
}

std::string FormatMacText(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size();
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

std::string FormatPasswordText(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size();
  if (count != kShortPasswordSize) return FormatMacText(bytes);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

}  // namespace packet
