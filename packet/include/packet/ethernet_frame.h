#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "packet/magic_packet.h"

namespace packet {

// EtherType of Wake-on-LAN frames.
inline constexpr std::uint16_t kWakeOnLanEtherType = 0x0842;
// Length of an Ethernet header: destination, source, EtherType.
inline constexpr std::size_t kEthernetHeaderSize = 14;

// A Wake-on-LAN frame: to ff:ff:ff:ff:ff:ff from `source`, EtherType 0x0842, with
// `payload` (the magic packet, with any password) after the header.
std::vector<std::uint8_t> BuildWakeOnLanFrame(const MacAddress& source,
                                              std::span<const std::uint8_t> payload);

}  // namespace packet
