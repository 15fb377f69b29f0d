#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QLocale;
class QMessageBox;
class QTranslator;

namespace platform {
class Exception;
}

namespace ui {

class SignalWatcher;

// The application object: creates and owns the forms, runs the event loop, and shows
// every error that escapes an event dispatch in the error box.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The process's application object, or nullptr when there is none of this class.
  static TApplication* Instance();

  // Every event dispatch runs inside this catch-all.
  bool notify(QObject* receiver, QEvent* event) override;

  // The deferred start-up step. Empty: Qt needs no start-up step after the application
  // object's construction, and the tool installs none.
  void Initialize() {}
  // Constructs a form owned by the application; the first becomes the main form. When
  // the construction throws, the reference stays null and the error goes on.
  template <typename Form, typename Construct>
  void CreateForm(Form*& reference, Construct&& construct) {
    reference = nullptr;
    std::unique_ptr<Form> form(construct());
    reference = form.get();
    if (main_form_ == nullptr) main_form_ = reference;
    forms_.push_back(std::move(form));
  }
  // Shows the main form and dispatches events until the application terminates.
  void Run();
  // Ends the event loop; the first call sets the terminated flag.
  void Terminate();
  // Installs Qt's own translations for `locale` from Qt's translations folder (the
  // toolkit's texts, such as the fields' context menus), in place of any loaded before;
  // false when there are none for it.
  bool LoadToolkitTranslations(const QLocale& locale);
  // Takes SIGTERM, SIGINT and SIGHUP as the user's close of the main window, so that a
  // session's log-out, a closed terminal or Ctrl+C shuts down in order with status 0; a
  // second signal of the same kind ends the process. A signal ignored at start stays ignored.
  void CloseOnTerminationSignals();
  // The component clean-up: destroys every form the application owns.
  void DestroyComponents();

  // EAbort is dropped; any other error goes to ShowException.
  void HandleException(std::exception_ptr error);
  // Shows the message, with the full-stop rule, in the error box over the active form;
  // nothing once the application has terminated.
  void ShowException(const platform::Exception& error);

 private:
  void CloseForSignal();

  std::vector<std::unique_ptr<QWidget>> forms_;
  std::unique_ptr<SignalWatcher> signals_;
  std::unique_ptr<QTranslator> translator_;
  QWidget* main_form_ = nullptr;
  bool terminated_ = false;
};

// The error box: a critical icon, an empty caption and one OK button, the default.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text, QWidget* parent);

// Runs `work` as an event dispatch does: an error that escapes goes to the application's
// handle-exception step and never unwinds through the toolkit.
void Dispatch(const std::function<void()>& work) noexcept;

}  // namespace ui
