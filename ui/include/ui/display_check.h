#pragma once

#include <optional>
#include <string>

namespace ui {

// Before the application object exists: the one line that says no window can be opened
// and how to fix it, when neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set and
// no -platform option is given (Qt would abort); nullopt when a platform can be had.
std::optional<std::string> MissingDisplayMessage(int argc, char** argv);

}  // namespace ui
