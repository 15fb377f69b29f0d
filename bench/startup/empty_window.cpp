// The smallest Qt 6 Widgets program that shows a window: the yardstick for start-up.
// With --text it also shows one short Latin label, which is what starts Qt's font system;
// with --japanese one short Japanese label, which also loads the fallback CJK font.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) new QLabel("Port", &window);
  if (argc > 1 && std::strcmp(argv[1], "--japanese") == 0) {
    new QLabel(QString::fromUtf8("Port番号"), &window);
  }
  window.show();
  return app.exec();
}
