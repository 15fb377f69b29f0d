#include "ui/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/exceptions.h"
#include "ui/application.h"

namespace ui {
namespace {

constexpr const char* kCheckMessage = "入力値が不正です。エスケープキーで変更を取り消せます";

// Focus changes that move between controls of the window run the check and count as
// arriving in the field; a window activation or a popup menu does neither.
bool IsMoveBetweenControls(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
         reason == Qt::OtherFocusReason;
}

}  // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(MacMaskModel::kLength);
  setDragEnabled(false);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  Show();
}

QString TMaskEdit::MaskedText() const { return QString::fromLatin1(model_.Text()); }

void TMaskEdit::SetMaskedText(const QString& text) {
  model_.SetText(text.toStdU32String());
  Show();
}

void TMaskEdit::Show() {
  const QString shown = text();
  const QString wanted = QString::fromLatin1(model_.Text());
  if (shown != wanted) {
    // Only the characters that differ are replaced, so that assistive technology is told
    // of the change that happened, not of the whole text deleted and written again.
    qsizetype head = 0;
    while (head < shown.size() && head < wanted.size() && shown[head] == wanted[head]) ++head;
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < wanted.size() - head &&
           shown[shown.size() - 1 - tail] == wanted[wanted.size() - 1 - tail]) {
      ++tail;
    }
    setSelection(static_cast<int>(head), static_cast<int>(shown.size() - head - tail));
    const QString replacement = wanted.mid(head, wanted.size() - head - tail);
    if (replacement.isEmpty()) {
      del();
    } else {
      insert(replacement);
    }
  }
  // Overwrite mode shows the character at the cursor selected, but only while focused.
  if (hasFocus() && model_.SelectionLength() > 0) {
    setSelection(model_.SelectionStart(), model_.SelectionLength());
  } else {
    setCursorPosition(model_.Cursor());
  }
}

void TMaskEdit::Beep() {
  QApplication::beep();
  emit Beeped();
}

void TMaskEdit::ValidateEdit() {
  const std::optional<int> blank = model_.Check();
  if (!blank) return;
  taking_focus_back_ = true;
  setFocus(Qt::OtherFocusReason);
  taking_focus_back_ = false;
  Show();
  Beep();
  throw platform::EDBEditError(kCheckMessage);
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  Dispatch([this, event] { HandleKey(event); });
}

void TMaskEdit::HandleKey(QKeyEvent* event) {
  const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
  } else if (event->matches(QKeySequence::Cut)) {
    CutSelection();
  } else if (event->matches(QKeySequence::Paste)) {
    PasteClipboard();
  } else if (event->matches(QKeySequence::Undo)) {
    model_.Undo();
  } else if (event->matches(QKeySequence::Redo)) {
    model_.Redo();
  } else if (event->matches(QKeySequence::SelectAll)) {
    model_.SelectAll();
  } else {
    switch (event->key()) {
      case Qt::Key_Left:
        model_.MoveLeft(extend);
        break;
      case Qt::Key_Right:
        model_.MoveRight(extend);
        break;
      case Qt::Key_Home:
        model_.MoveHome(extend);
        break;
      case Qt::Key_End:
        model_.MoveEnd(extend);
        break;
      case Qt::Key_Backspace:
        model_.DeleteBackward();
        break;
      case Qt::Key_Delete:
        model_.DeleteForward();
        break;
      case Qt::Key_Escape:
        model_.Escape();
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ValidateEdit();
        break;
      default: {
        const QString text = event->text();
        const bool command =
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
        if (text.isEmpty() || command || !text.at(0).isPrint()) {
          event->ignore();
          return;
        }
        for (const char32_t c : text.toStdU32String()) {
          if (model_.Type(c) == MacMaskModel::Typed::kRefused) Beep();
        }
      }
    }
  }
  event->accept();
  Show();
}

void TMaskEdit::focusInEvent(QFocusEvent* event) {
  if (!taking_focus_back_ && IsMoveBetweenControls(event->reason())) model_.Remember();
  // As in Qt's own masked line edit, the keyboard brings the cursor to the first position,
  // so that twelve typed characters replace a MAC; a click places it itself, and the
  // return after a failed check keeps the first blank.
  const Qt::FocusReason reason = event->reason();
  if (!taking_focus_back_ && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::ShortcutFocusReason)) {
    model_.SetCursor(0);
  }
  QLineEdit::focusInEvent(event);
  Show();
}

void TMaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  Show();
  const QWidget* next = QApplication::focusWidget();
  if (IsMoveBetweenControls(event->reason()) && next != nullptr && next != this &&
      next->window() == window()) {
    Dispatch([this] { ValidateEdit(); });
  }
}

