#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace packet {

// Bytes of a MAC address.
inline constexpr std::size_t kMacAddressSize = 6;
// The magic packet opens with this many 0xFF bytes (the sync stream) ...
inline constexpr std::size_t kSyncStreamSize = 6;
// ... followed by this many copies of the MAC.
inline constexpr std::size_t kMacCopies = 16;

// Length of a Wake-on-LAN magic packet: 6 + 16 * 6 = 102.
inline constexpr std::size_t kMagicPacketSize = kSyncStreamSize + kMacCopies * kMacAddressSize;

// Six bytes of a MAC address; byte 0 comes from the leftmost field of the text.
using MacAddress = std::array<std::uint8_t, kMacAddressSize>;

// The wire image of one magic packet, owned by whoever sends it.
using MagicPacket = std::array<std::uint8_t, kMagicPacketSize>;

// Outcome of reading a MAC text: the count of converted fields as a formatted-input
// conversion reports it (-1 at end of input before any field, else 0 to 6), and the six
// bytes, which are meaningful only when all six fields converted.
struct MacParseResult {
  int converted = 0;
  MacAddress mac{};
  // Where the conversion stopped reading: past the sixth field when all converted.
  std::size_t end = 0;

  bool ok() const { return converted == static_cast<int>(kMacAddressSize); }
};

// Reads a MAC text under the "%02x-%02x-%02x-%02x-%02x-%02x" conversion rule.
// Written by hand so that no C library's scanf dialect or locale can change the result.
MacParseResult ParseMacAddress(std::string_view text);

// Lays out the magic packet for `mac` into `out`; cannot fail.
void BuildMagicPacket(const MacAddress& mac, MagicPacket& out);

// A SecureOn password, sent after the sixteen copies: 6 bytes, 4 bytes, or none.
inline constexpr std::size_t kLongPasswordSize = 6;
inline constexpr std::size_t kShortPasswordSize = 4;
struct SecureOnPassword {
  std::array<std::uint8_t, kLongPasswordSize> bytes{};
  std::size_t size = 0;
};

// Room for a magic packet with the longest password (108 bytes).
inline constexpr std::size_t kMaxMagicPacketSize = kMagicPacketSize + kLongPasswordSize;
using MagicPacketBuffer = std::array<std::uint8_t, kMaxMagicPacketSize>;

// Lays out the magic packet for `mac` followed by `password`; returns its length: 102,
// or 106 or 108 with a password.
std::size_t BuildMagicPacket(const MacAddress& mac, const SecureOnPassword& password,
                             MagicPacketBuffer& out);

// What a received datagram is: a magic packet for some MAC (with the SecureOn password
// that may follow the sixteen copies), or the first reason it is not one.
struct MagicPacketReading {
  enum class Kind { kMagicPacket, kWrongLength, kNoSyncStream, kCopyDiffers };
  Kind kind = Kind::kWrongLength;
  MacAddress mac{};
  // 0, 4 or 6 bytes of password; only for a magic packet at offset 0.
  std::size_t password_size = 0;
  std::array<std::uint8_t, kLongPasswordSize> password{};
  // For kMagicPacket: where its sync stream starts. For kCopyDiffers: where the first sync
  // stream with room for sixteen copies after it starts.
  std::size_t offset = 0;
  // For kCopyDiffers: the first copy, counted from 1, that differs from copy 1.
  int differing_copy = 0;
  // For kWrongLength: the datagram's length.
  std::size_t length = 0;
};

// The inverse of BuildMagicPacket, wherever the packet stands in the datagram: the first
// offset at which one starts wins. A password is read only for a magic packet at offset 0
// followed by exactly 4 or 6 bytes, as a datagram of 106 or 108 bytes carries it.
[[nodiscard]] MagicPacketReading ReadMagicPacket(std::span<const std::uint8_t> datagram);

// "00-1A-2B-3C-4D-5E": upper case, dash-separated, as the window's field takes it.
[[nodiscard]] std::string FormatMacText(std::span<const std::uint8_t> bytes);

// A SecureOn password as magicpacket-send --password takes it back: four bytes as a dotted
// IPv4 address ("192.168.1.1"), six as a MAC ("01-02-03-04-05-06").
[[nodiscard]] std::string FormatPasswordText(std::span<const std::uint8_t> bytes);

}  // namespace packet
