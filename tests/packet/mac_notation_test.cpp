#include "packet/mac_notation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.h"

namespace {

using packet::MacAddress;

struct NotationCase {
  const char* name;
  std::string text;
  std::optional<MacAddress> mac;  // nullopt: refused
};

using testing_support::PrintTo;

class ParseMacNotationTest : public testing::TestWithParam<NotationCase> {};

TEST_P(ParseMacNotationTest, AcceptsTheCopiedNotationsAndNothingElse) {
  const NotationCase& c = GetParam();
  EXPECT_EQ(packet::ParseMacNotation(c.text), c.mac);
}

constexpr MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

const NotationCase kNotationCases[] = {
    {"ColonFormAsIpLinkPrintsIt", "00:1a:2b:3c:4d:5e", kMac},
    {"ColonFormUpperCase", "00:1A:2B:3C:4D:5E", kMac},
    {"ColonFormSingleDigitGroups", "0:1a:2b:3c:4d:5e", kMac},
    {"DashForm", "00-1a-2b-3c-4d-5e", kMac},
    {"DashFormSingleDigitGroups", "0-1a-2b-3c-4d-5", MacAddress{0, 0x1A, 0x2B, 0x3C, 0x4D, 5}},
    {"DashFormTrailingNewline", "00-1a-2b-3c-4d-5e\n", kMac},
    {"WakeonlanFileForm", "001A2B-3C4D5E", kMac},
    {"BareTwelveDigits", "001a2b3c4d5e", kMac},
    {"DottedForm", "001a.2b3c.4d5e", kMac},
    {"SurroundingBlanks", "  001A.2B3C.4D5E\t", kMac},
    {"DashFormTypoAfterSixthGroup", "00-1a-2b-3c-4d-5ezzz", std::nullopt},
    {"DashFormSeventhGroup", "00-1a-2b-3c-4d-5e-6f", std::nullopt},
    {"DashFormThirdDigit", "00-1a-2b-3c-4d-5e6", std::nullopt},
    {"DashFormFiveGroups", "00-1a-2b-3c-4d", std::nullopt},
    {"DashFormDoubledDash", "00-1a-2b-3c-4d--5", std::nullopt},
    {"DashFormEmptyGroup", "00--2b-3c-4d-5e", std::nullopt},
    {"DashFormSignedGroup", "-1-00-00-00-00-00", std::nullopt},
    {"DashFormPlusSign", "+0-1a-2b-3c-4d-5e", std::nullopt},
    {"DashFormHexPrefix", "0x0-1a-2b-3c-4d-5e", std::nullopt},
    {"DashFormBlankInsideAGroup", "00- 1a-2b-3c-4d-5e", std::nullopt},
    {"DashFormBlankBeforeADash", "00 -1a-2b-3c-4d-5e", std::nullopt},
    {"WindowFieldInitialText", "  -  -  -  -  -  ", std::nullopt},
    {"WakeonlanFormDashMisplaced", "001a2-b3c4d5e", std::nullopt},
    {"WakeonlanFormSecondDash", "001a2b-3c4d5e-", std::nullopt},
    {"WakeonlanFormDoubledDash", "001a2b--3c4d5e", std::nullopt},
    {"ColonFormSeventhGroup", "00:1a:2b:3c:4d:5e:6f", std::nullopt},
    {"ColonFormThreeDigitGroup", "001:a:2b:3c:4d:5e", std::nullopt},
    {"ColonFormEmptyGroup", "00::2b:3c:4d:5e", std::nullopt},
    {"MixedSeparators", "00:1a-2b:3c-4d:5e", std::nullopt},
    {"ElevenDigits", "001a2b3c4d5", std::nullopt},
    {"ThirteenDigits", "001a2b3c4d5e6", std::nullopt},
    {"NonHexDigit", "001a2b3c4d5g", std::nullopt},
    {"DottedFormWrongGrouping", "001a2.b3c.4d5e", std::nullopt},
    {"DottedFormTwoGroups", "001a2b3c.4d5e", std::nullopt},
    {"BlankInsideTheDigits", "001a2b 3c4d5e", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BlanksAlone", "   ", std::nullopt},
    {"HostName", "printer", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseMacNotationTest, testing::ValuesIn(kNotationCases),
                         testing_support::CaseName());

}  // namespace
