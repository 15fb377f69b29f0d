// Runs GoogleTest inside the tool's application object, on the offscreen platform
// unless the environment names another (the X11 run under Xvfb names xcb).
#include <gtest/gtest.h>

#include <QByteArray>

#include "ui/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  ui::TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
