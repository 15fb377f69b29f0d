#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>

class QMimeData;

namespace ui {

// The log: a plain text edit that refuses to insert from missing or empty clipboard data
// (Qt 6.4's text control crashes when it pastes from an X clipboard that nobody owns), and
// wraps a long line at a cost that grows with its length (LogDocumentLayout).
class TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
};

// A single-line field whose paste keys do nothing while the clipboard holds no text;
// the line edit itself would delete the selection, such as the whole text after Tab.
class TEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TEdit(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui
