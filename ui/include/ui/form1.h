#pragma once

#include <QPushButton>
#include <QScrollArea>
#include <memory>
#include <string_view>

class QLabel;

namespace platform {
class SocketApi;
}
namespace transmit {
class KnownHostApi;
class Log;
class TUdpSocket;
}  // namespace transmit

namespace ui {

class TMaskEdit;
class TMemo;
class TEdit;

// A push button that also runs on Return or Enter while it has the focus, without being
// the window's default button.
class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The main window: the MAC, port and host fields, the send button, the log and the UDP
// socket whose events write to it. Its client area scrolls over the controls when it is
// smaller than they need.
class TForm1 : public QScrollArea {
  Q_OBJECT

  // The scrolled widget that holds every control. Declared before the controls, as
  // members are built in declaration order and each control is created inside it.
  QWidget* const contents_;
  // The socket layer of UdpSocket1, which answers the name of a send from the look-up that
  // ran on a thread of its own before it. Declared before the socket that uses it.
  const std::unique_ptr<transmit::KnownHostApi> sockets_;

 public:
  // `sockets` must outlive every look-up the window starts, as the process's own socket
  // layer does: a look-up's thread may run on after the window is gone.
  explicit TForm1(platform::SocketApi& sockets, QWidget* parent = nullptr);
  ~TForm1() override;

  TButton* const Button1;
  const std::unique_ptr<transmit::TUdpSocket> UdpSocket1;
  TMemo* const Memo1;
  QLabel* const Label1;
  QLabel* const Label2;
  TEdit* const Edit2;
  QLabel* const Label3;
  TEdit* const Edit3;
  TMaskEdit* const MaskEdit1;

  // Runs the send command on the three fields, the socket and the log. A host name is
  // looked up on a thread of its own first, so that the window answers meanwhile; the
  // send and all of its lines follow the answer. A press while a send runs is ignored.
  void Button1Click(QObject* Sender);
  // Whether a send waits for its host name's look-up.
  bool Sending() const { return look_up_ != nullptr; }
  void UdpSocket1Connect(transmit::TUdpSocket& Sender);
  void UdpSocket1Error(transmit::TUdpSocket& Sender, int SocketError);
  void UdpSocket1Disconnect(transmit::TUdpSocket& Sender);

  // Appends one whole line to the log and brings its start into view.
  void AppendLogLine(std::string_view line);

 private:
  void PlaceControls();
  // Scrolls the client area the least that shows the whole of a field that got the focus,
  // and its label; Qt's own scrolling shows only the field's text cursor.
  void ShowFocusedField(QWidget* field);

  class LookUp;

  const std::unique_ptr<transmit::Log> log_;
  // The look-up that the send under way waits for; null when no send waits.
  std::shared_ptr<LookUp> look_up_;
  // Follows the application's focus; cut first when the window goes, as destroying its
  // controls moves the focus.
  QMetaObject::Connection focus_followed_;
};

}  // namespace ui
