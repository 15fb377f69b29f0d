#include "ui/text_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>

namespace ui {
namespace {

bool HasData(const QMimeData* source) { return source != nullptr && !source->formats().isEmpty(); }

}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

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
