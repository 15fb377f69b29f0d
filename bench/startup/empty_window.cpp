// The smallest Qt 6 Widgets program that shows a window: the yardstick for start-up.
// With --text it also shows one short Latin label, which is what starts Qt's font system.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) new QLabel("Port", &window);
  window.show();
  return app.exec();
}
