#pragma once

#include <QPlainTextDocumentLayout>

namespace ui {

// The log's document layout: Qt's plain-text layout, with each block's lines broken by the
// same rule (at white space, and a word wider than the line anywhere) at a cost that grows
// with the text. Qt's own layout of that rule measures a line's first word to its end
// before it breaks the word, at every line, so a long word costs the square of its length:
// a pasted megabyte without spaces held the window for most of a minute.
class LogDocumentLayout : public QPlainTextDocumentLayout {
  Q_OBJECT

 public:
  explicit LogDocumentLayout(QTextDocument* document);

  // Lays the block out first when it has no lines yet.
  QRectF blockBoundingRect(const QTextBlock& block) const override;

 protected:
  // A change inside one block is laid out again lazily, through blockBoundingRect.
  void documentChanged(int from, int charsRemoved, int charsAdded) override;

 private:
  void LayOut(const QTextBlock& block);
};

}  // namespace ui
