#include "platform/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "platform/exceptions.h"
#include "transmit/send_command.h"

namespace {

struct IntegerCase {
  const char* name;
  std::string text;
  std::int32_t value;
  int port;  // the port value, the low 16 bits
};

using testing_support::PrintTo;

class StrToIntTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(StrToIntTest, ConvertsAndKeepsLow16BitsAsPort) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(platform::StrToInt(c.text), c.value);
  EXPECT_EQ(transmit::PortValue(c.text), c.port);
  EXPECT_EQ(transmit::PortValueText(transmit::PortValue(c.text)), std::to_string(c.port));
}

const IntegerCase kIntegers[] = {
    {"Decimal", "7", 7, 7},
    {"PlusSign", "+7", 7, 7},
    {"ZeroXPrefix", "0x7", 7, 7},
    {"LeadingZero", "07", 7, 7},
    {"LeadingBlanks", "   7", 7, 7},
    {"DollarPrefix", "$1F", 31, 31},
    {"XPrefix", "x1F", 31, 31},
    {"UpperZeroXLowerDigits", "0X1f", 31, 31},
    {"WrapsTo0", "65536", 65536, 0},
    {"MinusOneIs65535", "-1", -1, 65535},
    {"Minimum", "-2147483648", INT32_MIN, 0},
    {"Maximum", "2147483647", INT32_MAX, 65535},
    {"EightFsAreMinusOne", "$FFFFFFFF", -1, 65535},
    {"NegatedHexWraps", "-$FFFFFFFF", 1, 1},
    {"NegatedMinimumHex", "-$80000000", INT32_MIN, 0},
    {"ManyLeadingZeros", "0000000000000000000009", 9, 9},
    {"HexLeadingZeros", "$00000000001F", 31, 31},
    {"NegativeZero", "-0", 0, 0},
    {"NegativeHex", "-0x10", -16, 65520},
};

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntTest, testing::ValuesIn(kIntegers),
                         testing_support::CaseName());

struct RejectCase {
  const char* name;
  std::string text;
};

class StrToIntRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(StrToIntRejectTest, RaisesConvertErrorWithTheTextAsTyped) {
  const RejectCase& c = GetParam();
  try {
    platform::StrToInt(c.text);
    FAIL() << "no exception for '" << c.text << "'";
  } catch (const platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'" + c.text + "' は整数ではありません");
  }
}

const RejectCase kRejects[] = {
    {"TrailingBlank", "7 "},
    {"Empty", ""},
    {"BlanksAlone", "   "},
    {"SignAlone", "-"},
    {"BlankBetweenSignAndDigits", "+ 7"},
    {"LoneDollar", "$"},
    {"ZeroXAlone", "0x"},
    {"XAlone", "x"},
    {"AboveMaximum", "2147483648"},
    {"BelowMinimum", "-2147483649"},
    {"HexBeyond32Bits", "$100000000"},
    {"Letters", "abc"},
    {"TabIsNoBlank", "\t7"},
    {"TwoSigns", "+-7"},
    {"HexDigitsInDecimal", "7F"},
    {"SignAfterPrefix", "$-1"},
    {"NonAsciiDigit", "\xEF\xBC\x97"},
    {"EmbeddedNul", std::string("7\0", 2)},
};

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntRejectTest, testing::ValuesIn(kRejects),
                         testing_support::CaseName());

}  // namespace
