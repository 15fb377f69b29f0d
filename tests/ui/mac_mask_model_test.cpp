#include "ui/mac_mask_model.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "typing_cases.h"

namespace {

using ui::MacMaskModel;

using testing_support::TypingCase;

class TypingTest : public testing::TestWithParam<TypingCase> {};

TEST_P(TypingTest, TextCursorAndBeeps) {
  const TypingCase& c = GetParam();
  MacMaskModel model;
  model.SetCursor(c.start);
  int beeps = 0;
  for (const char32_t key : c.keys) beeps += model.Type(key) == MacMaskModel::Typed::kRefused;
  EXPECT_EQ(model.Text(), c.text);
  EXPECT_EQ(model.Cursor(), c.cursor);
  EXPECT_EQ(beeps, c.beeps);
  EXPECT_EQ(model.Changed(), c.text != MacMaskModel::kEmptyText);
}

INSTANTIATE_TEST_SUITE_P(Keys, TypingTest, testing::ValuesIn(testing_support::kTypingCases),
                         testing_support::CaseName());

TEST(MacMaskModelTest, CheckFindsFirstBlankOnlyWhenChanged) {
  MacMaskModel model;
  EXPECT_EQ(model.Check(), std::nullopt) << "an untouched field passes";
  for (const char32_t c : std::u32string(U"001")) model.Type(c);
  EXPECT_EQ(model.Check(), 4);
  EXPECT_EQ(model.Cursor(), 4);
  EXPECT_TRUE(model.Escape());
  EXPECT_EQ(model.Text(), MacMaskModel::kEmptyText);
  EXPECT_EQ(model.Cursor(), 0);
  EXPECT_FALSE(model.Changed());
  EXPECT_FALSE(model.Escape()) << "nothing to undo";
  EXPECT_EQ(model.Check(), std::nullopt);

  for (const char32_t c : std::u32string(U"0011223344zz")) model.Type(c);
  EXPECT_EQ(model.Check(), std::nullopt) << "any twelve letters or digits pass";
  EXPECT_TRUE(model.Changed()) << "a passed check keeps the flag";
}

TEST(MacMaskModelTest, EscapeReturnsToTextAtLastFocus) {
  MacMaskModel model;
  for (const char32_t c : std::u32string(U"0011223344")) model.Type(c);
  model.Remember();  // the focus left with a passing check... and came back
  model.ClearChanged();
  model.Type(U'5');
  model.Type(U'5');
  EXPECT_EQ(model.Text(), "00-11-22-33-44-55");
  model.Escape();
  EXPECT_EQ(model.Text(), "00-11-22-33-44-  ");
}

struct EditCase {
  const char* name;
  void (*edit)(MacMaskModel&);
  std::string text;
  int cursor;
};

using testing_support::PrintTo;

class EditingTest : public testing::TestWithParam<EditCase> {};

TEST_P(EditingTest, DashesStayAndClearedPlacesBecomeBlank) {
  const EditCase& c = GetParam();
  MacMaskModel model;
  for (const char32_t key : std::u32string(U"001122334455")) model.Type(key);
  c.edit(model);
  EXPECT_EQ(model.Text(), c.text);
  EXPECT_EQ(model.Cursor(), c.cursor);
}

const EditCase kEditCases[] = {
    {"BackspaceBlanksPreviousSkippingDash",
     [](MacMaskModel& m) {
       m.SetCursor(3);
       m.DeleteBackward();
     },
     "0 -11-22-33-44-55", 1},
    {"BackspaceAtStartDoesNothing",
     [](MacMaskModel& m) {
       m.MoveHome(false);
       m.DeleteBackward();
     },
     "00-11-22-33-44-55", 0},
    {"DeleteBlanksAtCursor",
     [](MacMaskModel& m) {
       m.SetCursor(4);
       m.DeleteForward();
     },
     "00-1 -22-33-44-55", 4},
    {"DeleteSelectionKeepsDashes",
     [](MacMaskModel& m) {
       m.Select(1, 6);
       m.DeleteForward();
     },
     "0 -  - 2-33-44-55", 1},
    {"TypingOverSelectionBlanksItFirst",
     [](MacMaskModel& m) {
       m.Select(2, 4);
       m.Type(U'a');
     },
     "00-a -22-33-44-55", 4},
    {"CutSelectAllLeavesMask",
     [](MacMaskModel& m) {
       m.SelectAll();
       EXPECT_EQ(m.Cut(), "00-11-22-33-44-55");
     },
     "  -  -  -  -  -  ", 0},
    {"PasteFullMacOverSelectAll",
     [](MacMaskModel& m) {
       m.SelectAll();
       m.Paste(U"aa-bb-cc-dd-ee-ff");
       EXPECT_EQ(m.Remembered(), "aa-bb-cc-dd-ee-ff") << "a whole replacement is remembered";
     },
     "aa-bb-cc-dd-ee-ff", 17},
    {"PasteWithoutDashes",
     [](MacMaskModel& m) {
       m.SetCursor(0);
       m.Paste(U"aabbcc");
     },
     "aa-bb-cc-33-44-55", 9},
    {"PastedPunctuationBecomesBlank",
     [](MacMaskModel& m) {
       m.SetCursor(0);
       m.Paste(U"a:.b");
     },
     // The "." stands where the fixed "-" is and counts as it.
     "a -b1-22-33-44-55", 4},
    {"PasteStopsAtEnd",
     [](MacMaskModel& m) {
       m.SetCursor(15);
       m.Paste(U"abcdef");
     },
     "00-11-22-33-44-ab", 17},
    {"ClickOnDashMovesToNextGroup", [](MacMaskModel& m) { m.SetCursor(5); }, "00-11-22-33-44-55",
     6},
    {"ArrowsSkipDashes",
     [](MacMaskModel& m) {
       m.SetCursor(1);
       m.MoveRight(false);
       m.MoveRight(false);
       m.MoveLeft(false);
     },
     "00-11-22-33-44-55", 3},
};

INSTANTIATE_TEST_SUITE_P(Edits, EditingTest, testing::ValuesIn(kEditCases),
                         testing_support::CaseName());

struct PasteCase {
  const char* name;
  std::u32string pasted;
  std::string text;
  int cursor;
};

class PasteNotationTest : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteNotationTest, PastedIntoTheEmptyField) {
  const PasteCase& c = GetParam();
  MacMaskModel model;
  model.Paste(c.pasted);
  EXPECT_EQ(model.Text(), c.text);
  EXPECT_EQ(model.Cursor(), c.cursor);
}

