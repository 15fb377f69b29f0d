#pragma once

#include <ostream>
#include <string>

namespace testing_support {

// Key sequences typed into the MAC field from a cursor position, and what they leave.
struct TypingCase {
  const char* name;
  int start;
  std::u32string keys;
  std::string text;
  int cursor;
  int beeps;
};

inline void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

inline const TypingCase kTypingCases[] = {
    {"TwelveDigitsSkipEveryDash", 0, U"001122334455", "00-11-22-33-44-55", 17, 0},
    {"DashAtStartJumpsToNextGroup", 0, U"-", "  -  -  -  -  -  ", 3, 0},
    {"DashInsideGroupLeavesRestBlank", 0, U"1-2", "1 -2 -  -  -  -  ", 4, 0},
    {"DashInLastGroupBeeps", 15, U"-", "  -  -  -  -  -  ", 15, 1},
    {"LettersBeyondHexAcceptedAsTyped", 0, U"gZ", "gZ-  -  -  -  -  ", 3, 0},
    {"PunctuationAndSpaceBeep", 0, U":. ", "  -  -  -  -  -  ", 0, 3},
    {"NonAsciiLetterAndCircledDigitBeep", 0, U"é①", "  -  -  -  -  -  ", 0, 2},
    {"FullWidthDigitsAndLettersAsAscii", 0, U"００１ａＢ", "00-1a-B -  -  -  ", 7, 0},
    {"FullWidthHyphenJumpsToNextGroup", 0, U"１－２", "1 -2 -  -  -  -  ", 4, 0},
    {"LongVowelMarkJumpsToNextGroup", 0, U"１ー２", "1 -2 -  -  -  -  ", 4, 0},
    {"DashesAndMinusSignJumpToNextGroup", 0, U"‐‑‒–—―−", "  -  -  -  -  -  ", 15, 2},
    {"FullWidthColonAndIdeographicSpaceBeep", 0, U"：　", "  -  -  -  -  -  ", 0, 2},
    {"PastTheEndBeeps", 0, U"0011223344556", "00-11-22-33-44-55", 17, 1},
    {"DashPastTheEndBeeps", 0, U"001122334455-", "00-11-22-33-44-55", 17, 1},
    {"TypedAfterCheckPosition", 0, U"001", "00-1 -  -  -  -  ", 4, 0},
    {"FromSecondPlaceOfGroup", 1, U"ab", " a-b -  -  -  -  ", 4, 0},
};

}  // namespace testing_support
