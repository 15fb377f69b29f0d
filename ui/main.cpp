#include "platform/socket_api.h"
#include "ui/entry.h"

int main(int argc, char** argv) {
  return ui::RunApplication(argc, argv, platform::SystemSocketApi());
}
