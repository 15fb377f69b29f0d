#include "packet/ethernet_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

TEST(WakeOnLanFrameTest, BroadcastFromTheSourceWithTheEtherTypeThenThePayload) {
  const packet::MacAddress source{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  const std::vector<std::uint8_t> payload{0xAA, 0xBB, 0xCC};
  const std::vector<std::uint8_t> expected{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00,
                                           0x00, 0x00, 0x01, 0x08, 0x42, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(packet::BuildWakeOnLanFrame(source, payload), expected);
}

struct FrameCase {
  std::string name;
  std::vector<std::uint8_t> frame;
  std::size_t payload_offset;
  std::optional<std::uint16_t> vlan_control;
};

// A header to ff:ff:ff:ff:ff:ff from 02:00:00:00:00:01 with `type`, then `rest`.
std::vector<std::uint8_t> Frame(std::uint16_t type, std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> frame{0xFF,
                                  0xFF,
                                  0xFF,
                                  0xFF,
                                  0xFF,
                                  0xFF,
                                  0x02,
                                  0,
                                  0,
                                  0,
                                  0,
                                  1,
                                  static_cast<std::uint8_t>(type >> 8),
                                  static_cast<std::uint8_t>(type & 0xFF)};
  frame.insert(frame.end(), rest.begin(), rest.end());
  return frame;
}

class EthernetFrameReadTest : public testing::TestWithParam<FrameCase> {};

TEST_P(EthernetFrameReadTest, PayloadStartsPastTheHeaderAndItsTag) {
  const FrameCase& c = GetParam();
  const packet::EthernetFrameReading reading = packet::ReadEthernetFrame(c.frame);
  EXPECT_EQ(reading.payload_offset, c.payload_offset);
  EXPECT_EQ(reading.vlan_control, c.vlan_control);
}

const FrameCase kFrames[] = {
    {"ShorterThanAHeaderIsLeftWhole", {0xFF, 0xFF, 0xFF}, 0, std::nullopt},
    {"UntaggedPayloadFollowsTheHeader", Frame(0x0842, {0xFF}), 14, std::nullopt},
    {"CustomerTagIsSkippedAndRead", Frame(0x8100, {0x20, 0x07, 0x08, 0x42, 0xFF}), 18, 0x2007},
    {"ServiceTagIsSkippedAndRead", Frame(0x88A8, {0x00, 0x64, 0x08, 0x42}), 18, 0x0064},
    {"TagCutShortIsNoTag", Frame(0x8100, {0x00, 0x05}), 14, std::nullopt},
    {"OtherEtherTypeIsNoTag", Frame(0x0800, {0x81, 0x00, 0x00, 0x05}), 14, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Frames, EthernetFrameReadTest, testing::ValuesIn(kFrames),
                         testing_support::CaseName());

}  // namespace