const PasteCase kPasteCases[] = {
    {"ColonNotation", U"00:1a:2b:3c:4d:5e", "00-1a-2b-3c-4d-5e", 17},
    {"DashNotation", U"00-1a-2b-3c-4d-5e", "00-1a-2b-3c-4d-5e", 17},
    {"DotNotation", U"00.1a.2b.3c.4d.5e", "00-1a-2b-3c-4d-5e", 17},
    {"SpaceNotation", U"00 1a 2b 3c 4d 5e", "00-1a-2b-3c-4d-5e", 17},
    {"BareTwelve", U"001a2b3c4d5e", "00-1a-2b-3c-4d-5e", 17},
    {"TrailingNewline", U"00:1a:2b:3c:4d:5e\n", "00-1a-2b-3c-4d-5e", 17},
    {"LeadingSpacesAreDropped", U"  00:1a:2b:3c:4d:5e", "00-1a-2b-3c-4d-5e", 17},
    {"WhiteSpaceAroundIsDropped", U" \t\u3000\n00:1a:2b:3c:4d:5e\u3000\r\n", "00-1a-2b-3c-4d-5e",
     17},
    {"WhiteSpaceAlonePastesNothing", U" \u3000\n", "  -  -  -  -  -  ", 0},
    {"FullWidthColonNotation", U"００：１１：２２：３３：４４：５５", "00-11-22-33-44-55", 17},
    {"FullWidthDashNotation", U"００－１１－２２－３３－４４－５５", "00-11-22-33-44-55", 17},
    {"FullWidthLetters", U"ａａ：ＢＢ：ｃｃ：ＤＤ：ｅｅ：ＦＦ", "aa-BB-cc-DD-ee-FF", 17},
    {"LongVowelMarkNotation", U"00ー11ー22ー33ー44ー55", "00-11-22-33-44-55", 17},
    {"IdeographicSpaceNotation", U"00\u300011\u300022\u300033\u300044\u300055", "00-11-22-33-44-55",
     17},
    {"DashesAndMinusSignNotation", U"00‐11–22—33―44−55", "00-11-22-33-44-55", 17},
    {"CircledDigitBecomesABlank", U"①1:22", " 1-22-  -  -  -  ", 6},
    {"TooLongStopsAtTheEnd", U"00:1a:2b:3c:4d:5e:6f", "00-1a-2b-3c-4d-5e", 17},
    {"SecondSpaceIsABlank", U"00  1a", "00- 1-a -  -  -  ", 7},
    {"ColonInsideAPairIsABlank", U"0:1a", "0 -1a-  -  -  -  ", 6},
    {"ShortTextLeavesTheCursorAfterIt", U"00:1a", "00-1a-  -  -  -  ", 6},
};

INSTANTIATE_TEST_SUITE_P(Notations, PasteNotationTest, testing::ValuesIn(kPasteCases),
                         testing_support::CaseName());

// White space alone pastes nothing: not even over a selection, which it would otherwise
// clear.
TEST(PasteTest, WhiteSpaceAloneOverASelectionLeavesTheMac) {
  MacMaskModel model;
  model.Paste(U"00:1a:2b:3c:4d:5e");
  model.SelectAll();
  model.Paste(U" \u3000\n");
  EXPECT_EQ(model.Text(), "00-1a-2b-3c-4d-5e");
}

}  // namespace
