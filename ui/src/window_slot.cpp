#include "ui/window_slot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace ui {

WindowSlot::WindowSlot(const QString& display) {
  // Only the session's own runtime folder: without one, Qt would make a folder in /tmp and
  // warn about it, which a window that merely wants to step aside should not do.
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  // A display's name may hold slashes (a Wayland socket's path, an X host's protocol).
  QString name = display;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (int index = 0; index < kCount; ++index) {
    const QString path =
        QDir(folder).filePath(QStringLiteral("magicpacket-window-%1-%2.lock").arg(name).arg(index));
    auto taken = platform::LockFile::TryLock(QFile::encodeName(path).toStdString());
    if (auto* lock = std::get_if<platform::LockFile>(&taken)) {
      lock_ = std::move(*lock);
      index_ = index;
      return;
    }
  }
}

QString CurrentDisplay() {
  const QString platform = QGuiApplication::platformName();
  const char* variable =
      platform.startsWith(QLatin1String("wayland")) ? "WAYLAND_DISPLAY" : "DISPLAY";
  return platform + QLatin1Char('-') + qEnvironmentVariable(variable);
}

}  // namespace ui
