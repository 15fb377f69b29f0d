#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <vector>

namespace testing_support {

// What an error box showed.
struct SeenBox {
  QString text;
  QString title;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  qsizetype button_count;
  bool ok_is_default;
};

// Watches for modal message boxes while the test runs, records each one and presses its
// default button, as a user reading it would.
class ModalBoxWatcher : public QObject {
 public:
  explicit ModalBoxWatcher(std::vector<SeenBox>& seen, QObject* parent = nullptr)
      : QObject(parent), seen_(seen) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalBoxWatcher::Poll);
    timer_.start();
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    seen_.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                     box->buttons().size(), ok != nullptr && box->defaultButton() == ok});
    if (box->defaultButton() != nullptr) {
      box->defaultButton()->click();
    } else {
      box->reject();
    }
  }

  std::vector<SeenBox>& seen_;
  QTimer timer_;
};

}  // namespace testing_support
