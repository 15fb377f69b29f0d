#include "ui/text_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>

#include "ui/log_layout.h"

namespace ui {
namespace {

bool HasData(const QMimeData* source) { return source != nullptr && !source->formats().isEmpty(); }

}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  auto* log = new QTextDocument(this);
  log->setDocumentLayout(new LogDocumentLayout(log));
  log->setDefaultFont(font());
  setDocument(log);
}

bool TMemo::canInsertFromMimeData(const QMimeData* source) const {
  return HasData(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
  if (HasData(source)) QPlainTextEdit::insertFromMimeData(source);
}

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

void TEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste) && QGuiApplication::clipboard()->text().isEmpty()) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace ui
