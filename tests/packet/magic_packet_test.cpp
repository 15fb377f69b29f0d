#include "packet/magic_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "cli/machines/password_file.h"
#include "network/arrival_text.h"

namespace {

using packet::MacAddress;

struct ParseCase {
  const char* name;
  std::string text;
  int converted;
  MacAddress mac;  // checked only when all six fields converted
};

using testing_support::PrintTo;

class ParseMacAddressTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMacAddressTest, ConvertsLikeTheFormattedInputRule) {
  const ParseCase& c = GetParam();
  const packet::MacParseResult result = packet::ParseMacAddress(c.text);
  EXPECT_EQ(result.converted, c.converted);
  EXPECT_EQ(result.ok(), c.converted == 6);
  if (c.converted == 6) {
    EXPECT_EQ(result.mac, c.mac);
  }
}

const ParseCase kParseCases[] = {
    {"MixedCaseDigits", "00-1a-2B-3c-4D-5e", 6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
    {"LettersBothCases", "ab-cd-ef-AB-CD-EF", 6, {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
    {"FieldInitialTextTakesDashAsSign", "  -  -  -  -  -  ", 0, {}},
    {"EmptyTextIsEndOfInput", "", -1, {}},
    {"BlanksAloneAreEndOfInput", "   ", -1, {}},
    {"BlankBeforeEachField", " 1- 2- 3- 4- 5- 6", 6, {1, 2, 3, 4, 5, 6}},
    {"BlankBeforeSeparatorStops", "1 -2 -3 -4 -5 -6 ", 1, {}},
    {"TrailingBlankIgnored", "01-02-03-04-05-6 ", 6, {1, 2, 3, 4, 5, 6}},
    {"SingleDigitFields", "1-2-3-4-5-6", 6, {1, 2, 3, 4, 5, 6}},
    {"HexPrefixAloneIsZero", "0x-0x-0x-0x-0x-0X", 6, {0, 0, 0, 0, 0, 0}},
    {"HexPrefixUsesTheWidth", "0x1-02-03-04-05-06", 1, {}},
    {"SeventhFieldIgnored", "00-11-22-33-44-55-66", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"ThirdDigitIgnored", "00-11-22-33-44-556", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"FiveFields", "00-11-22-33-44", 5, {}},
    {"BlankSixthField", "00-11-22-33-44-  ", 5, {}},
    {"BlankBeforeFirstSeparator", "00 -11-22-33-44-55", 1, {}},
    {"BlankAfterSeparatorSkipped", "00- 11-22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"BlankPairReadsDashAsSign", "00-  -22-33-44-55", 2, {}},
    {"ColonSeparators", "00:11:22:33:44:55", 1, {}},
    {"NoSeparators", "a0b1c2d3e4f5", 1, {}},
    {"NonHexSecondDigit", "0G-11-22-33-44-55", 1, {}},
    {"NonHexFirstDigit", "G0-11-22-33-44-55", 0, {}},
    {"MinusOneIsFF", "-1-00-00-00-00-00", 6, {0xFF, 0, 0, 0, 0, 0}},
    {"PlusSign", "+f-00-00-00-00-00", 6, {0x0F, 0, 0, 0, 0, 0}},
    {"SignThenZeroUsesUpTheWidthBeforeX", "-0x-00-00-00-00-00", 1, {}},
    {"PlusSignThenZeroLeavesCapitalX", "+0X-1-2-3-4-5", 1, {}},
    {"MinusFIsF1", "-f-00-00-00-00-00", 6, {0xF1, 0, 0, 0, 0, 0}},
    {"TabBeforeField", "\t00-11-22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"LineFeedBeforeField", "00-\n11-22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"VerticalTabBeforeField", "00-11-\v22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"FormFeedBeforeField", "00-11-22-\f33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"CarriageReturnBeforeField", "00-11-22-33-\r44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"NoBreakSpaceIsNotWhiteSpace",
     "\xA0"
     "00-11-22-33-44-55",
     0,
     {}},
    {"NextLineByteIsNotWhiteSpace",
     "\x85"
     "00-11-22-33-44-55",
     0,
     {}},
    {"UnicodeNoBreakSpaceIsNotWhiteSpace",
     "\xC2\xA0"
     "00-11-22-33-44-55",
     0,
     {}},
    {"HighByteIsNotADigit", "0\xB9-11-22-33-44-55", 1, {}},
    {"FullWidthDigitIsNotADigit",
     "\xEF\xBC\x91"
     "0-11-22-33-44-55",
     0,
     {}},
    {"HighByteIsNotASeparator",
     "00\xAD"
     "11-22-33-44-55",
     1,
     {}},
    {"NulEndsNothingButMatchesNothing", std::string("00\0-11", 6), 1, {}},
    {"SignAloneAtEnd", "-", -1, {}},
    {"SeparatorAtEnd", "00-", 1, {}},
    {"GroupAddressAccepted", "01-00-5e-00-00-fb", 6, {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}},
    {"BroadcastAddressAccepted", "FF-FF-FF-FF-FF-FF", 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"BlankFirstPlaceDigitSecond", " 1-22-33-44-55-66", 6, {0x01, 0x22, 0x33, 0x44, 0x55, 0x66}},
    {"BlankSecondPlaceFails", "1 -22-33-44-55-66", 1, {}},
    {"BlankSecondPlaceInLastPairPasses",
     "11-22-33-44-55-6 ",
     6,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x06}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseMacAddressTest, testing::ValuesIn(kParseCases),
                         testing_support::CaseName());

TEST(BuildMagicPacketTest, LaysOutSyncStreamAndSixteenCopies) {
  const MacAddress mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  packet::MagicPacket out;
  out.fill(0x55);
  packet::BuildMagicPacket(mac, out);
  ASSERT_EQ(out.size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0xFF) << "byte " << i;
  for (std::size_t k = 0; k < 16; ++k) {
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(out[6 + 6 * k + j], mac[j]) << k << "," << j;
  }
}

TEST(BuildMagicPacketTest, AllZeroAndAllOnesAddresses) {
  packet::MagicPacket out;
  packet::BuildMagicPacket({0, 0, 0, 0, 0, 0}, out);
  packet::MagicPacket zero{};
  std::fill(zero.begin(), zero.begin() + 6, 0xFF);
  EXPECT_EQ(out, zero);

  packet::BuildMagicPacket({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, out);
  packet::MagicPacket ones;
  ones.fill(0xFF);
  EXPECT_EQ(out, ones);
}

std::vector<std::uint8_t> Datagram(const MacAddress& mac, std::vector<std::uint8_t> tail = {}) {
  packet::MagicPacket magic;
  packet::BuildMagicPacket(mac, magic);
  std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
  for (const std::uint8_t b : tail) bytes.push_back(b);
  return bytes;
}

struct ReadCase {
  const char* name;
  std::vector<std::uint8_t> datagram;
  std::string description;
};

class ReadMagicPacketTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadMagicPacketTest, DescribesTheDatagram) {
  const ReadCase& c = GetParam();
  const auto reading = packet::ReadMagicPacket(c.datagram);
  EXPECT_EQ(network::DescribeMagicPacket(reading), c.description);
}

std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<std::uint8_t> WithoutLastByte(std::vector<std::uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

const MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const MacAddress kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> head,
                                 const std::vector<std::uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const ReadCase kReadCases[] = {
    {"MagicPacket", Datagram(kMac), "magic packet for 00-1A-2B-3C-4D-5E"},
    {"FourBytePassword", Datagram(kMac, {1, 2, 3, 0xAB}),
     "magic packet for 00-1A-2B-3C-4D-5E with SecureOn password 1.2.3.171"},
    {"SixBytePassword", Datagram(kMac, {1, 2, 3, 4, 5, 6}),
     "magic packet for 00-1A-2B-3C-4D-5E with SecureOn password 01-02-03-04-05-06"},
    {"FiveTrailingBytesAreNoPassword", Datagram(kMac, {1, 2, 3, 4, 5}),
     "magic packet for 00-1A-2B-3C-4D-5E"},
    {"OneTrailingByte", Datagram(kMac, {0}), "magic packet for 00-1A-2B-3C-4D-5E"},
    {"SecondPacketAfterTheFirstIsNoPassword", Concat(Datagram(kMac), Datagram(kOtherMac)),
     "magic packet for 00-1A-2B-3C-4D-5E"},
    {"AfterAHeader", Concat({1, 2, 3}, Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 3"},
    {"FourBytesBeforeIsNoPassword", Concat({1, 2, 3, 4}, Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 4"},
    {"InsideAFrame", Concat(std::vector<std::uint8_t>(42, 0xAA), Datagram(kMac, {9, 9, 9})),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 42"},
    {"LongerSyncStream", Concat({0xFF, 0xFF}, Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 2"},
    {"ShortRunOfOnesJustBefore", Concat({0xFF, 0xFF, 0x00}, Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 3"},
    {"FiveOnesJustBefore", Concat({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 6"},
    {"FirstOfTwoWins", Concat({7}, Concat(Datagram(kOtherMac), Datagram(kMac))),
     "magic packet for 02-00-00-00-00-01 at offset 1"},
    {"BrokenFirstWholeSecond", Concat(WithByte(Datagram(kOtherMac), 50, 0x77), Datagram(kMac)),
     "magic packet for 00-1A-2B-3C-4D-5E at offset 102"},
    {"CutShortAtTheEnd", Concat({1, 2, 3}, WithoutLastByte(Datagram(kMac))),
     "not a magic packet: no sync stream of six 0xFF bytes"},
    {"CopyDiffersAfterAHeader", Concat({1, 2, 3}, WithByte(Datagram(kMac), 60, 0x77)),
     "not a magic packet: copy 10 of the MAC differs from the first (sync stream at offset 3)"},
    {"LongWithoutSyncStream", std::vector<std::uint8_t>(1500, 0x42),
     "not a magic packet: no sync stream of six 0xFF bytes"},
    {"OneByteShort", WithoutLastByte(Datagram(kMac)),
     "not a magic packet: wrong length 101 (a magic packet has 102 bytes, or 106 or 108 with a "
     "password)"},
    {"Empty",
     {},
     "not a magic packet: wrong length 0 (a magic packet has 102 bytes, or 106 or 108 "
     "with a password)"},
    {"BrokenSyncStream", WithByte(Datagram(kMac), 5, 0xFE),
     "not a magic packet: no sync stream of six 0xFF bytes"},
    {"SecondCopyDiffers", WithByte(Datagram(kMac), 12, 0x01),
     "not a magic packet: copy 2 of the MAC differs from the first"},
    {"LastCopyDiffers", WithByte(Datagram(kMac), 101, 0x00),
     "not a magic packet: copy 16 of the MAC differs from the first"},
    {"AllOnes", Datagram({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     "magic packet for FF-FF-FF-FF-FF-FF"},
};

INSTANTIATE_TEST_SUITE_P(Datagrams, ReadMagicPacketTest, testing::ValuesIn(kReadCases),
                         testing_support::CaseName());

TEST(ReadMagicPacketTest, ReadsBackWhatWasBuiltAndParsed) {
  for (const char* text : {"00-1a-2B-3c-4D-5e", "-1-00-00-00-00-00", "0x-0x-0x-0x-0x-0X"}) {
    const auto parsed = packet::ParseMacAddress(text);
    ASSERT_TRUE(parsed.ok()) << text;
    const auto bytes = Datagram(parsed.mac);
    const auto reading = packet::ReadMagicPacket(bytes);
    EXPECT_EQ(reading.kind, packet::MagicPacketReading::Kind::kMagicPacket) << text;
    EXPECT_EQ(reading.mac, parsed.mac) << text;
    const auto again = packet::ParseMacAddress(packet::FormatMacText(reading.mac));
    EXPECT_EQ(again.mac, parsed.mac) << "the monitor's text is valid input for " << text;
  }
}

struct PasswordTextCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string text;
};

class PasswordTextTest : public testing::TestWithParam<PasswordTextCase> {};

TEST_P(PasswordTextTest, PrintedAsTheSenderTakesItBack) {
  const PasswordTextCase& c = GetParam();
  const std::string text = packet::FormatPasswordText(c.bytes);
  EXPECT_EQ(text, c.text);
  const auto typed = cli::ParsePassword(text);
  ASSERT_TRUE(typed.has_value()) << "magicpacket-send --password refuses " << text;
  EXPECT_EQ(std::vector<std::uint8_t>(typed->bytes.begin(), typed->bytes.begin() + typed->size),
            c.bytes);
}

const PasswordTextCase kPasswordTextCases[] = {
    {"FourBytesDotted", {192, 168, 1, 1}, "192.168.1.1"},
    {"FourZeroBytes", {0, 0, 0, 0}, "0.0.0.0"},
    {"FourHighBytes", {255, 254, 10, 171}, "255.254.10.171"},
    {"SixBytesAsAMac", {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, "A1-B2-C3-D4-E5-F6"},
};

INSTANTIATE_TEST_SUITE_P(Passwords, PasswordTextTest, testing::ValuesIn(kPasswordTextCases),
                         testing_support::CaseName());

}  // namespace
