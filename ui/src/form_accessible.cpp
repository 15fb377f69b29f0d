#include "ui/form_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "ui/form1.h"

namespace ui {
namespace {

// Qt's description of a widget, as a window: named by its title, with the widget's
// children as its own.
class FormAccessible final : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}
};

QAccessibleInterface* DescribeForm(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
  auto* form = qobject_cast<TForm1*>(object);
  return form != nullptr && form->isWindow() ? new FormAccessible(form) : nullptr;
}

}  // namespace

void InstallFormAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&DescribeForm);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace ui
