#include "packet/ethernet_frame.h"

#include <algorithm>

namespace packet {

std::vector<std::uint8_t> BuildWakeOnLanFrame(const MacAddress& source,
                                              std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame(kEthernetHeaderSize + payload.size());
  std::fill_n(frame.begin(), 6, std::uint8_t{0xFF});
  std::copy(source.begin(), source.end(), frame.begin() + 6);
  frame[12] = static_cast<std::uint8_t>(kWakeOnLanEtherType >> 8);
  frame[13] = static_cast<std::uint8_t>(kWakeOnLanEtherType & 0xFF);
  std::copy(payload.begin(), payload.end(), frame.begin() + kEthernetHeaderSize);
  return frame;
}

namespace {

std::uint16_t ReadField(std::span<const std::uint8_t> frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

}  // namespace

EthernetFrameReading ReadEthernetFrame(std::span<const std::uint8_t> frame) {
  EthernetFrameReading reading;
  if (frame.size() < kEthernetHeaderSize) return reading;
  reading.payload_offset = kEthernetHeaderSize;
  const std::uint16_t type = ReadField(frame, kEtherTypeOffset);
  if ((type == kCustomerVlanTag || type == kServiceVlanTag) &&
      frame.size() >= kEthernetHeaderSize + kVlanTagSize) {
    reading.vlan_control = ReadField(frame, kEthernetHeaderSize);
    reading.payload_offset += kVlanTagSize;
  }
  return reading;
}

}  // namespace packet
