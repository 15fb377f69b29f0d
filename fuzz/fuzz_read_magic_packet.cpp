// Any datagram: the reader never reads out of bounds; it finds a magic packet exactly when
// a plain byte-by-byte comparison finds one, at the same (first) offset, as the very bytes
// BuildMagicPacket lays out for that MAC; it reads a password only after a packet at offset
// 0 followed by 4 or 6 bytes; a reason it gives is true of the datagram; and building from
// the first six bytes always reads back as those six bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "network/arrival_text.h"
#include "packet/magic_packet.h"

namespace {

using Kind = packet::MagicPacketReading::Kind;

bool IsMagicPacketAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at + packet::kMagicPacketSize > size) return false;
  packet::MacAddress mac;
  std::memcpy(mac.data(), data + at + 6, mac.size());
  packet::MagicPacket magic;
  packet::BuildMagicPacket(mac, magic);
  return std::memcmp(data + at, magic.data(), magic.size()) == 0;
}

std::optional<std::size_t> FirstMagicPacket(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + packet::kMagicPacketSize <= size; ++at) {
    if (IsMagicPacketAt(data, size, at)) return at;
  }
  return std::nullopt;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reading = packet::ReadMagicPacket({data, size});
  Check(!network::DescribeMagicPacket(reading).empty());
  const std::optional<std::size_t> first = FirstMagicPacket(data, size);
  Check((reading.kind == Kind::kMagicPacket) == first.has_value());
  switch (reading.kind) {
    case Kind::kMagicPacket: {
      Check(reading.offset == *first);
      packet::MagicPacket magic;
      packet::BuildMagicPacket(reading.mac, magic);
      Check(std::memcmp(data + reading.offset, magic.data(), magic.size()) == 0);
      const std::size_t trailing = size - magic.size();
      const bool password = reading.offset == 0 && (trailing == 4 || trailing == 6);
      Check(reading.password_size == (password ? trailing : 0));
      Check(std::memcmp(data + magic.size(), reading.password.data(), reading.password_size) == 0);
      break;
    }
    case Kind::kWrongLength:
      Check(size < packet::kMagicPacketSize && reading.length == size);
      break;
    case Kind::kNoSyncStream:
      Check(size >= packet::kMagicPacketSize);
      break;
    case Kind::kCopyDiffers: {
      Check(reading.offset + packet::kMagicPacketSize <= size);
      const std::uint8_t* at = data + reading.offset;
      for (std::size_t i = 0; i < 6; ++i) Check(at[i] == 0xFF);
      Check(reading.differing_copy >= 2 && reading.differing_copy <= 16);
      const std::size_t differing = static_cast<std::size_t>(reading.differing_copy);
      for (std::size_t copy = 2; copy < differing; ++copy) {
        Check(std::memcmp(at + 6 * copy, at + 6, 6) == 0);
      }
      Check(std::memcmp(at + 6 * differing, at + 6, 6) != 0);
      break;
    }
  }
  if (size >= 6) {
    packet::MacAddress mac;
    std::memcpy(mac.data(), data, mac.size());
    packet::MagicPacket magic;
    packet::BuildMagicPacket(mac, magic);
    const auto back = packet::ReadMagicPacket(magic);
    Check(back.kind == Kind::kMagicPacket && back.mac == mac && back.offset == 0);
  }
  return 0;
}
