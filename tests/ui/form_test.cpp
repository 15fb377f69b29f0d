#include <QtGui/private/qguiapplication_p.h>
#include <gtest/gtest.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <xcb/xcb.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "loopback_support.h"
#include "modal_box_watcher.h"
#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "recording_log.h"
#include "transmit/udp_socket.h"
#include "typing_cases.h"
#include "udp_listener.h"
#include "ui/application.h"
#include "ui/form1.h"
#include "ui/mask_edit.h"
#include "ui/text_controls.h"

namespace {

using testing_support::ModalBoxWatcher;
using testing_support::SeenBox;
using ui::TForm1;

const char* const kCheckBoxText = "入力値が不正です。エスケープキーで変更を取り消せます.";

QStringList LogLines(const TForm1& form) {
  const QString text = form.Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

// A shown, active main window on the real socket layer, with every error box recorded.
class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TForm1>(platform::SystemSocketApi());
    // Whatever a test presses, a packet may only ever go to loopback.
    if (!ChecksInitialTexts()) form_->Edit3->setText("127.0.0.1");
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    Activate();
    watcher_ = std::make_unique<ModalBoxWatcher>(boxes_);
  }
  void TearDown() override {
    watcher_.reset();
    form_.reset();
  }
  // Only a test that reads the initial texts, and presses nothing, keeps the default host.
  virtual bool ChecksInitialTexts() const { return false; }

  // The focused control. A closed message box leaves the reactivation of the main window
  // to the platform, which the offscreen one does not do; a user would click it.
  QWidget* Focused() const {
    if (QApplication::activeWindow() != form_.get()) Activate();
    return QApplication::focusWidget();
  }
  // Without a window manager (Xvfb) nothing activates a window but the window itself.
  void Activate() const {
    form_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focused(), static_cast<Qt::Key>(key), modifiers);
  }
  void TypeIntoMac(const QString& keys) {
    form_->MaskEdit1->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(form_->MaskEdit1, keys);
  }
  void UseLoopback(std::uint16_t port) {
    form_->Edit3->setText("127.0.0.1");
    form_->Edit2->setText(QString::number(port));
  }

  std::unique_ptr<TForm1> form_;
  std::vector<SeenBox> boxes_;
  std::unique_ptr<ModalBoxWatcher> watcher_;
};

class FormInitialStateTest : public FormTest {
 protected:
  bool ChecksInitialTexts() const override { return true; }
};

TEST_F(FormInitialStateTest, InitialState) {
  const QFontMetrics metrics(form_->font());
  const auto scaled = [&](int left, int top, int width, int height) {
    const int w = metrics.averageCharWidth();
    const int h = metrics.height();
    return QRect(left * w / 6, top * h / 12, width * w / 6, height * h / 12);
  };
  const struct {
    const char* what;
    QVariant actual;
    QVariant expected;
  } rows[] = {
      {"caption", form_->windowTitle(), QString("MagicPacket (WOL) テスト")},
      {"client geometry", form_->geometry(), QRect(192, 107, 415, 288)},
      {"button caption", form_->Button1->text(), QString("WOL UDP 送信")},
      {"label 1", form_->Label1->text(), QString("相手のMAC")},
      {"label 2", form_->Label2->text(), QString("Port番号")},
      {"label 3", form_->Label3->text(), QString("IPアドレス")},
      {"port", form_->Edit2->text(), QString("7")},
      {"host", form_->Edit3->text(), QString("192.168.0.1")},
      {"mac text", form_->MaskEdit1->MaskedText(), QString("  -  -  -  -  -  ")},
      {"mac unchanged", form_->MaskEdit1->Model().Changed(), false},
      {"log empty", form_->Memo1->toPlainText(), QString()},
      {"focus", QVariant::fromValue<void*>(Focused()), QVariant::fromValue<void*>(form_->Button1)},
      {"button place", form_->Button1->geometry(), scaled(160, 96, 97, 25)},
      {"memo place", form_->Memo1->geometry(), scaled(16, 136, 385, 137)},
      {"port place", form_->Edit2->geometry(), scaled(320, 24, 81, 20)},
      {"host place", form_->Edit3->geometry(), scaled(88, 56, 313, 20)},
      {"mac place", form_->MaskEdit1->geometry(), scaled(88, 24, 145, 20)},
      // Each label's top follows from its text's baseline (LabelsStandLevelWithTheirFields).
      {"label 1 left", form_->Label1->x(), scaled(16, 32, 0, 0).left()},
      {"label 2 left", form_->Label2->x(), scaled(256, 32, 0, 0).left()},
      {"label 3 left", form_->Label3->x(), scaled(16, 64, 0, 0).left()},
      {"scroll contents", form_->widget()->size(),
       QSize(scaled(16, 136, 385, 137).right() + 1, scaled(16, 136, 385, 137).bottom() + 1)},
      {"memo vertical bar", form_->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn},
      {"memo horizontal bar", form_->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff},
      {"memo wraps", form_->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth},
      {"memo editable", form_->Memo1->isReadOnly(), false},
      {"button not default", form_->Button1->isDefault() || form_->Button1->autoDefault(), false},
      {"background", form_->viewport()->backgroundRole(), QPalette::Window},
      {"window icon", form_->windowIcon().availableSizes().contains(QSize(32, 32)), true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.actual, row.expected) << row.what;
  }
}

