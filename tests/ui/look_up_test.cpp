// The window while a send waits for its host name: the look-up runs on a thread of its own
// against a scripted resolver that answers only when the test lets it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fake_socket_api.h"
#include "modal_box_watcher.h"
#include "recording_log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "ui/form1.h"
#include "ui/mask_edit.h"
#include "ui/text_controls.h"

namespace {

using testing_support::Call;
using testing_support::PrintTo;
using testing_support::Script;
using Lines = std::vector<std::string>;

// A scripted socket layer whose name look-ups wait until the test releases them, and say
// on which thread they ran.
class SlowResolver final : public testing_support::FakeSocketApi {
 public:
  std::optional<in_addr_t> LookUpHost(const std::string& name) override {
    std::unique_lock<std::mutex> hold(mutex_);
    asked_.push_back(name);
    on_the_gui_thread_ = on_the_gui_thread_ || std::this_thread::get_id() == gui_thread_;
    changed_.wait(hold, [this] { return released_; });
    const auto it = hosts.find(name);
    ++answered_;
    changed_.notify_all();
    return it == hosts.end() ? std::nullopt : std::optional<in_addr_t>(it->second);
  }

  // Lets every look-up, waiting or to come, answer.
  void Release() {
    const std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `count` look-ups have returned, after which no thread uses this any more.
  bool WaitAnswered(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return answered_ >= count; });
  }
  Lines Asked() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return asked_;
  }
  bool AskedOnTheGuiThread() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return on_the_gui_thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int answered_ = 0;
  Lines asked_;
  bool on_the_gui_thread_ = false;
  const std::thread::id gui_thread_ = std::this_thread::get_id();
};

in_addr_t Address(const char* text) { return inet_addr(text); }

Lines LogLines(const ui::TForm1& form) {
  const QString text = form.Memo1->toPlainText();
  Lines lines;
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
  return lines;
}

void FillFields(ui::TForm1& form, const char* mac, const char* port, const char* host) {
  form.MaskEdit1->SetMaskedText(mac);
  form.Edit2->setText(port);
  form.Edit3->setText(host);
}

struct NameCase {
  const char* name;
  std::optional<const char*> address;  // what the name resolves to; none: not found
  Script script;
  Lines lines;
};

class LookUpLinesTest : public testing::TestWithParam<NameCase> {};

// The lines of a send to a host name, after its look-up on another thread, are those that
// the send command writes when it looks the name up itself, in the same order.
TEST_P(LookUpLinesTest, AreTheSendCommandsOwnInTheSameOrder) {
  const NameCase& row = GetParam();
  const std::string host = "wol-target.example";
  SlowResolver api;
  if (row.address) api.hosts[host] = Address(*row.address);
  api.script = row.script;
  auto form = std::make_unique<ui::TForm1>(api);
  FillFields(*form, "00-1a-2b-3c-4d-5e", "9", host.c_str());

  form->Button1->click();
  EXPECT_TRUE(form->Sending());
  EXPECT_TRUE(LogLines(*form).empty()) << "a line before the look-up answered";
  api.Release();
  ASSERT_TRUE(api.WaitAnswered(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Sending(); }));

  EXPECT_EQ(LogLines(*form), row.lines);
  EXPECT_EQ(api.Asked(), Lines{host}) << "one look-up per send, the socket's own call";
  EXPECT_FALSE(api.AskedOnTheGuiThread());

  // The same send with the send command resolving on the calling thread.
  testing_support::FakeSocketApi direct;
  if (row.address) direct.hosts[host] = Address(*row.address);
  direct.script = row.script;
  transmit::TUdpSocket socket(direct);
  testing_support::RecordingLog log;
  transmit::BindLogEvents(socket, log);
  transmit::SendMagicPacket("00-1a-2b-3c-4d-5e", "9", host, socket, log);
  EXPECT_EQ(log.lines, row.lines);
  Lines socket_calls;
  for (const std::string& call : direct.calls) {
    if (call.rfind("lookup(", 0) != 0) socket_calls.push_back(call);
  }
  EXPECT_EQ(api.calls, socket_calls) << "the socket calls around the look-up";
  form.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LookUpLinesTest,
    testing::Values(NameCase{"NameOfAUnicastAddress",
                             "127.0.0.1",
                             testing_support::SendsSucceed(),
                             {"##### Connect #####", "setsockopt = 0", "SendTo = 102",
                              "##### Disconnect #####"}},
                    NameCase{"NameThatIsNotFound",
                             std::nullopt,
                             {{Call::kSocket, {0}}, {Call::kSetSockOpt, {0}}, {Call::kClose, {0}}},
                             {"##### Error #####", "setsockopt = 0", "##### Error #####",
                              "##### Error #####", "SendTo = -1"}},
                    NameCase{"NameOfTheBroadcastAddress",
                             "255.255.255.255",
                             {{Call::kSocket, {0}},
                              {Call::kConnect, {EACCES, 0}},
                              {Call::kSetSockOpt, {0}},
                              {Call::kSendTo, {0}},
                              {Call::kShutdown, {0}},
                              {Call::kClose, {0}}},
                             {"##### Error #####", "setsockopt = 0", "##### Connect #####",
                              "SendTo = 102", "##### Disconnect #####"}}),
    testing_support::CaseName());

