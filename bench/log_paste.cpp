// Pastes one line without white space into the window's log and measures how long the
// window takes to handle the paste and show the log again, then one typed key after it.
// With --qt-layout the log uses Qt's own plain-text layout, for comparison.
// Usage: log-paste [CHARACTERS] [--qt-layout]   (runs offscreen unless QT_QPA_PLATFORM is set)
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/socket_api.h"
#include "ui/form1.h"
#include "ui/text_controls.h"

namespace {

// Milliseconds from `key` sent to the log until the window has handled it and painted.
double TimeKey(ui::TForm1& form, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QElapsedTimer timer;
  timer.start();
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(form.Memo1, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(form.Memo1, &release);
  QApplication::processEvents();
  form.repaint();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  long characters = 1000000;
  bool qt_layout = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--qt-layout") == 0) {
      qt_layout = true;
    } else {
      characters = std::strtol(argv[i], nullptr, 10);
    }
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  ui::TForm1 form(platform::SystemSocketApi());
  if (qt_layout) {
    auto* log = new QTextDocument(form.Memo1);
    log->setDocumentLayout(new QPlainTextDocumentLayout(log));
    form.Memo1->setDocument(log);
  }
  form.show();
  QApplication::processEvents();
  form.Memo1->setFocus(Qt::TabFocusReason);
  QApplication::clipboard()->setText(QString(static_cast<qsizetype>(characters), QLatin1Char('a')));
  const double paste = TimeKey(form, Qt::Key_V, Qt::ControlModifier, QString());
  const double key = TimeKey(form, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
  std::printf("%s layout, %ld characters pasted: %.0f ms until shown, then one key: %.0f ms\n",
              qt_layout ? "Qt's" : "the log's", characters, paste, key);
  return form.Memo1->toPlainText().size() == characters + 1 ? 0 : 1;
}
