#include "ui/window_slot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace ui {

WindowSlot::WindowSlot(const QString& display) {
  // Only the session's own runtime folder. The places keep apart the windows of one login
  // session, and that folder is the session's: the user's alone, on local storage where
  // locks work, gone when the session ends. Without XDG_RUNTIME_DIR the process has no such
  // session (cron, ssh without a login, sudo, a container), and Qt's stand-in in /tmp is
  // shared by every process of the user and outlives them all: the window then keeps its
  // own position. Qt makes that stand-in, and warns, at start-up whether or not it is used.
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative path is no runtime folder (XDG's base-directory rule): it would put the
  // places in whatever folder the window was started from.
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) return;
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

QString X11DisplayKey(const QString& display) {
  // [protocol/][host]:number[.screen]; anything else (a socket's path) is kept as it is.
  const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return display;
  QString host = display.left(colon);
  const QString rest = display.mid(colon + 1);
  const qsizetype dot = rest.indexOf(QLatin1Char('.'));
  bool number_ok = false;
  bool screen_ok = true;
  const uint number = rest.left(dot < 0 ? rest.size() : dot).toUInt(&number_ok);
  const uint screen = dot < 0 ? 0 : rest.mid(dot + 1).toUInt(&screen_ok);
  if (!number_ok || !screen_ok) return display;
  // The local server through its socket, however written.
  if (host == QLatin1String("unix") || host.startsWith(QLatin1String("unix/"))) host.clear();
  QString key = host + QLatin1Char(':') + QString::number(number);
  // Screen 0 is the one a name without a screen means.
  if (screen != 0) key += QLatin1Char('.') + QString::number(screen);
  return key;
}

QString CurrentDisplay() {
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) {
    const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
    // The compositor's socket that a client without WAYLAND_DISPLAY connects to.
    return QStringLiteral("wayland-") + (socket.isEmpty() ? QStringLiteral("wayland-0") : socket);
  }
  return platform + QLatin1Char('-') + X11DisplayKey(qEnvironmentVariable("DISPLAY"));
}

}  // namespace ui