// The lowest row of dark ink inside `area` of `image`; -1 when there is none.
int InkBottom(const QImage& image, const QRect& area) {
  for (int y = area.bottom(); y >= area.top(); --y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (QColor(image.pixel(x, y)).lightness() < 128) return y;
    }
  }
  return -1;
}

// The window at a font next to the design font (11 pixels high: no installed font
// measures exactly 12) and at a larger one (19), both scaling the layout: the letters and
// digits of each label (which stand on the baseline) end on the same row as the digits in
// the field beside it, within one pixel.
TEST(FormFontTest, LabelsStandLevelWithTheirFields) {
  const QFont original = QApplication::font();
  for (const int pixels : {10, 16}) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    TForm1 form(platform::SystemSocketApi());
    form.MaskEdit1->SetMaskedText("00-11-22-33-44-55");
    form.Edit3->setText("127.0.0.1");
    const QImage image = form.widget()->grab().toImage();
    const struct {
      const QLabel* label;
      int ink_from;  // the label's first character on the baseline without a descender
      int ink_to;
      const QLineEdit* field;
    } rows[] = {{form.Label1, 3, 6, form.MaskEdit1},  // "MAC" of 相手のMAC
                {form.Label2, 0, 4, form.Edit2},      // "Port" of Port番号
                {form.Label3, 0, 2, form.Edit3}};     // "IP" of IPアドレス
    for (const auto& row : rows) {
      const QFontMetrics metrics(row.label->font());
      const QString text = row.label->text();
      const QRect letters(
          row.label->x() + metrics.horizontalAdvance(text.left(row.ink_from)), row.label->y(),
          metrics.horizontalAdvance(text.mid(row.ink_from, row.ink_to - row.ink_from)),
          row.label->height());
      const QRect digits = row.field->geometry().adjusted(3, 3, -3, -3);
      const int label_ink = InkBottom(image, letters);
      const int field_ink = InkBottom(image, digits);
      ASSERT_GE(label_ink, 0) << text.toStdString();
      ASSERT_GE(field_ink, 0) << text.toStdString();
      EXPECT_LE(std::abs(label_ink - field_ink), 1)
          << text.toStdString() << " at " << pixels << " px (text height "
          << QFontMetrics(font).height() << "): label ink ends at " << label_ink
          << ", field ink at " << field_ink;
    }
  }
  QApplication::setFont(original);
}

// The layout's width unit is a half-width character. A Latin font scales it by the average
// width the font declares, as before; a CJK font, which declares a full-width average (12
// pixels at 12 pixels high, against 6 for its "x"), by its "x", so that the port field
// stays inside the window.
TEST(FormFontTest, TheLayoutScalesByAHalfWidthCharacter) {
  const QFont original = QApplication::font();
  const struct {
    const char* family;
    bool full_width_average;
  } rows[] = {{"DejaVu Sans", false}, {"Noto Sans CJK JP", true}};
  for (const auto& row : rows) {
    QFont font(row.family);
    font.setPixelSize(12);
    ASSERT_EQ(QFontInfo(font).family(), QString(row.family))
        << "font missing (Debian packages fonts-dejavu-core, fonts-noto-cjk)";
    QApplication::setFont(font);
    const QFontMetrics metrics(font);
    ASSERT_EQ(2 * metrics.averageCharWidth() > 3 * metrics.horizontalAdvance('x'),
              row.full_width_average)
        << row.family << ": average " << metrics.averageCharWidth() << ", x "
        << metrics.horizontalAdvance('x');
    const int unit = row.full_width_average ? 6 : metrics.averageCharWidth();
    TForm1 form(platform::SystemSocketApi());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto across = [](const QWidget* w) { return std::pair(w->x(), w->width()); };
    const auto scaled = [unit](int left, int width) {
      return std::pair(left * unit / 6, width * unit / 6);
    };
    EXPECT_EQ(across(form.Edit2), scaled(320, 81)) << row.family;
    EXPECT_EQ(across(form.Edit3), scaled(88, 313)) << row.family;
    EXPECT_EQ(across(form.MaskEdit1), scaled(88, 145)) << row.family;
    EXPECT_EQ(across(form.Button1), scaled(160, 97)) << row.family;
    EXPECT_EQ(across(form.Memo1), scaled(16, 385)) << row.family;
    EXPECT_EQ(form.Label2->x(), scaled(256, 0).first) << row.family;
    if (row.full_width_average) {
      EXPECT_LE(form.Edit2->geometry().right(), form.viewport()->width()) << "port field outside";
      EXPECT_FALSE(form.horizontalScrollBar()->isVisible());
    }
  }
  QApplication::setFont(original);
}

// At a font twice the design font the client area shows a part of the controls; Tab into
// a field scrolls it so that the whole field and its label are in view, or, for a row wider
// than the client area, as much of it as fits from the label on.
TEST(FormFontTest, TabIntoAFieldShowsTheWholeFieldAndItsLabel) {
  const QFont original = QApplication::font();
  QFont font("DejaVu Sans");
  font.setPixelSize(24);
  QApplication::setFont(font);
  {
    TForm1 form(platform::SystemSocketApi());
    form.Edit3->setText("127.0.0.1");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const struct {
      QWidget* field;
      const QLabel* label;
    } rows[] = {
        {form.Edit2, form.Label2}, {form.Edit3, form.Label3}, {form.MaskEdit1, form.Label1}};
    for (const auto& row : rows) {
      while (QApplication::focusWidget() != row.field) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      const QRect whole = row.field->geometry() | row.label->geometry();
      const QRect shown(form.widget()->mapTo(form.viewport(), whole.topLeft()), whole.size());
      const QRect area = form.viewport()->rect();
      const std::string where =
          row.label->text().toStdString() + ": field and label at (" + std::to_string(shown.x()) +
          ", " + std::to_string(shown.y()) + ") to (" + std::to_string(shown.right()) + ", " +
          std::to_string(shown.bottom()) + "), client area " + std::to_string(area.width()) +
          " x " + std::to_string(area.height());
      EXPECT_TRUE(shown.top() >= 0 && shown.bottom() <= area.bottom()) << where;
      if (shown.width() <= area.width()) {
        EXPECT_TRUE(area.contains(shown)) << where;
      } else {
        EXPECT_EQ(shown.left(), 0) << where;
      }
    }
  }
  QApplication::setFont(original);
}

