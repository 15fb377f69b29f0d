#pragma once

#include <QPoint>
#include <QString>
#include <optional>

#include "platform/lock_file.h"

namespace ui {

// A place for the main window among the windows of other running instances on the same
// display: instance 0 opens at the window's own position, each further one a step lower
// and to the right, so that a second window never hides the first exactly. A place is a
// lock file in the user's runtime folder, held while its owner lives; the lock of a
// process that ended is taken over. A place whose path holds anything but a regular file
// (a FIFO, a symbolic link) is skipped, never opened.
class WindowSlot {
 public:
  // How many places there are; when all are taken, the window opens at its own position.
  static constexpr int kCount = 10;
  // The distance from one place to the next, in pixels across and down.
  static constexpr int kStep = 32;

  // Takes the first free place for `display` (a display's name, any text).
  explicit WindowSlot(const QString& display);

  // The place taken, 0 to kCount - 1, or 0 when none was free.
  int Index() const { return index_; }
  // How far the window moves from its own position.
  QPoint Offset() const { return QPoint(kStep, kStep) * index_; }

 private:
  std::optional<platform::LockFile> lock_;
  int index_ = 0;
};

// One spelling of an X11 display's name, so that every way of naming the same display
// takes the same places: ":71", ":71.0", "unix:71" and "unix/:71" all give ":71". The host
// and a screen other than 0 are kept; a text that is no display name comes back unchanged.
QString X11DisplayKey(const QString& display);

// The display the application shows its windows on: the platform's name and the X11 or
// Wayland display it connects to, in one spelling.
QString CurrentDisplay();

}  // namespace ui
