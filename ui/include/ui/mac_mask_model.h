#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The editing rules of the masked MAC field "AA-AA-AA-AA-AA-AA" without any window:
// 17 positions, a fixed "-" at 2, 5, 8, 11 and 14, a space for a blank position, overwrite
// mode, and the remembered text that Escape returns to. Only ASCII letters and digits
// ever enter an editable position.
class MacMaskModel {
 public:
  static constexpr int kLength = 17;
  static constexpr char kBlank = ' ';
  static constexpr std::string_view kEmptyText = "  -  -  -  -  -  ";

  // What a typed character did.
  enum class Typed { kWritten, kJumped, kRefused };

  // The 17 displayed characters, blanks as spaces; also the field's Text.
  const std::string& Text() const { return text_; }
  // Position 0 to 17; never on a "-".
  int Cursor() const { return cursor_; }
  // The highlighted range: a selection the user made, or else the one character at the
  // cursor (overwrite mode); empty at 17.
  int SelectionStart() const;
  int SelectionLength() const;
  bool Changed() const { return changed_; }
  const std::string& Remembered() const { return remembered_; }

  static bool IsEditable(int position) {
    return position >= 0 && position < kLength && position % 3 != 2;
  }
  static bool Accepts(char32_t c);

  // Typing one character: overwrite and advance, the "-" jump to the next group, or refusal.
  // A full-width form that a Japanese input method writes counts as its ASCII form: U+FF01
  // to U+FF5E, the ideographic space as a space, and U+30FC, U+2010 to U+2015 and U+2212
  // as "-".
  Typed Type(char32_t c);
  // Escape: back to the remembered text when changed; tells whether anything happened.
  bool Escape();
  // The field's check: nullopt when it passes (always, while unchanged); otherwise the
  // first blank position, where the cursor is put.
  std::optional<int> Check();

  // Once the window's layout is read, the field starts unchanged.
  void ClearChanged() { changed_ = false; }
  // The field received the focus: remember its text.
  void Remember() { remembered_ = text_; }
  // Replaces the whole text (normalised to the mask) and remembers it.
  void SetText(std::u32string_view text);

  void MoveLeft(bool extend);
  void MoveRight(bool extend);
  void MoveHome(bool extend);
  void MoveEnd(bool extend);
  // Puts the cursor where a click landed; a "-" moves it on to the next group.
  void SetCursor(int position);
  void Select(int start, int length);
  void SelectAll() { Select(0, kLength); }
  std::string SelectedText() const;
  // Whether the user selected something (beyond the character shown at the cursor).
  bool HasSelection() const { return anchor_ != cursor_; }

  // Undo and redo of the edits that changed the text, each with its cursor.
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

  void DeleteForward();
  void DeleteBackward();
  // Returns the selected text and blanks its editable positions.
  std::string Cut();
  // Writes from the cursor (or the selection's start), skipping each "-"; a pasted "-",
  // ":", "." or space that stands where a fixed "-" is counts as that "-", so the dash,
  // colon, dot and space notations all paste whole; any other character that is no
  // letter or digit becomes a blank. Full-width forms count as typed ones do (Type), and
  // white space around the text is dropped first; a text of white space alone pastes
  // nothing.
  void Paste(std::u32string_view text);

 private:
  // A character that separates the pairs in a pasted MAC notation.
  static bool IsSeparator(char32_t c);
  static int NextEditable(int position);
  static int PreviousEditable(int position);
  bool HasRangeSelection() const { return anchor_ != cursor_ && SelectionLength() > 1; }
  // Blanks the editable positions of the selection; the cursor goes to its first
  // editable position. Returns whether the selection covered the whole text.
  bool ClearSelection();
  void Write(int position, char c);
  // The paste rule on a text taken as it is.
  void WriteText(std::u32string_view text);
  // Called as an edit begins: the state that its first write saves for Undo.
  void BeginEdit() { pending_ = Snapshot{text_, cursor_}; }

  struct Snapshot {
    std::string text;
    int cursor;
  };

  std::string text_{kEmptyText};
  std::string remembered_{kEmptyText};
  int cursor_ = 0;
  int anchor_ = 0;
  bool changed_ = false;
  std::optional<Snapshot> pending_;
  std::vector<Snapshot> undo_;
  std::vector<Snapshot> redo_;
};

}  // namespace ui