TEST_F(FormTest, TabAndShiftTabCycleSkippingLabels) {
  const std::vector<QWidget*> order = {form_->Button1, form_->Memo1, form_->Edit2, form_->Edit3,
                                       form_->MaskEdit1};
  for (std::size_t i = 1; i <= order.size(); ++i) {
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), order[i % order.size()]) << "tab " << i;
  }
  for (std::size_t i = order.size(); i-- > 0;) {
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), order[i]) << "shift+tab to " << i;
  }
  EXPECT_TRUE(boxes_.empty());
}

class MaskEditTypingTest : public FormTest,
                           public testing::WithParamInterface<testing_support::TypingCase> {};

TEST_P(MaskEditTypingTest, TextCursorAndBeepsThroughTheWidget) {
  const auto& c = GetParam();
  ui::TMaskEdit* field = form_->MaskEdit1;
  int beeps = 0;
  QObject::connect(field, &ui::TMaskEdit::Beeped, field, [&beeps] { ++beeps; });
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_Home);
  while (field->Model().Cursor() < c.start) QTest::keyClick(field, Qt::Key_Right);
  for (const char32_t key : c.keys) {
    // keyClicks knows only Latin-1 keys; a key that yields any other character is sent
    // as an unknown key with its text, as an input method would.
    const QString text = QString::fromStdU32String(std::u32string(1, key));
    const auto code = key < 0x80 ? static_cast<Qt::Key>(QChar::toUpper(key)) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, field, code, text, Qt::NoModifier);
  }
  EXPECT_EQ(field->MaskedText().toStdString(), c.text);
  EXPECT_EQ(field->Model().Cursor(), c.cursor);
  EXPECT_EQ(field->text().toStdString(), c.text) << "displayed text";
  EXPECT_EQ(beeps, c.beeps);
}

INSTANTIATE_TEST_SUITE_P(Keys, MaskEditTypingTest, testing::ValuesIn(testing_support::kTypingCases),
                         testing_support::CaseName());

// Points inside the cell of each character of a line edit, found from the line edit's own
// answer for the nearest gap, which changes from p to p + 1 at the middle of character p.
struct CharacterCells {
  explicit CharacterCells(QLineEdit& field) {
    const int y = field.height() / 2;
    for (int x = 0; x < field.width(); ++x) {
      const int gap = field.cursorPositionAt(QPoint(x, y));
      while (static_cast<int>(middles.size()) < gap) middles.push_back(x);
    }
  }
  // A point just left or just right of the middle of character p.
  QPoint At(int p, bool right_half, int y) const {
    return QPoint(middles[static_cast<std::size_t>(p)] + (right_half ? 1 : -1), y);
  }
  std::vector<int> middles;
};

