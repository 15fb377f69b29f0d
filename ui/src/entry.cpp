#include "ui/entry.h"

#include <QLocale>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/socket_library.h"
#include "ui/application.h"
#include "ui/error_text.h"
#include "ui/form1.h"
#include "ui/window_slot.h"

namespace ui {
namespace {

// Failures of the socket library come before the application exists or after it is gone,
// so they go to standard error.
int ReportLibraryFailure(const platform::Exception& error) {
  std::fprintf(stderr, "magicpacket: the socket library failed: %s\n",
               WithFullStop(error.Message()).c_str());
  return 1;
}

// Qt's raster engine spreads a tall fill with a gradient (the groove of the log's scroll
// bar) over the global thread pool, and the paint waits for the pool's threads. Left
// to the first paint, that paint also waits for the threads to be created and first
// scheduled, which on a busy machine takes far longer than the fill itself. Started while
// the window is built, the threads are there and idle when the paint needs them; they end
// on their own after the pool's idle time-out, and nothing of the tool's runs on them.
void StartPaintThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  // Two halves cover the log's scroll bar at the design font.
  for (int index = 0; index < std::min(pool->maxThreadCount(), 2); ++index) pool->start([] {});
}

}  // namespace

TForm1* Form1 = nullptr;

TForm1* CreateMainForm(platform::SocketApi& sockets) { return new TForm1(sockets); }

int RunApplication(int& argc, char** argv, platform::SocketApi& sockets,
                   const FormFactory& create_form) {
  platform::SocketLibrary library(sockets);
  try {
    library.Initialize();
  } catch (const platform::Exception& error) {
    return ReportLibraryFailure(error);
  }
  {
    TApplication application(argc, argv);
    StartPaintThreads();
    application.CloseOnTerminationSignals();
    application.LoadToolkitTranslations(QLocale());
    try {
      application.Initialize();
      application.CreateForm(Form1, [&] { return create_form(sockets); });
      // A second instance opens beside the first, not exactly over it.
      const WindowSlot slot(CurrentDisplay());
      if (Form1 != nullptr) Form1->setGeometry(Form1->geometry().translated(slot.Offset()));
      application.Run();
    } catch (const platform::Exception& error) {
      application.ShowException(error);
    } catch (...) {
      application.ShowException(platform::Exception(""));
    }
    application.DestroyComponents();
    Form1 = nullptr;
  }
  try {
    library.Finalize();
  } catch (const platform::Exception& error) {
    return ReportLibraryFailure(error);
  }
  return 0;
}

}  // namespace ui
