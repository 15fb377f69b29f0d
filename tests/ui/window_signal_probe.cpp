// The window program as the signal tests need it: the tool's entry routine and main window,
// which says on standard output when it runs and when it is destroyed; with "box" an
// error box is open, with "held" the GUI thread is held as by a name look-up that hangs,
// with "lookup" it presses the button for a host name and says when the window repaints
// at a new size ("painted WxH") while the look-up runs, and when the look-up answered.
#include <unistd.h>

#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "ui/application.h"
#include "ui/entry.h"
#include "ui/form1.h"
#include "ui/mask_edit.h"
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

// Paints of the scroll area's viewport, where the window's own background is drawn.
class ViewportPaints final : public QObject {
 public:
  explicit ViewportPaints(ProbeForm* form) : QObject(form), form_(form) {
    form->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && form_->Sending() && form_->size() != said_) {
      said_ = form_->size();
      Say(("painted " + std::to_string(said_.width()) + "x" + std::to_string(said_.height()))
              .c_str());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  ProbeForm* const form_;
  QSize said_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int qt_argc = 1;
  return ui::RunApplication(
      qt_argc, argv, platform::SystemSocketApi(), [&mode](platform::SocketApi& sockets) {
        auto* form = new ProbeForm(sockets);
        form->Edit3->setText("127.0.0.1");
        QTimer::singleShot(0, form, [&mode, form] {
          if (mode == "box") {
            QTimer::singleShot(0, [] { Say("box open"); });
            ui::TApplication::Instance()->ShowException(platform::Exception("a box"));
          } else if (mode == "lookup") {
            new ViewportPaints(form);
            form->MaskEdit1->SetMaskedText("00-1a-2b-3c-4d-5e");
            form->Edit2->setText("9");
            form->Edit3->setText("wol-target.example");
            form->Button1->click();
            if (!form->Sending()) return;
            Say("looking up");
            auto* const watch = new QTimer(form);
            QObject::connect(watch, &QTimer::timeout, form, [form, watch] {
              if (form->Sending()) return;
              Say("answered");
              watch->stop();
            });
            watch->start(20);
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
