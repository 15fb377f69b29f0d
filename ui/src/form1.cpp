#include "ui/form1.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "packet/magic_packet.h"
#include "transmit/known_host.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/form_accessible.h"
#include "ui/mask_edit.h"
#include "ui/text_controls.h"

namespace ui {
namespace {

// The layout was made for a font 12 pixels high with characters 6 pixels wide on average.
constexpr int kDesignTextHeight = 12;
constexpr int kDesignTextWidth = 6;

// The average character width that the layout scales by: a half-width figure. CJK fonts
// declare a full-width average (twice their Latin letters); for a font whose declared
// average is more than 1.5 times its "x", the advance of "x" is taken instead.
int LayoutCharWidth(const QFontMetrics& metrics) {
  const int average = metrics.averageCharWidth();
  const int x = metrics.horizontalAdvance(QLatin1Char('x'));
  return 2 * average > 3 * x ? x : average;
}

struct Place {
  int left, top, width, height;
};

// The log as the send command sees it: the memo's lines.
class MemoLog final : public transmit::Log {
 public:
  explicit MemoLog(TForm1& form) : form_(form) {}
  void Append(std::string_view line) override { form_.AppendLogLine(line); }

 private:
  TForm1& form_;
};

// Distance from a line edit's top to the baseline of its text, as the line edit draws it:
// one line of its font centred in the rectangle inside its frame and text margins.
int TextBaseline(const QLineEdit& field) {
  QStyleOptionFrame option;
  option.initFrom(&field);
  option.rect = QRect(QPoint(0, 0), field.size());
  option.lineWidth = field.hasFrame()
                         ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect inside = field.style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, &field)
                           .marginsRemoved(field.textMargins());
  const QFontMetrics metrics(field.font());
  return inside.y() + (inside.height() - metrics.height() + 1) / 2 + metrics.ascent();
}

// Distance from a top-aligned label's top to the baseline of its text. The fallback font
// of the Japanese characters can make the line's ascent larger than the font's own.
int TextBaseline(const QLabel& label) {
  QTextLayout layout(label.text(), label.font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return label.contentsRect().y() + qRound(line.ascent());
}

QLabel* MakeLabel(const char* caption, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

// Remembers a look-up's answer for the send that follows it, and forgets it after.
class KnownHost {
 public:
  KnownHost(transmit::KnownHostApi& api, const std::string& name, std::optional<in_addr_t> address)
      : api_(api) {
    api_.Remember(name, address);
  }
  ~KnownHost() { api_.Forget(); }
  KnownHost(const KnownHost&) = delete;
  KnownHost& operator=(const KnownHost&) = delete;

 private:
  transmit::KnownHostApi& api_;
};

}  // namespace

// One host name's look-up on a thread of its own, with the same resolver call as the socket
// makes itself. Its answer reaches the window through the window's event queue. The thread
// shares this object, never the window: once the window is gone it finds nobody to answer
// and ends on its own. Nothing ever waits for the thread, so a resolver that never answers
// holds neither the window nor the end of the process.
class TForm1::LookUp {
 public:
  using Answer = std::function<void(std::optional<in_addr_t>)>;

  LookUp(TForm1* form, Answer answer) : form_(form), answer_(std::move(answer)) {}

  // Starts the thread; false when the system gives none.
  static bool Start(const std::shared_ptr<LookUp>& self, platform::SocketApi& resolver,
                    const std::string& host) {
    try {
      std::thread([self, api = &resolver, host] { self->Deliver(api->LookUpHost(host)); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The window goes: an answer that comes later is dropped.
  void Abandon() {
    const std::lock_guard<std::mutex> hold(mutex_);
    form_ = nullptr;
  }

 private:
  // On the look-up's thread. The window cannot go while this holds the mutex, and Qt drops
  // an event posted to it that it does not live to receive.
  void Deliver(std::optional<in_addr_t> address) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (form_ == nullptr) return;
    QMetaObject::invokeMethod(
        form_, [answer = answer_, address] { Dispatch([&] { answer(address); }); },
        Qt::QueuedConnection);
  }

  std::mutex mutex_;
  TForm1* form_;
  const Answer answer_;
};

TButton::TButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

TForm1::TForm1(platform::SocketApi& sockets, QWidget* parent)
    : QScrollArea(parent),
      contents_(new QWidget),
      sockets_(std::make_unique<transmit::KnownHostApi>(sockets)),
      Button1(new TButton(QString::fromUtf8("WOL UDP 送信"), contents_)),
      UdpSocket1(std::make_unique<transmit::TUdpSocket>(*sockets_)),
      Memo1(new TMemo(contents_)),
      Label1(MakeLabel("相手のMAC", contents_)),
      Label2(MakeLabel("Port番号", contents_)),
      Edit2(new TEdit(QStringLiteral("7"), contents_)),
      Label3(MakeLabel("IPアドレス", contents_)),
      Edit3(new TEdit(QStringLiteral("192.168.0.1"), contents_)),
      MaskEdit1(new TMaskEdit(contents_)),
      log_(std::make_unique<MemoLog>(*this)) {
  InstallFormAccessibility();
  setWindowTitle(QString::fromUtf8("MagicPacket (WOL) テスト"));
  setWindowIcon(AppIcon());
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setBackgroundRole(QPalette::Window);
  contents_->setAutoFillBackground(false);
  setWidget(contents_);

  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);
  MaskEdit1->SetMaskedText(QString::fromLatin1(
      MacMaskModel::kEmptyText.data(), static_cast<qsizetype>(MacMaskModel::kEmptyText.size())));

  PlaceControls();
  // The log has no label on screen; a screen reader names it.
  Memo1->setAccessibleName(QString::fromUtf8("ログ"));
  // Each field is named by its label for assistive technology, and carries the relation.
  Label1->setBuddy(MaskEdit1);
  Label2->setBuddy(Edit2);
  Label3->setBuddy(Edit3);

  setTabOrder(Button1, Memo1);
  setTabOrder(Memo1, Edit2);
  setTabOrder(Edit2, Edit3);
  setTabOrder(Edit3, MaskEdit1);
  setTabOrder(MaskEdit1, Button1);

  connect(Button1, &QPushButton::clicked, this,
          [this] { Dispatch([this] { Button1Click(Button1); }); });
  UdpSocket1->OnConnect = [this](transmit::TUdpSocket& s) { UdpSocket1Connect(s); };
  UdpSocket1->OnError = [this](transmit::TUdpSocket& s, int code) { UdpSocket1Error(s, code); };
  UdpSocket1->OnDisconnect = [this](transmit::TUdpSocket& s) { UdpSocket1Disconnect(s); };

  focus_followed_ = connect(qApp, &QApplication::focusChanged, this,
                            [this](QWidget* /*old*/, QWidget* now) { ShowFocusedField(now); });

  MaskEdit1->ClearChanged();
  Button1->setFocus(Qt::OtherFocusReason);
  // Position and client size as laid out; the window's own size is never scaled.
  setGeometry(192, 107, 415, 288);
}

TForm1::~TForm1() {
  if (look_up_) look_up_->Abandon();
  disconnect(focus_followed_);
  // The socket goes first, while the log it may still write to exists.
  UdpSocket1->Close();
}

void TForm1::PlaceControls() {
  const QFontMetrics metrics(font());
  const int text_height = metrics.height();
  const int text_width = LayoutCharWidth(metrics);
  const auto scale = [&](const Place& p) {
    return QRect(p.left * text_width / kDesignTextWidth, p.top * text_height / kDesignTextHeight,
                 p.width * text_width / kDesignTextWidth,
                 p.height * text_height / kDesignTextHeight);
  };
  Button1->setGeometry(scale({160, 96, 97, 25}));
  Memo1->setGeometry(scale({16, 136, 385, 137}));
  Edit2->setGeometry(scale({320, 24, 81, 20}));
  Edit3->setGeometry(scale({88, 56, 313, 20}));
  MaskEdit1->setGeometry(scale({88, 24, 145, 20}));
  // Labels size themselves to their text. The stored layout puts each one lower than the
  // field beside it so that the two texts stand level; at any font, put its text's
  // baseline on the field's.
  for (const auto& [label, place, field] :
       {std::tuple{Label1, Place{16, 32, 59, 12}, static_cast<QLineEdit*>(MaskEdit1)},
        std::tuple{Label2, Place{256, 32, 45, 12}, static_cast<QLineEdit*>(Edit2)},
        std::tuple{Label3, Place{16, 64, 46, 12}, static_cast<QLineEdit*>(Edit3)}}) {
    label->adjustSize();
    label->move(scale(place).left(), field->y() + TextBaseline(*field) - TextBaseline(*label));
  }
  // The scrollable contents reach to the farthest right and bottom edges of the controls.
  QRect extent;
  for (const QWidget* child : contents_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    extent |= child->geometry();
  }
  contents_->resize(extent.right() + 1, extent.bottom() + 1);
}

void TForm1::ShowFocusedField(QWidget* field) {
  for (const QLabel* label : {Label1, Label2, Label3}) {
    if (field == nullptr || label->buddy() != field) continue;
    const QRect whole = field->geometry() | label->geometry();
    for (const auto& [bar, low, high, extent] :
         {std::tuple{horizontalScrollBar(), whole.left(), whole.right(), viewport()->width()},
          std::tuple{verticalScrollBar(), whole.top(), whole.bottom(), viewport()->height()}}) {
      // The far edge first, then the near one, which wins when both cannot be shown.
      if (high >= bar->value() + extent) bar->setValue(high - extent + 1);
      if (low < bar->value()) bar->setValue(low);
    }
  }
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  // One send at a time, as when the look-up held the window: the lines of two sends never
  // mix, and the button stays as it is (disabling it would throw the focus into the log).
  if (look_up_) return;
  const std::string mac_text = MaskEdit1->MaskedText().toStdString();
  const std::string port_text = Edit2->text().toStdString();
  const std::string host = Edit3->text().toStdString();
  if (!transmit::TUdpSocket::LooksUpByName(host)) {
    transmit::SendMagicPacket(mac_text, port_text, host, *UdpSocket1, *log_);
    return;
  }
  // The send command's reading of the MAC and port texts, before the look-up: a format error
  // line or a conversion error box never waits for the resolver.
  const packet::MacParseResult parsed = packet::ParseMacAddress(mac_text);
  if (!parsed.ok()) {
    AppendLogLine(transmit::kMacFormatErrorLine);
    return;
  }
  const std::uint16_t port = transmit::PortValue(port_text);
  auto look_up = std::make_shared<LookUp>(
      this, [this, mac = parsed.mac, port, host](std::optional<in_addr_t> address) {
        look_up_.reset();
        const KnownHost known(*sockets_, host, address);
        (void)transmit::SendPacket(mac, port, host, *UdpSocket1, *log_);
      });
  if (!LookUp::Start(look_up, sockets_->Beneath(), host)) {
    // Without a thread the socket looks the name up itself, holding the window meanwhile.
    (void)transmit::SendPacket(parsed.mac, port, host, *UdpSocket1, *log_);
    return;
  }
  look_up_ = std::move(look_up);
}

void TForm1::UdpSocket1Connect(transmit::TUdpSocket& /*Sender*/) {
  AppendLogLine(transmit::kConnectLine);
}

void TForm1::UdpSocket1Error(transmit::TUdpSocket& /*Sender*/, int /*SocketError*/) {
  AppendLogLine(transmit::kErrorLine);
}

void TForm1::UdpSocket1Disconnect(transmit::TUdpSocket& /*Sender*/) {
  AppendLogLine(transmit::kDisconnectLine);
}

void TForm1::AppendLogLine(std::string_view line) {
  // The tool's lines are no edits of the user's: they stay out of the undo history, so that
  // Ctrl+Z never takes one away and the history does not grow with every send. Turning the
  // history off empties it; what the user types after the line can be undone again.
  QTextDocument* log = Memo1->document();
  log->setUndoRedoEnabled(false);
  Memo1->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  log->setUndoRedoEnabled(true);
  QTextCursor at_line(Memo1->document()->lastBlock());
  at_line.movePosition(QTextCursor::StartOfBlock);
  Memo1->setTextCursor(at_line);
  Memo1->ensureCursorVisible();
  // At a font larger than the design font the memo reaches below the client area: scroll
  // the window the least that brings the caret's line into view.
  const QRect caret = Memo1->cursorRect();
  const int top = Memo1->viewport()->mapTo(contents_, caret.topLeft()).y();
  const int bottom = top + caret.height();
  QScrollBar* bar = verticalScrollBar();
  if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
  if (top < bar->value()) bar->setValue(top);
}

}  // namespace ui
