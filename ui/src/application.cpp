#include "ui/application.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/exceptions.h"

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  connect(this, &QGuiApplication::lastWindowClosed, this, &TApplication::Terminate);
}

TApplication::~TApplication() { DestroyComponents(); }

TApplication* TApplication::Instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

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
  const QString text = QString::fromStdString(platform::WithFullStop(error.Message()));
  if (terminated_) return;
  QWidget* over = activeWindow() != nullptr ? activeWindow() : main_form_;
  MakeErrorBox(text, over)->exec();
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QString(), text,
                                           QMessageBox::Ok, parent);
  box->setDefaultButton(QMessageBox::Ok);
  return box;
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