int TMaskEdit::CharacterAt(const QPoint& point) {
  // The line edit answers with the nearest gap between characters; the character clicked
  // is the one whose cell holds the point, so a click on its right half counts as well.
  const int gap = cursorPositionAt(point);
  if (gap == 0) return 0;
  setCursorPosition(gap);
  // The cursor's rectangle is drawn centred on the gap.
  const QRect at_gap = cursorRect();
  return point.x() < at_gap.x() + at_gap.width() / 2 ? gap - 1 : gap;
}

void TMaskEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) return;
  const int clicked = CharacterAt(event->position().toPoint());
  Show();
  QLineEdit::mousePressEvent(event);
  if (selectionLength() > 1) {
    // A triple click or a Shift+click selected a range.
    model_.Select(selectionStart(), selectionLength());
  } else if (event->button() == Qt::LeftButton) {
    model_.SetCursor(clicked);
  }
  Show();
}

void TMaskEdit::mouseMoveEvent(QMouseEvent* event) {
  QLineEdit::mouseMoveEvent(event);
  if (selectionLength() > 1) {
    model_.Select(selectionStart(), selectionLength());
    Show();
  }
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    // The X11 primary selection pastes through the field's rules like any paste.
    model_.SetCursor(CharacterAt(event->position().toPoint()));
    const QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection()) {
      model_.Paste(clipboard->text(QClipboard::Selection).toStdU32String());
    }
    Show();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
  // Only a drag changes what the press chose; reading the line edit's cursor back would
  // give the end of the one-character selection drawn for the cursor.
  if (selectionLength() > 1) model_.Select(selectionStart(), selectionLength());
  Show();
}

void TMaskEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  QLineEdit::mouseDoubleClickEvent(event);
  if (selectionLength() > 1) model_.Select(selectionStart(), selectionLength());
  Show();
}

QMenu* TMaskEdit::CreateContextMenu() {
  // Qt's menu enables its paste action when the clipboard holds text, as this field's
  // paste wants too; that state is kept, as asking the clipboard again costs another round
  // trip to its owner, which can take the toolkit's whole time-out.
  QMenu* menu = createStandardContextMenu();
  const bool selected = model_.HasSelection();
  const struct {
    const char* name;
    std::optional<bool> enabled;  // nullopt: as Qt's menu set it
    void (TMaskEdit::*work)();
  } routes[] = {
      {"edit-undo", model_.CanUndo(), &TMaskEdit::UndoEdit},
      {"edit-redo", model_.CanRedo(), &TMaskEdit::RedoEdit},
      {"edit-cut", selected, &TMaskEdit::CutSelection},
      {"edit-copy", selected, &TMaskEdit::CopySelection},
      {"edit-paste", std::nullopt, &TMaskEdit::PasteClipboard},
      {"edit-delete", selected, &TMaskEdit::DeleteSelection},
      {"select-all", true, &TMaskEdit::SelectAllText},
  };
  // Qt 6.4 names none of its actions; they come in this order (later versions name them).
  int index = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (action->objectName().isEmpty() && index < static_cast<int>(std::size(routes))) {
      action->setObjectName(QLatin1String(routes[index].name));
    }
    ++index;
    // Qt's texts, shortcuts and icons; the work goes through the mask rules instead of
    // the line edit's own buffer. An action this field does not know is left out.
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    const auto route = std::find_if(std::begin(routes), std::end(routes), [&](const auto& r) {
      return action->objectName() == QLatin1String(r.name);
    });
    if (route == std::end(routes)) {
      menu->removeAction(action);
      continue;
    }
    if (route->enabled) action->setEnabled(*route->enabled);
    const auto work = route->work;
    connect(action, &QAction::triggered, this, [this, work] {
      Dispatch([this, work] {
        (this->*work)();
        Show();
      });
    });
  }
  return menu;
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu(CreateContextMenu());
  menu->exec(event->globalPos());
}

void TMaskEdit::UndoEdit() { model_.Undo(); }

void TMaskEdit::RedoEdit() { model_.Redo(); }

void TMaskEdit::DeleteSelection() { model_.DeleteForward(); }

void TMaskEdit::SelectAllText() { model_.SelectAll(); }

void TMaskEdit::inputMethodEvent(QInputMethodEvent* event) {
  for (const char32_t c : event->commitString().toStdU32String()) {
    if (model_.Type(c) == MacMaskModel::Typed::kRefused) Beep();
  }
  event->accept();
  Show();
}

void TMaskEdit::CopySelection() {
  QApplication::clipboard()->setText(QString::fromLatin1(model_.SelectedText()));
}

void TMaskEdit::CutSelection() {
  QApplication::clipboard()->setText(QString::fromLatin1(model_.Cut()));
}

void TMaskEdit::PasteClipboard() {
  // An empty clipboard pastes nothing, and so clears no selection.
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) model_.Paste(text.toStdU32String());
}

}  // namespace ui
