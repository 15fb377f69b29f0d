#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "packet/magic_packet.h"

namespace packet {

// EtherType of Wake-on-LAN frames.
inline constexpr std::uint16_t kWakeOnLanEtherType = 0x0842;
// Length of an Ethernet header: destination, source, EtherType.
inline constexpr std::size_t kEthernetHeaderSize = 14;
// Where the EtherType stands in the header.
inline constexpr std::size_t kEtherTypeOffset = 12;
// The EtherTypes of a customer (802.1Q) and a service (802.1ad) VLAN tag, and a tag's
// length: its control field and the EtherType that follows.
inline constexpr std::uint16_t kCustomerVlanTag = 0x8100;
inline constexpr std::uint16_t kServiceVlanTag = 0x88A8;
inline constexpr std::size_t kVlanTagSize = 4;

// Where a received frame's payload starts, and the control field of a VLAN tag that
// stands in its header (one that the kernel left in the frame).
struct EthernetFrameReading {
  std::size_t payload_offset = 0;  // 0 for a frame shorter than a header
  std::optional<std::uint16_t> vlan_control;
};

// A Wake-on-LAN frame: to ff:ff:ff:ff:ff:ff from `source`, EtherType 0x0842, with
// `payload` (the magic packet, with any password) after the header.
[[nodiscard]] std::vector<std::uint8_t> BuildWakeOnLanFrame(const MacAddress& source,
                                                            std::span<const std::uint8_t> payload);

// Reads the header of a received `frame`: past the header, and past one VLAN tag in it.
[[nodiscard]] EthernetFrameReading ReadEthernetFrame(std::span<const std::uint8_t> frame);

}  // namespace packet
