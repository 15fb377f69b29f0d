#include "ui/application.h"

#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <cstdio>

#include "platform/exceptions.h"
#include "ui/error_text.h"
#include "ui/signal_watcher.h"

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  connect(this, &QGuiApplication::lastWindowClosed, this, &TApplication::Terminate);
}

TApplication::~TApplication() { DestroyComponents(); }

TApplication* TApplication::Instance() {
  return qobject_cast<TApplication*>(QCoreApplication::instance());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

void TApplication::Run() {
  if (main_form_ == nullptr) return;
  main_form_->show();
  if (!terminated_) exec();
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  quit();
}

bool TApplication::LoadToolkitTranslations(const QLocale& locale) {
  if (translator_) removeTranslator(translator_.get());
  translator_ = std::make_unique<QTranslator>();
  if (!translator_->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    translator_.reset();
    return false;
  }
  return installTranslator(translator_.get());
}

void TApplication::CloseOnTerminationSignals() {
  signals_ = std::make_unique<SignalWatcher>([this] { Dispatch([this] { CloseForSignal(); }); });
}

void TApplication::CloseForSignal() {
  if (main_form_ != nullptr) main_form_->close();
  // An open box keeps the last window from closing; the close still ends every loop.
  Terminate();
}

void TApplication::DestroyComponents() {
  // Newest first, so that a form never outlives one created after it by accident.
  while (!forms_.empty()) forms_.pop_back();
  main_form_ = nullptr;
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::EAbort&) {
  } catch (const platform::Exception& e) {
    ShowException(e);
  } catch (const std::exception& e) {
    ShowException(platform::Exception(e.what()));
  } catch (...) {
    ShowException(platform::Exception(""));
  }
}

void TApplication::ShowException(const platform::Exception& error) {
  const QString text = QString::fromStdString(WithFullStop(error.Message()));
  if (terminated_) return;
  QWidget* over = activeWindow() != nullptr ? activeWindow() : main_form_;
  MakeErrorBox(text, over)->exec();
}

namespace {

// A message box whose one button is not also its escape button: Escape leaves it open,
// as a box with OK alone does; the button or the title bar closes it.
class ErrorBox final : public QMessageBox {
 public:
  ErrorBox(const QString& text, QWidget* parent)
      : QMessageBox(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent) {
    setDefaultButton(QMessageBox::Ok);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};

}  // namespace

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text, QWidget* parent) {
  return std::make_unique<ErrorBox>(text, parent);
}

void Dispatch(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    if (TApplication* app = TApplication::Instance()) {
      app->HandleException(std::current_exception());
    } else {
      std::fputs("magicpacket: an error escaped an event with no application to show it\n", stderr);
    }
  }
}

}  // namespace ui