// A window of the test's own, shown and active, on a resolver that waits.
class LookUpTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<ui::TForm1>(api_);
    FillFields(*form_, "00-1a-2b-3c-4d-5e", "9", "wol-target.example");
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  void TearDown() override {
    // The look-up's thread must be done with the resolver before the resolver goes.
    api_.Release();
    EXPECT_TRUE(api_.WaitAnswered(static_cast<int>(api_.Asked().size())));
    form_.reset();
  }

  SlowResolver api_;
  std::unique_ptr<ui::TForm1> form_;
};

TEST_F(LookUpTest, PressesWhileALookUpRunsAreIgnoredAndTheFocusStays) {
  api_.hosts["wol-target.example"] = Address("127.0.0.1");
  api_.script = testing_support::SendsSucceed();
  form_->Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form_->Button1, Qt::Key_Space);
  ASSERT_TRUE(form_->Sending());

  // The window takes input meanwhile: typing, and more presses of the button.
  QTest::keyClick(form_->Button1, Qt::Key_Return);
  QTest::keyClick(form_->Button1, Qt::Key_Space);
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  form_->Edit2->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form_->Edit2, "0");
  EXPECT_EQ(form_->Edit2->text(), QString("0"))
      << "Tab selects the whole field, typing replaces it";
  form_->Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form_->Button1, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), form_->Button1);
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_TRUE(LogLines(*form_).empty());

  api_.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->Sending(); }));
  EXPECT_EQ(LogLines(*form_), testing_support::kSentLines) << "the lines of one send";
  EXPECT_EQ(api_.Asked(), Lines{"wol-target.example"});
  EXPECT_NE(std::find(api_.calls.begin(), api_.calls.end(), "connect(3,127.0.0.1:9)"),
            api_.calls.end())
      << "the port as it was at the press";
}

TEST_F(LookUpTest, AnAnswerAfterTheWindowWentIsDropped) {
  // Nothing scripted: a socket call after the window went would fail the test.
  form_->Button1->click();
  ASSERT_TRUE(form_->Sending());
  form_.reset();
  api_.Release();
  ASSERT_TRUE(api_.WaitAnswered(1));
  QTest::qWait(50);
  EXPECT_TRUE(api_.calls.empty());
}

TEST_F(LookUpTest, TheNextPressAfterAnAnswerSendsAgain) {
  api_.hosts["wol-target.example"] = Address("127.0.0.1");
  api_.script = testing_support::SendsSucceed(2);
  api_.Release();
  for (int send = 1; send <= 2; ++send) {
    form_->Button1->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->Sending(); })) << "send " << send;
  }
  Lines twice = testing_support::kSentLines;
  twice.insert(twice.end(), testing_support::kSentLines.begin(), testing_support::kSentLines.end());
  EXPECT_EQ(LogLines(*form_), twice);
  EXPECT_EQ(api_.Asked(), (Lines{"wol-target.example", "wol-target.example"}))
      << "each send asks the resolver afresh";
}

struct TextErrorCase {
  const char* name;
  const char* mac;
  const char* port;
  Lines lines;
  std::vector<QString> boxes;
};

class LookUpTextErrorTest : public testing::TestWithParam<TextErrorCase> {};

// The MAC and port texts are read before the look-up, so their error shows at once and
// the resolver is never asked.
TEST_P(LookUpTextErrorTest, ShowsAtOnceWithoutALookUp) {
  SlowResolver api;
  std::vector<testing_support::SeenBox> boxes;
  testing_support::ModalBoxWatcher watcher(boxes);
  ui::TForm1 form(api);
  FillFields(form, GetParam().mac, GetParam().port, "wol-target.example");
  form.Button1->click();
  EXPECT_FALSE(form.Sending());
  EXPECT_EQ(LogLines(form), GetParam().lines);
  std::vector<QString> texts;
  for (const auto& box : boxes) texts.push_back(box.text);
  EXPECT_EQ(texts, GetParam().boxes);
  EXPECT_TRUE(api.Asked().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, LookUpTextErrorTest,
                         testing::Values(TextErrorCase{"MacThatIsNoMac",
                                                       "00-1a-2b-3c-4d-  ",
                                                       "9",
                                                       {"!!!!! MAC format error !!!!!"},
                                                       {}},
                                         TextErrorCase{"PortThatIsNoInteger",
                                                       "00-1a-2b-3c-4d-5e",
                                                       "abc",
                                                       {},
                                                       {QString("'abc' は整数ではありません.")}}),
                         testing_support::CaseName());

}  // namespace