TEST_F(FormTest, AClickPutsTheCursorOnTheCharacterClicked) {
  ui::TMaskEdit* field = form_->MaskEdit1;
  TypeIntoMac("001122334455");
  const CharacterCells cells(*field);
  ASSERT_EQ(cells.middles.size(), 17u);
  const struct {
    int clicked;
    int cursor;
  } rows[] = {{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 6}, {6, 6}, {14, 15}, {15, 15}, {16, 16}};
  // A click far away between two clicks keeps them from making a double click.
  const QPoint far_away(field->width() - 4, field->height() / 2);
  for (const auto& row : rows) {
    for (const bool right_half : {false, true}) {
      QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, far_away);
      QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier,
                        cells.At(row.clicked, right_half, field->height() / 2));
      EXPECT_EQ(field->Model().Cursor(), row.cursor)
          << "click on " << row.clicked << (right_half ? " right" : " left") << " half";
      EXPECT_EQ(field->selectionStart(), row.cursor) << "the character shown under the cursor";
    }
  }
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, far_away);
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, cells.At(6, false, field->height() / 2));
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_EQ(field->MaskedText(), QString("00-11-a2-33-44-55"));
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, far_away);
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, cells.At(16, true, field->height() / 2));
  QTest::keyClick(field, Qt::Key_F);
  EXPECT_EQ(field->MaskedText(), QString("00-11-a2-33-44-5f")) << "the last character retyped";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, KeyboardFocusPutsTheCursorFirstAndTwelveKeysReplaceTheMac) {
  TypeIntoMac("001122334455");
  for (const bool backwards : {false, true}) {
    form_->Button1->setFocus(Qt::TabFocusReason);
    if (backwards) {
      Press(Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
      for (int i = 0; i < 4; ++i) Press(Qt::Key_Tab);
    }
    ASSERT_EQ(Focused(), form_->MaskEdit1);
    EXPECT_EQ(form_->MaskEdit1->Model().Cursor(), 0) << (backwards ? "shift+tab" : "tab");
    QTest::keyClicks(form_->MaskEdit1, backwards ? "a0b1c2d3e4f5" : "665544332211");
  }
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("a0-b1-c2-d3-e4-f5"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, IncompleteMacFailsTheCheckOnTabAndEscapeRestores) {
  int beeps = 0;
  QObject::connect(form_->MaskEdit1, &ui::TMaskEdit::Beeped, form_->MaskEdit1,
                   [&beeps] { ++beeps; });
  TypeIntoMac("001");
  Press(Qt::Key_Tab);

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QString(kCheckBoxText));
  EXPECT_EQ(boxes_[0].title, QString());
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes_[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(boxes_[0].button_count, 1);
  EXPECT_TRUE(boxes_[0].ok_is_default);
  EXPECT_EQ(Focused(), form_->MaskEdit1);
  EXPECT_EQ(form_->MaskEdit1->Model().Cursor(), 4);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(form_->MaskEdit1->Model().Changed());

  Press(Qt::Key_Escape);
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("  -  -  -  -  -  "));
  EXPECT_FALSE(form_->MaskEdit1->Model().Changed());
  Press(Qt::Key_Tab);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(Focused(), form_->Button1);
}

TEST_F(FormTest, EveryWayOfLeavingForAnotherControlRunsTheCheck) {
  const struct {
    const char* how;
    std::function<void()> leave;
  } ways[] = {
      {"tab", [this] { Press(Qt::Key_Tab); }},
      {"shift+tab", [this] { Press(Qt::Key_Backtab, Qt::ShiftModifier); }},
      {"click on the port field", [this] { QTest::mouseClick(form_->Edit2, Qt::LeftButton); }},
      {"click on the log", [this] { QTest::mouseClick(form_->Memo1->viewport(), Qt::LeftButton); }},
  };
  std::size_t expected = 0;
  for (const auto& way : ways) {
    TypeIntoMac("0");
    way.leave();
    EXPECT_EQ(boxes_.size(), ++expected) << way.how;
    EXPECT_EQ(Focused(), form_->MaskEdit1) << way.how;
    EXPECT_EQ(form_->MaskEdit1->Model().Cursor(), 1) << way.how;
    Press(Qt::Key_Escape);
  }
  QTest::mouseClick(form_->Label2, Qt::LeftButton);
  EXPECT_EQ(Focused(), form_->MaskEdit1) << "a label takes no focus";
}

TEST_F(FormTest, EachFieldIsNamedByItsLabelAndCarriesTheRelation) {
  const struct {
    QWidget* field;
    QLabel* label;
  } rows[] = {{form_->MaskEdit1, form_->Label1},
              {form_->Edit2, form_->Label2},
              {form_->Edit3, form_->Label3}};
  for (const auto& row : rows) {
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(row.field);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(row.label);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), row.label->text());
    const auto relations = field->relations(QAccessible::Label);
    EXPECT_TRUE(relations.contains(std::pair(label, QAccessible::Relation(QAccessible::Label))))
        << row.label->text().toStdString() << " is not the field's label";
  }
}

TEST_F(FormTest, TheWindowIsAFrameWithItsTitleAndTheLogIsNamed) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window) << "a frame to AT-SPI";
  EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "MagicPacket (WOL) テスト");
  QAccessibleInterface* log = QAccessible::queryAccessibleInterface(form_->Memo1);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->role(), QAccessible::EditableText);
  EXPECT_EQ(log->text(QAccessible::Name).toUtf8(), QByteArray("\xE3\x83\xAD\xE3\x82\xB0"))
      << "the log's name, byte for byte";
  // The controls are reached from the window, as a screen reader walks the tree.
  for (QWidget* control :
       {static_cast<QWidget*>(form_->Memo1), static_cast<QWidget*>(form_->MaskEdit1),
        static_cast<QWidget*>(form_->Button1)}) {
    QAccessibleInterface* up = QAccessible::queryAccessibleInterface(control);
    while (up != nullptr && up != window) up = up->parent();
    EXPECT_EQ(up, window) << control->metaObject()->className();
    QAccessibleInterface* child = QAccessible::queryAccessibleInterface(control);
    EXPECT_GE(child->parent()->indexOfChild(child), 0) << "a child its parent lists";
  }
}

// The text changes that a screen reader is told of, for one object, while it lives.
class AccessibleTextChanges {
 public:
  explicit AccessibleTextChanges(const QObject* of) {
    of_ = of;
    changes_ = &changes;
    // As an assistive technology's connection does; Qt's own accessibility tests do the same.
    Platform()->setActive(true);
    previous_ = QAccessible::installUpdateHandler(&Record);
  }
  ~AccessibleTextChanges() {
    QAccessible::installUpdateHandler(previous_);
    Platform()->setActive(false);
    changes_ = nullptr;
  }
  AccessibleTextChanges(const AccessibleTextChanges&) = delete;
  AccessibleTextChanges& operator=(const AccessibleTextChanges&) = delete;

  QStringList changes;

