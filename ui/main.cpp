#include <cstdio>

#include "platform/socket_api.h"
#include "platform/standard_streams.h"
#include "ui/display_check.h"
#include "ui/entry.h"

int main(int argc, char** argv) {
  if (!platform::OpenClosedStandardStreams()) return 1;
  if (const auto missing = ui::MissingDisplayMessage(argc, argv)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  return ui::RunApplication(argc, argv, platform::SystemSocketApi());
}
