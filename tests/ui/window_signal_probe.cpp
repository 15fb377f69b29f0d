// The window program as the signal tests need it: the tool's entry routine and main window,
// which says on standard output when it runs and when it is destroyed; with "box" an
// error box is open, with "held" the GUI thread is held as by a name look-up that hangs.
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "ui/application.h"
#include "ui/entry.h"
#include "ui/form1.h"
#include "ui/text_controls.h"

namespace {

void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

class ProbeForm final : public ui::TForm1 {
 public:
  using TForm1::TForm1;
  ~ProbeForm() override { Say("window destroyed"); }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int qt_argc = 1;
  return ui::RunApplication(
      qt_argc, argv, platform::SystemSocketApi(), [&mode](platform::SocketApi& sockets) {
        auto* form = new ProbeForm(sockets);
        form->Edit3->setText("127.0.0.1");
        QTimer::singleShot(0, form, [&mode] {
          if (mode == "box") {
            QTimer::singleShot(0, [] { Say("box open"); });
            ui::TApplication::Instance()->ShowException(platform::Exception("a box"));
          } else if (mode == "held") {
            Say("held");
            // Each signal cuts a sleep short; the loop goes on.
            for (int i = 0; i < 600; ++i) ::usleep(100000);
          } else {
            Say("running");
          }
        });
        return form;
      });
}