 private:
  static QPlatformAccessibility* Platform() {
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    EXPECT_NE(platform, nullptr) << "the platform has no accessibility";
    return platform;
  }
  static void Record(QAccessibleEvent* event) {
    if (changes_ == nullptr || event->object() != of_) return;
    switch (event->type()) {
      case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        *changes_ << QString("insert '%1' at %2").arg(e->textInserted()).arg(e->changePosition());
        break;
      }
      case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        *changes_ << QString("remove '%1' at %2").arg(e->textRemoved()).arg(e->changePosition());
        break;
      }
      case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        *changes_ << QString("replace '%1' by '%2' at %3")
                         .arg(e->textRemoved(), e->textInserted())
                         .arg(e->changePosition());
        break;
      }
      default:
        break;
    }
  }

  static inline const QObject* of_ = nullptr;
  static inline QStringList* changes_ = nullptr;
  QAccessible::UpdateHandler previous_ = nullptr;
};

TEST_F(FormTest, TheMacFieldReportsTheChangeThatHappened) {
  ui::TMaskEdit* field = form_->MaskEdit1;
  TypeIntoMac("00");
  const struct {
    const char* what;
    std::function<void()> edit;
    QStringList changes;
  } rows[] = {
      {"a typed digit",
       [field] { QTest::keyClick(field, Qt::Key_1); },
       {"remove ' ' at 3", "insert '1' at 3"}},
      {"a refused key", [field] { QTest::keyClick(field, Qt::Key_Colon); }, {}},
      {"backspace",
       [field] { QTest::keyClick(field, Qt::Key_Backspace); },
       {"remove '1' at 3", "insert ' ' at 3"}},
      {"a paste over the whole text",
       [field] {
         QApplication::clipboard()->setText("00-11-22-33-44-55");
         QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
       },
       {"remove '  -  -  -  -  ' at 3", "insert '11-22-33-44-55' at 3"}},
  };
  for (const auto& row : rows) {
    AccessibleTextChanges changes(field);
    row.edit();
    EXPECT_EQ(changes.changes.join(", ").toStdString(), row.changes.join(", ").toStdString())
        << row.what;
  }
}

TEST_F(FormTest, ClipboardKeysKeepTheMask) {
  QApplication::clipboard()->setText("aa-bb-cc-dd-ee-ff");
  form_->MaskEdit1->setFocus(Qt::TabFocusReason);
  Press(Qt::Key_A, Qt::ControlModifier);
  Press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("aa-bb-cc-dd-ee-ff"));
  Press(Qt::Key_Home);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  Press(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QString("aa-b"));
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("  - b-cc-dd-ee-ff"));
  QApplication::clipboard()->setText("1:2");
  Press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("1 -2b-cc-dd-ee-ff"))
      << "a pasted character that is no letter or digit becomes a blank";
}

TEST_F(FormTest, FullWidthPastesReadAsTheMac) {
  const struct {
    const char* what;
    const char* pasted;
  } rows[] = {
      {"full-width digits and colons", "００：１１：２２：３３：４４：５５"},
      {"full-width digits and hyphens", "００－１１－２２－３３－４４－５５"},
      {"the long-vowel mark between pairs", "00ー11ー22ー33ー44ー55"},
      {"an ideographic space between pairs", "00　11　22　33　44　55"},
      {"ideographic spaces and a line end around it", "　００：１１：２２：３３：４４：５５　\n"},
  };
  for (const auto& row : rows) {
    form_->MaskEdit1->setFocus(Qt::TabFocusReason);
    QApplication::clipboard()->setText(QString::fromUtf8(row.pasted));
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form_->MaskEdit1->MaskedText().toStdString(), "00-11-22-33-44-55") << row.what;
    EXPECT_EQ(form_->MaskEdit1->text().toStdString(), "00-11-22-33-44-55") << row.what;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, PastingFromAClipboardThatNobodyOwnsChangesNothing) {
  // On X11 this leaves the CLIPBOARD selection without an owner.
  QApplication::clipboard()->clear();
  for (QWidget* control :
       {static_cast<QWidget*>(form_->Memo1), static_cast<QWidget*>(form_->Edit2),
        static_cast<QWidget*>(form_->Edit3), static_cast<QWidget*>(form_->MaskEdit1)}) {
    control->setFocus(Qt::TabFocusReason);
    const QString before =
        control->property(control == form_->Memo1 ? "plainText" : "text").toString();
    Press(Qt::Key_V, Qt::ControlModifier);
    Press(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(control->property(control == form_->Memo1 ? "plainText" : "text").toString(), before)
        << control->metaObject()->className();
  }
  EXPECT_TRUE(boxes_.empty());
}

// Qt's Japanese translations stay loaded while the test runs.
class JapaneseToolkitTexts {
 public:
  JapaneseToolkitTexts() {
    EXPECT_TRUE(ui::TApplication::Instance()->LoadToolkitTranslations(
        QLocale(QLocale::Japanese, QLocale::Japan)))
        << "qtbase_ja.qm is missing (Debian package qt6-translations-l10n)";
  }
  ~JapaneseToolkitTexts() { ui::TApplication::Instance()->LoadToolkitTranslations(QLocale::c()); }
};

QAction* ActionNamed(const QMenu& menu, const char* name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == QLatin1String(name)) return action;
  }
  ADD_FAILURE() << "no action " << name;
  return nullptr;
}

