#include "ui/display_check.h"

#include <cstdlib>
#include <string_view>

namespace ui {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> MissingDisplayMessage(int argc, char** argv) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
    return std::nullopt;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") return std::nullopt;
  }
  return std::string(
      "magicpacket: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
      "set): start it in a desktop session, or set DISPLAY, for example DISPLAY=:0");
}

}  // namespace ui
