// Any datagram: the reader never reads out of bounds, a datagram it takes for a magic
// packet is exactly what BuildMagicPacket lays out for that MAC (plus the password), and
// building from the first six bytes always reads back as those six bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packet/magic_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reading = packet::ReadMagicPacket(data, size);
  if (packet::DescribeMagicPacket(reading).empty()) std::abort();
  if (reading.kind == packet::MagicPacketReading::Kind::kMagicPacket) {
    packet::MagicPacket magic;
    packet::BuildMagicPacket(reading.mac, magic);
    if (size != magic.size() + reading.password_size) std::abort();
    if (std::memcmp(data, magic.data(), magic.size()) != 0) std::abort();
    if (std::memcmp(data + magic.size(), reading.password.data(), reading.password_size) != 0) {
      std::abort();
    }
  }
  if (size >= 6) {
    packet::MacAddress mac;
    std::memcpy(mac.data(), data, mac.size());
    packet::MagicPacket magic;
    packet::BuildMagicPacket(mac, magic);
    const auto back = packet::ReadMagicPacket(magic.data(), magic.size());
    if (back.kind != packet::MagicPacketReading::Kind::kMagicPacket || back.mac != mac)
      std::abort();
  }
  return 0;
}