TEST_F(FormTest, TheMacFieldsContextMenuIsQtsOwnInJapaneseAndKeepsTheMask) {
  const JapaneseToolkitTexts japanese;
  ui::TMaskEdit* field = form_->MaskEdit1;
  TypeIntoMac("001122334455");
  Press(Qt::Key_Home);
  std::unique_ptr<QMenu> menu(field->CreateContextMenu());
  const QStringList expected_texts = {"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)",
                                      "貼り付け(&P)", "削除",         "すべてを選択"};
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text().section('\t', 0, 0);
  }
  EXPECT_EQ(texts, expected_texts);
  for (const char* name : {"edit-cut", "edit-copy", "edit-delete"}) {
    EXPECT_FALSE(ActionNamed(*menu, name)->isEnabled()) << name << " with nothing selected";
  }
  EXPECT_TRUE(ActionNamed(*menu, "edit-undo")->isEnabled()) << "after typing";
  EXPECT_FALSE(ActionNamed(*menu, "edit-redo")->isEnabled());

  Press(Qt::Key_Right, Qt::ShiftModifier);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  menu.reset(field->CreateContextMenu());
  EXPECT_TRUE(ActionNamed(*menu, "edit-cut")->isEnabled());
  ActionNamed(*menu, "edit-cut")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QString("00-1"));
  EXPECT_EQ(field->MaskedText(), QString("  - 1-22-33-44-55")) << "the dash stays";

  QApplication::clipboard()->setText("aa:bb");
  menu.reset(field->CreateContextMenu());
  ActionNamed(*menu, "edit-paste")->trigger();
  EXPECT_EQ(field->MaskedText(), QString("aa-bb-22-33-44-55"));
  menu.reset(field->CreateContextMenu());
  ActionNamed(*menu, "edit-undo")->trigger();
  EXPECT_EQ(field->MaskedText(), QString("  - 1-22-33-44-55"));
  menu.reset(field->CreateContextMenu());
  ActionNamed(*menu, "select-all")->trigger();
  menu.reset(field->CreateContextMenu());
  ActionNamed(*menu, "edit-delete")->trigger();
  EXPECT_EQ(field->MaskedText(), QString("  -  -  -  -  -  "));
  EXPECT_TRUE(boxes_.empty());
}

// An X client of its own that owns the CLIPBOARD selection, refuses every request for it
// at once and counts them: each fetch of the clipboard is a round of such requests, which
// an owner that never answers holds for the toolkit's whole time-out.
class ClipboardOwner {
 public:
  ClipboardOwner() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(connection_);
    serving_ = std::thread([this] { Serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    serving_.join();
    xcb_disconnect(connection_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  int Requests() const { return requests_; }

 private:
  void Serve() {
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (event == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        ++requests_;
        // Refused: the property None.
        xcb_selection_notify_event_t refusal{};
        refusal.response_type = XCB_SELECTION_NOTIFY;
        refusal.time = request->time;
        refusal.requestor = request->requestor;
        refusal.selection = request->selection;
        refusal.target = request->target;
        refusal.property = XCB_NONE;
        char wire[32] = {};
        std::memcpy(wire, &refusal, sizeof refusal);
        xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, wire);
        xcb_flush(connection_);
      }
      std::free(event);
    }
  }

  xcb_connection_t* const connection_;
  xcb_window_t window_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

TEST_F(FormTest, TheMacFieldsContextMenuFetchesTheClipboardOnce) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "the clipboard's owner is another X client only in the X11 run";
  }
  const ClipboardOwner owner;
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }));
  int before = owner.Requests();
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  const int one_fetch = owner.Requests() - before;
  ASSERT_GT(one_fetch, 0) << "the owner was never asked";

  before = owner.Requests();
  const std::unique_ptr<QMenu> menu(form_->MaskEdit1->CreateContextMenu());
  EXPECT_EQ(owner.Requests() - before, one_fetch);
  EXPECT_FALSE(ActionNamed(*menu, "edit-paste")->isEnabled()) << "nothing to paste";
}

TEST_F(FormTest, EnterRunsTheCheckAndAFullFieldPasses) {
  TypeIntoMac("0011");
  Press(Qt::Key_Return);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QString(kCheckBoxText));
  EXPECT_EQ(form_->MaskEdit1->Model().Cursor(), 6);

  QTest::keyClicks(form_->MaskEdit1, "22334455");
  Press(Qt::Key_Enter);
  Press(Qt::Key_Tab);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(Focused(), form_->Button1);
  EXPECT_EQ(form_->MaskEdit1->MaskedText(), QString("00-11-22-33-44-55"));
}

TEST_F(FormTest, UntouchedFieldPassesAndTheButtonLogsTheFormatError) {
  form_->MaskEdit1->setFocus(Qt::TabFocusReason);
  Press(Qt::Key_Tab);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Focused(), form_->Button1);
  Press(Qt::Key_Return);
  Press(Qt::Key_Space);
  EXPECT_EQ(LogLines(*form_),
            QStringList({"!!!!! MAC format error !!!!!", "!!!!! MAC format error !!!!!"}));
}

TEST_F(FormTest, EnterInOtherFieldsDoesNotPressTheButton) {
  for (QWidget* field :
       {static_cast<QWidget*>(form_->Edit2), static_cast<QWidget*>(form_->Edit3)}) {
    field->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    Press(Qt::Key_Enter);
  }
  EXPECT_TRUE(LogLines(*form_).isEmpty());
}

TEST_F(FormTest, PortNotAnIntegerShowsOneBoxAndTheNextClickWorks) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  TypeIntoMac("001122334455");
  UseLoopback(listener.Port());
  form_->Edit2->setText("abc");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QString("'abc' は整数ではありません."));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(LogLines(*form_).isEmpty());

  form_->Edit2->setText(QString::number(listener.Port()));
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(listener.Receive().has_value());
  EXPECT_EQ(LogLines(*form_).size(), 4);
}

