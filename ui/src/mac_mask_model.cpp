#include "ui/mac_mask_model.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ui {
namespace {

// The ASCII form of a character that a Japanese input method writes in full width: the
// full-width forms of ASCII, the ideographic space, and the dashes and the long-vowel mark
// that stand for a hyphen. Nothing else is folded: a circled one stays what it is.
char32_t Narrow(char32_t c) {
  if (c >= U'\uFF01' && c <= U'\uFF5E') return c - (U'\uFF01' - U'!');
  if (c == U'\u3000') return U' ';
  if (c == U'\u30FC' || (c >= U'\u2010' && c <= U'\u2015') || c == U'\u2212') return U'-';
  return c;
}

// The white space that a copied text may carry around the MAC.
bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r';
}

}  // namespace

bool MacMaskModel::Accepts(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool MacMaskModel::IsSeparator(char32_t c) {
  return c == U'-' || c == U':' || c == U'.' || c == U' ';
}

int MacMaskModel::NextEditable(int position) {
  while (position < kLength && !IsEditable(position)) ++position;
  return std::min(position, kLength);
}

int MacMaskModel::PreviousEditable(int position) {
  --position;
  while (position >= 0 && !IsEditable(position)) --position;
  return position;
}

int MacMaskModel::SelectionStart() const {
  return anchor_ != cursor_ ? std::min(anchor_, cursor_) : cursor_;
}

int MacMaskModel::SelectionLength() const {
  if (anchor_ != cursor_) return std::abs(anchor_ - cursor_);
  return cursor_ < kLength ? 1 : 0;
}

void MacMaskModel::Write(int position, char c) {
  if (pending_) {
    undo_.push_back(std::move(*pending_));
    redo_.clear();
    pending_.reset();
  }
  text_[static_cast<std::size_t>(position)] = c;
  changed_ = true;
}

void MacMaskModel::Undo() {
  if (undo_.empty()) return;
  redo_.push_back({text_, cursor_});
  text_ = undo_.back().text;
  cursor_ = anchor_ = undo_.back().cursor;
  undo_.pop_back();
  changed_ = true;
}

void MacMaskModel::Redo() {
  if (redo_.empty()) return;
  undo_.push_back({text_, cursor_});
  text_ = redo_.back().text;
  cursor_ = anchor_ = redo_.back().cursor;
  redo_.pop_back();
  changed_ = true;
}

bool MacMaskModel::ClearSelection() {
  const int start = SelectionStart();
  const int end = start + SelectionLength();
  for (int p = start; p < end; ++p) {
    if (IsEditable(p)) Write(p, kBlank);
  }
  cursor_ = anchor_ = NextEditable(start);
  return start == 0 && end == kLength;
}

MacMaskModel::Typed MacMaskModel::Type(char32_t c) {
  c = Narrow(c);
  BeginEdit();
  if (HasRangeSelection()) {
    ClearSelection();
  } else {
    cursor_ = anchor_ = SelectionStart();
  }
  if (Accepts(c) && cursor_ < kLength) {
    Write(cursor_, static_cast<char>(c));
    cursor_ = anchor_ = NextEditable(cursor_ + 1);
    return Typed::kWritten;
  }
  if (c == U'-') {
    const auto dash = text_.find('-', static_cast<std::size_t>(cursor_));
    if (dash != std::string::npos) {
      cursor_ = anchor_ = static_cast<int>(dash) + 1;
      return Typed::kJumped;
    }
  }
  return Typed::kRefused;
}

bool MacMaskModel::Escape() {
  if (!changed_) return false;
  text_ = remembered_;
  cursor_ = anchor_ = 0;
  changed_ = false;
  return true;
}

std::optional<int> MacMaskModel::Check() {
  if (!changed_) return std::nullopt;
  for (int p = 0; p < kLength; ++p) {
    if (IsEditable(p) && text_[static_cast<std::size_t>(p)] == kBlank) {
      cursor_ = anchor_ = p;
      return p;
    }
  }
  return std::nullopt;
}

void MacMaskModel::SetText(std::u32string_view text) {
  text_ = std::string(kEmptyText);
  cursor_ = anchor_ = 0;
  WriteText(text);
  cursor_ = anchor_ = 0;
  remembered_ = text_;
  // A text set from outside starts a new history.
  undo_.clear();
  redo_.clear();
}

void MacMaskModel::MoveLeft(bool extend) {
  if (!extend && HasRangeSelection()) {
    cursor_ = anchor_ = NextEditable(SelectionStart());
    return;
  }
  const int previous = PreviousEditable(cursor_);
  cursor_ = previous < 0 ? cursor_ : previous;
  if (!extend) anchor_ = cursor_;
}

void MacMaskModel::MoveRight(bool extend) {
  if (!extend && HasRangeSelection()) {
    cursor_ = anchor_ = NextEditable(SelectionStart() + SelectionLength());
    return;
  }
  if (cursor_ < kLength) cursor_ = NextEditable(cursor_ + 1);
  if (!extend) anchor_ = cursor_;
}

void MacMaskModel::MoveHome(bool extend) {
  cursor_ = 0;
  if (!extend) anchor_ = cursor_;
}

void MacMaskModel::MoveEnd(bool extend) {
  cursor_ = kLength;
  if (!extend) anchor_ = cursor_;
}

void MacMaskModel::SetCursor(int position) {
  cursor_ = anchor_ = NextEditable(std::clamp(position, 0, kLength));
}

void MacMaskModel::Select(int start, int length) {
  start = std::clamp(start, 0, kLength);
  anchor_ = start;
  cursor_ = std::clamp(start + length, 0, kLength);
  if (anchor_ == cursor_) cursor_ = anchor_ = NextEditable(start);
}

std::string MacMaskModel::SelectedText() const {
  return text_.substr(static_cast<std::size_t>(SelectionStart()),
                      static_cast<std::size_t>(SelectionLength()));
}

void MacMaskModel::DeleteForward() {
  BeginEdit();
  if (HasRangeSelection()) {
    ClearSelection();
    return;
  }
  cursor_ = anchor_ = SelectionStart();
  if (cursor_ < kLength) Write(cursor_, kBlank);
}

void MacMaskModel::DeleteBackward() {
  BeginEdit();
  if (HasRangeSelection()) {
    ClearSelection();
    return;
  }
  const int previous = PreviousEditable(SelectionStart());
  if (previous < 0) return;
  Write(previous, kBlank);
  cursor_ = anchor_ = previous;
}

std::string MacMaskModel::Cut() {
  std::string cut = SelectedText();
  DeleteForward();
  return cut;
}

void MacMaskModel::Paste(std::u32string_view text) {
  std::u32string narrow(text.size(), U' ');
  std::transform(text.begin(), text.end(), narrow.begin(), Narrow);
  const auto first = std::find_if_not(narrow.begin(), narrow.end(), IsBlank);
  const auto last = std::find_if_not(narrow.rbegin(), narrow.rend(), IsBlank).base();
  // A text of blanks alone pastes nothing, as an empty clipboard does.
  if (first >= last) return;
  WriteText(std::u32string(first, last));
}

void MacMaskModel::WriteText(std::u32string_view text) {
  BeginEdit();
  bool whole = false;
  if (HasRangeSelection()) {
    whole = ClearSelection();
  } else {
    cursor_ = anchor_ = SelectionStart();
  }
  // Where the next pasted character would land on a fixed "-", a separator of the usual
  // notations (colon, dash, dot or one space) stands for that "-"; anything else goes on
  // to the next editable position.
  for (const char32_t c : text) {
    if (cursor_ >= kLength) break;
    if (!IsEditable(cursor_)) {
      cursor_ = anchor_ = NextEditable(cursor_);
      if (IsSeparator(c)) continue;
    }
    Write(cursor_, Accepts(c) ? static_cast<char>(c) : kBlank);
    cursor_ = anchor_ = cursor_ + 1;
  }
  // The cursor never rests on a "-".
  cursor_ = anchor_ = NextEditable(cursor_);
  if (whole) remembered_ = text_;
}

}  // namespace ui
