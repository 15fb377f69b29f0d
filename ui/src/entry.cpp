#include "ui/entry.h"

#include <QLocale>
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