TEST_F(FormTest, ClickSendsToLoopbackAndLogsEachStepNewestInView) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  TypeIntoMac("001a2b3c4d5e");
  UseLoopback(listener.Port());
  QStringList one;
  for (const std::string& line : testing_support::kSentLines) one << QString::fromStdString(line);

  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->size(), 102u);
  EXPECT_EQ((*received)[6], 0x00);
  EXPECT_EQ((*received)[7], 0x1A);
  EXPECT_EQ(LogLines(*form_), one);

  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_TRUE(listener.Receive().has_value());
  EXPECT_EQ(LogLines(*form_), one + one);

  for (int i = 0; i < 10; ++i) QTest::mouseClick(form_->Button1, Qt::LeftButton);
  const QStringList lines = LogLines(*form_);
  EXPECT_EQ(lines.size(), 48);
  const QTextCursor cursor = form_->Memo1->textCursor();
  EXPECT_EQ(cursor.block().blockNumber(), 47);
  EXPECT_TRUE(cursor.atBlockStart());
  EXPECT_TRUE(form_->Memo1->viewport()->rect().contains(form_->Memo1->cursorRect()))
      << "the newest line is out of view";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, TheNewestLineIsInTheWindowsClientArea) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  TypeIntoMac("001a2b3c4d5e");
  UseLoopback(listener.Port());
  for (int i = 0; i < 30; ++i) QTest::mouseClick(form_->Button1, Qt::LeftButton);
  ASSERT_EQ(LogLines(*form_).size(), 120);
  const QRect caret = form_->Memo1->cursorRect();
  const QRect in_window(form_->Memo1->viewport()->mapTo(form_->viewport(), caret.topLeft()),
                        caret.size());
  EXPECT_TRUE(form_->viewport()->rect().contains(in_window))
      << "caret line at y " << in_window.y() << " to " << in_window.bottom()
      << ", client area height " << form_->viewport()->height();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, TheMonitorSeesTheWindowsPacket) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = testing_support::UdpListener("127.0.0.1").Port();
  testing_support::ChildProcess monitor({MAGICPACKET_LISTEN_BINARY, "--bind=127.0.0.1",
                                         "--port=" + std::to_string(port), "--count=1",
                                         "--timeout=20"});
  ASSERT_TRUE(monitor.WaitForError("listening")) << monitor.Err();
  TypeIntoMac("a0b1c2d3e4f5");
  UseLoopback(port);
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(monitor.Wait(), 0);
  EXPECT_NE(monitor.Out().find(", 102 bytes: magic packet for A0-B1-C2-D3-E4-F5\n"),
            std::string::npos)
      << monitor.Out();
}

// What the README's walk-through tells the user to type or paste into the MAC field.
struct WalkThrough {
  QString typed;
  QString pasted;
};

WalkThrough ReadWalkThrough() {
  QFile readme(MAGICPACKET_README);
  EXPECT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
  const QString text = QString::fromUtf8(readme.readAll());
  const QString step = text.section("## Walk-through", 1).section("\n4. ", 0, 0);
  const QRegularExpression typed("Type `([^`]*)` into the MAC field");
  const QRegularExpression pasted("paste the\\s+address as `ip link` prints it,\\s+`([^`]*)`");
  return {typed.match(step).captured(1), pasted.match(step).captured(1)};
}

TEST_F(FormTest, TheReadmesWalkThroughReachesTheMonitor) {
  SKIP_WITHOUT_LOOPBACK();
  const WalkThrough walk = ReadWalkThrough();
  ASSERT_FALSE(walk.typed.isEmpty());
  ASSERT_FALSE(walk.pasted.isEmpty());
  for (const bool paste : {false, true}) {
    const std::uint16_t port = testing_support::UdpListener("127.0.0.1").Port();
    testing_support::ChildProcess monitor({MAGICPACKET_LISTEN_BINARY, "--bind=127.0.0.1",
                                           "--port=" + std::to_string(port), "--count=1",
                                           "--timeout=20"});
    ASSERT_TRUE(monitor.WaitForError("listening")) << monitor.Err();
    UseLoopback(port);
    // Into the MAC field from the button, as the user does: Shift+Tab.
    form_->Button1->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(Focused(), form_->MaskEdit1);
    if (paste) {
      QApplication::clipboard()->setText(walk.pasted);
      Press(Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(form_->MaskEdit1, walk.typed);
    }
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), form_->Button1);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(monitor.Wait(), 0)
        << (paste ? "pasted " + walk.pasted : "typed " + walk.typed).toStdString();
    EXPECT_NE(monitor.Out().find(", 102 bytes: magic packet for 00-1A-2B-3C-4D-5E\n"),
              std::string::npos)
        << monitor.Out();
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, TheToolsLinesStayOutOfTheLogsUndoHistory) {
  const QStringList appended = {"!!!!! MAC format error !!!!!", "!!!!! MAC format error !!!!!"};
  form_->Button1->setFocus(Qt::TabFocusReason);
  Press(Qt::Key_Return);
  Press(Qt::Key_Return);
  ASSERT_EQ(LogLines(*form_), appended);
  form_->Memo1->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 3; ++i) Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_->Memo1->toPlainText().toStdString(), appended.join('\n').toStdString())
      << "undo removed the tool's lines";

  // What the user types stays undoable.
  Press(Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(form_->Memo1, " seen");
  EXPECT_EQ(form_->Memo1->toPlainText().toStdString(),
            (appended.join('\n') + " seen").toStdString());
  for (int i = 0; i < 3; ++i) Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_->Memo1->toPlainText().toStdString(), appended.join('\n').toStdString())
      << "the typing stayed";
  EXPECT_TRUE(boxes_.empty());
}

