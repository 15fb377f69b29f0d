#pragma once

#include <QLineEdit>
#include <QString>

#include "ui/mac_mask_model.h"

class QMenu;

namespace ui {

// The masked MAC field: a thin shell over MacMaskModel that draws its text with the
// character at the cursor selected, feeds it keys, clicks and the clipboard, and runs the
// check when the focus leaves for another control of the window or on Enter.
class TMaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TMaskEdit(QWidget* parent = nullptr);

  // The field's text as the mask model holds it: the 17 characters, blanks as spaces (what
  // the send command reads). Qt's text() is the line edit's own copy that is drawn.
  QString MaskedText() const;
  // Replaces the whole text through the mask rules and remembers it.
  void SetMaskedText(const QString& text);
  const MacMaskModel& Model() const { return model_; }
  // Starts the field unchanged, as after reading the window's layout.
  void ClearChanged() { model_.ClearChanged(); }

  // The field's context menu: Qt's standard one, in the user's language, with each action
  // working through the mask rules; the caller owns it.
  QMenu* CreateContextMenu();

  // Runs the check: on a blank position takes the focus back, puts the cursor on it,
  // beeps and throws EDBEditError.
  void ValidateEdit();

 signals:
  // The field refused something and beeped.
  void Beeped();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void HandleKey(QKeyEvent* event);
  void Beep();
  void Show();
  // The position of the character whose cell holds `point` (17 after the last one).
  int CharacterAt(const QPoint& point);
  void CopySelection();
  void UndoEdit();
  void RedoEdit();
  void DeleteSelection();
  void SelectAllText();
  void CutSelection();
  void PasteClipboard();

  MacMaskModel model_;
  // Set while the focus is taken back after a failed check: that is no new arrival.
  bool taking_focus_back_ = false;
};

}  // namespace ui