// Where each line of each block of `edit` starts, as its layout breaks them.
std::vector<int> LineStarts(const QPlainTextEdit& edit) {
  std::vector<int> starts;
  const QTextDocument* log = edit.document();
  for (QTextBlock block = log->firstBlock(); block.isValid(); block = block.next()) {
    log->documentLayout()->blockBoundingRect(block);
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
      starts.push_back(block.position() + block.layout()->lineAt(i).textStart());
    }
  }
  return starts;
}

// The log breaks its lines at white space, and a word wider than the line anywhere, just
// as Qt's own layout does for that rule (and, for one long word alone, as Qt's layout that
// breaks anywhere does), also for a pasted line far longer than Qt's own can lay out soon.
TEST_F(FormTest, TheLogBreaksLinesAtWhiteSpaceAndLongWordsWhereTheyMust) {
  const QString sentence = "Magic packets wake computers on the local network. ";
  const struct {
    const char* what;
    QString text;
    QTextOption::WrapMode same_as;
  } rows[] = {
      {"short words", sentence.repeated(20), QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"words a third of a line wide", QString("abcdefghijklmnopqrst ").repeated(12),
       QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"a word and a long run of spaces", "word" + QString(400, ' ') + sentence.repeated(3),
       QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"a word a little wider than the line", QString(60, 'z'),
       QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"a word many lines wide", QString(900, 'x'), QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"words around long words",
       "one two " + QString(500, 'y') + " three\tfour " + QString(300, 'w') + "\n" + sentence,
       QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"Japanese",
       QString("マジックパケットを送ってネットワーク上のコンピューターを起動します").repeated(6),
       QTextOption::WrapAtWordBoundaryOrAnywhere},
      {"a pasted line of 200000 characters", QString(200000, 'q'), QTextOption::WrapAnywhere},
  };
  QPlainTextEdit qt_layout(form_->widget());
  qt_layout.setGeometry(form_->Memo1->geometry());
  qt_layout.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  qt_layout.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  qt_layout.show();
  for (const auto& row : rows) {
    QApplication::clipboard()->setText(row.text);
    form_->Memo1->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(form_->Memo1->toPlainText() == row.text) << row.what << ": the paste went wrong";
    qt_layout.setWordWrapMode(row.same_as);
    qt_layout.setPlainText(row.text);
    const std::vector<int> expected = LineStarts(qt_layout);
    ASSERT_GT(expected.size(), 1u) << row.what << ": no wrapped line";
    EXPECT_EQ(LineStarts(*form_->Memo1), expected) << row.what;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, ScrollBarsOnlyWhenSmallerThanTheContents) {
  const QRect button = form_->Button1->geometry();
  const QSize contents = form_->widget()->size();
  form_->resize(contents.width() / 2, contents.height() / 2);
  QApplication::processEvents();
  EXPECT_TRUE(form_->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(form_->verticalScrollBar()->isVisible());

  form_->resize(contents.width() + 100, contents.height() + 100);
  QApplication::processEvents();
  EXPECT_FALSE(form_->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form_->verticalScrollBar()->isVisible());
  EXPECT_EQ(form_->Button1->geometry(), button);
  EXPECT_EQ(form_->widget()->pos(), QPoint(0, 0));
}

TEST(FormLifetime, DestroyingTheWindowClosesAnOpenSocketWhileTheLogExists) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  auto form = std::make_unique<TForm1>(platform::SystemSocketApi());
  form->UdpSocket1->SetRemoteHost("127.0.0.1");
  form->UdpSocket1->SetRemotePort(std::to_string(listener.Port()));
  ASSERT_TRUE(form->UdpSocket1->Connect());
  EXPECT_EQ(LogLines(*form), QStringList({"##### Connect #####"}));
  form.reset();  // the disconnect line is written to a memo that still exists
}

}  // namespace

namespace {

// An object whose event handling fails, as a handler of the tool's could.
class FailingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw platform::EConvertError("'x' は整数ではありません");
    if (e->type() == QEvent::User + 1) throw platform::EAbort("quiet");
    return QObject::event(e);
  }
};

TEST(ApplicationTest, ErrorBoxHasOneDefaultOkAndNoEscapeButton) {
  const auto box = ui::MakeErrorBox("Port.", nullptr);
  box->show();
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->windowTitle(), QString());
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
  QTest::keyClick(box.get(), Qt::Key_Escape);
  EXPECT_TRUE(box->isVisible()) << "Escape closed the box";
  QTest::keyClick(box.get(), Qt::Key_Return);
  EXPECT_FALSE(box->isVisible()) << "Return presses OK";
}

TEST(ApplicationTest, EveryDispatchShowsAnEscapedErrorAndDropsAbort) {
  std::vector<SeenBox> boxes;
  ModalBoxWatcher watcher(boxes);
  FailingObject failing;
  QEvent failure(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &failure));
  QEvent abort(static_cast<QEvent::Type>(QEvent::User + 1));
  QCoreApplication::sendEvent(&failing, &abort);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QString("'x' は整数ではありません."));
  EXPECT_EQ(boxes[0].title, QString());
  EXPECT_EQ(boxes[0].button_count, 1);
}

}  // namespace
