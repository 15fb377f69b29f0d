#include "transmit/send_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_socket_api.h"
#include "platform/exceptions.h"
#include "recording_log.h"
#include "transmit/udp_socket.h"

namespace {

using testing_support::Call;
using testing_support::FakeSocketApi;
using testing_support::kSentLines;
using testing_support::RecordingLog;
using testing_support::Script;
using testing_support::SendsSucceed;
using Lines = std::vector<std::string>;

const char* const kMac = "00-11-22-33-44-55";
const char* const kSocket = "socket(AF_INET,SOCK_DGRAM,17)";
const char* const kPermit = "setsockopt(3,SOL_SOCKET,SO_BROADCAST,1,4)";

struct SendCase {
  const char* name;
  std::string mac;
  std::string port;
  std::string host;
  Script script;
  Lines lines;
  Lines calls;
};

// Whole sends' answers with those of one kind of call replaced.
Script With(Script script, Call call, std::vector<int> answers) {
  script[call] = std::move(answers);
  return script;
}

using testing_support::PrintTo;

class SendMagicPacketTest : public testing::TestWithParam<SendCase> {};

TEST_P(SendMagicPacketTest, LogsEachStepInCallOrder) {
  const SendCase& c = GetParam();
  FakeSocketApi api;
  api.script = c.script;
  api.hosts["known.test"] = inet_addr("127.0.0.9");
  RecordingLog log;
  {
    transmit::TUdpSocket socket(api);
    transmit::BindLogEvents(socket, log);
    transmit::SendMagicPacket(c.mac, c.port, c.host, socket, log);
    EXPECT_FALSE(socket.Active());
    EXPECT_FALSE(socket.Connected());
  }
  EXPECT_EQ(log.lines, c.lines);
  EXPECT_EQ(api.calls, c.calls);
  EXPECT_EQ(api.open_sockets, 0);
}

const SendCase kSendCases[] = {
    {"MacRejected",
     "  -  -  -  -  -  ",
     "7",
     "127.0.0.1",
     {},
     {"!!!!! MAC format error !!!!!"},
     {}},
    {"Unicast",
     kMac,
     "7",
     "127.0.0.1",
     SendsSucceed(),
     kSentLines,
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "sendto(3,102,0,127.0.0.1:7)", "shutdown(3,2)",
      "close(3)"}},
    {"BroadcastRefusedUntilPermitted",
     kMac,
     "9",
     "255.255.255.255",
     With(SendsSucceed(), Call::kConnect, {EACCES, 0}),
     {"##### Error #####", "setsockopt = 0", "##### Connect #####", "SendTo = 102",
      "##### Disconnect #####"},
     {kSocket, "connect(3,255.255.255.255:9)", kPermit, "connect(3,255.255.255.255:9)",
      "sendto(3,102,0,255.255.255.255:9)", "shutdown(3,2)", "close(3)"}},
    {"NoSocket",
     kMac,
     "7",
     "127.0.0.1",
     {{Call::kSocket, {EMFILE, EMFILE}}},
     {"##### Error #####", "setsockopt = -1", "##### Error #####", "##### Error #####",
      "SendTo = -1"},
     {kSocket, "setsockopt(-1,SOL_SOCKET,SO_BROADCAST,1,4)", kSocket}},
    {"ConnectFailsBothTimes",
     kMac,
     "7",
     "127.0.0.1",
     {{Call::kSocket, {0}},
      {Call::kConnect, {ENETUNREACH, ENETUNREACH}},
      {Call::kSetSockOpt, {0}},
      {Call::kSendTo, {ENETUNREACH}},
      {Call::kClose, {0}}},
     {"##### Error #####", "setsockopt = 0", "##### Error #####", "##### Error #####",
      "SendTo = -1"},
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "connect(3,127.0.0.1:7)",
      "sendto(3,102,0,127.0.0.1:7)", "close(3)"}},
    {"SetOptionFails",
     kMac,
     "7",
     "127.0.0.1",
     With(SendsSucceed(), Call::kSetSockOpt, {ENOPROTOOPT}),
     {"##### Connect #####", "setsockopt = -1", "SendTo = 102", "##### Disconnect #####"},
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "sendto(3,102,0,127.0.0.1:7)", "shutdown(3,2)",
      "close(3)"}},
    {"SendFails",
     kMac,
     "7",
     "127.0.0.1",
     With(SendsSucceed(), Call::kSendTo, {ECONNREFUSED}),
     {"##### Connect #####", "setsockopt = 0", "##### Error #####", "SendTo = -1",
      "##### Disconnect #####"},
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "sendto(3,102,0,127.0.0.1:7)", "shutdown(3,2)",
      "close(3)"}},
    {"ShutdownFails",
     kMac,
     "7",
     "127.0.0.1",
     With(SendsSucceed(), Call::kShutdown, {ENOTCONN}),
     {"##### Connect #####", "setsockopt = 0", "SendTo = 102", "##### Error #####",
      "##### Disconnect #####"},
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "sendto(3,102,0,127.0.0.1:7)", "shutdown(3,2)",
      "close(3)"}},
    {"EmptyHostIsAnyAddress",
     kMac,
     "7",
     "",
     SendsSucceed(),
     kSentLines,
     {kSocket, "connect(3,0.0.0.0:7)", kPermit, "sendto(3,102,0,0.0.0.0:7)", "shutdown(3,2)",
      "close(3)"}},
    {"HostNameLookedUp",
     kMac,
     "7",
     "known.test",
     SendsSucceed(),
     kSentLines,
     {kSocket, "lookup(known.test)", "connect(3,127.0.0.9:7)", kPermit,
      "sendto(3,102,0,127.0.0.9:7)", "shutdown(3,2)", "close(3)"}},
    {"UnresolvedNameSendsNothing",
     kMac,
     "7",
     "unknown.test",
     {{Call::kSocket, {0}}, {Call::kSetSockOpt, {0}}, {Call::kClose, {0}}},
     {"##### Error #####", "setsockopt = 0", "##### Error #####", "##### Error #####",
      "SendTo = -1"},
     {kSocket, "lookup(unknown.test)", kPermit, "lookup(unknown.test)", "close(3)"}},
    {"DigitFirstNonAddressIsNeverLookedUp",
     kMac,
     "7",
     "1.2.3.4.5",
     {{Call::kSocket, {0}}, {Call::kSetSockOpt, {0}}, {Call::kClose, {0}}},
     {"##### Error #####", "setsockopt = 0", "##### Error #####", "##### Error #####",
      "SendTo = -1"},
     {kSocket, kPermit, "close(3)"}},
    {"ShortAddressForms",
     kMac,
     "7",
     "0x7f.1",
     SendsSucceed(),
     kSentLines,
     {kSocket, "connect(3,127.0.0.1:7)", kPermit, "sendto(3,102,0,127.0.0.1:7)", "shutdown(3,2)",
      "close(3)"}},
    {"PortWrapsToSixteenBits",
     kMac,
     "-1",
     "0177.0.0.1",
     SendsSucceed(),
     kSentLines,
     {kSocket, "connect(3,127.0.0.1:65535)", kPermit, "sendto(3,102,0,127.0.0.1:65535)",
      "shutdown(3,2)", "close(3)"}},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, SendMagicPacketTest, testing::ValuesIn(kSendCases),
                         testing_support::CaseName());

TEST(SendMagicPacketErrors, PortNotAnIntegerRaisesBeforeTouchingTheSocket) {
  FakeSocketApi api;
  RecordingLog log;
  transmit::TUdpSocket socket(api);
  transmit::BindLogEvents(socket, log);
  socket.SetRemoteHost("before");
  try {
    transmit::SendMagicPacket(kMac, "abc", "127.0.0.1", socket, log);
    FAIL() << "no exception";
  } catch (const platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' は整数ではありません");
  }
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(api.calls.empty());
  EXPECT_EQ(socket.RemoteHost(), "before");

  // The next click behaves as if the failed one had not happened.
  api.script = SendsSucceed();
  transmit::SendMagicPacket(kMac, "7", "127.0.0.1", socket, log);
  EXPECT_EQ(log.lines, kSentLines);
}

TEST(SendMagicPacketErrors, SendsTheMagicPacketAsPayload) {
  FakeSocketApi api;
  api.script = SendsSucceed();
  RecordingLog log;
  transmit::TUdpSocket socket(api);
  transmit::SendMagicPacket("01-23-45-67-89-ab", "7", "127.0.0.1", socket, log);
  ASSERT_EQ(api.last_payload.size(), 102u);
  EXPECT_EQ(api.last_payload[0], 0xFF);
  EXPECT_EQ(api.last_payload[6], 0x01);
  EXPECT_EQ(api.last_payload[101], 0xAB);
}

TEST(TUdpSocketTest, ServiceNamesAreLookedUpButDigitsAreNot) {
  FakeSocketApi api;
  api.script = {{Call::kSocket, {0, 0, 0}},
                {Call::kConnect, {0, 0, 0}},
                {Call::kShutdown, {0, 0, 0}},
                {Call::kClose, {0, 0, 0}}};
  api.services["echo"] = 7;
  transmit::TUdpSocket socket(api);
  socket.SetRemoteHost("127.0.0.1");
  socket.SetRemotePort("echo");
  socket.Open();
  socket.Close();
  socket.SetRemotePort("0x9");
  socket.Open();
  socket.Close();
  socket.SetRemotePort("9");
  socket.Open();
  socket.Close();
  EXPECT_EQ(api.calls,
            (Lines{kSocket, "service(echo)", "connect(3,127.0.0.1:7)", "shutdown(3,2)", "close(3)",
                   kSocket, "service(0x9)", "connect(4,127.0.0.1:9)", "shutdown(4,2)", "close(4)",
                   kSocket, "connect(5,127.0.0.1:9)", "shutdown(5,2)", "close(5)"}));
}

TEST(TUdpSocketTest, ChangingTheDestinationClosesAndDestroyingCloses) {
  FakeSocketApi api;
  api.script = {{Call::kSocket, {0, 0}},
                {Call::kConnect, {0, 0}},
                {Call::kShutdown, {0, 0}},
                {Call::kClose, {0, 0}}};
  RecordingLog log;
  {
    transmit::TUdpSocket socket(api);
    transmit::BindLogEvents(socket, log);
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort("7");
    EXPECT_TRUE(socket.Connect());
    socket.SetRemotePort("7");  // same text: stays connected
    EXPECT_TRUE(socket.Connected());
    socket.SetRemoteHost("127.0.0.2");
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(socket.Handle(), platform::kInvalidSocket);
    socket.Open();
    EXPECT_TRUE(socket.Connected());
  }
  EXPECT_EQ(log.lines, (Lines{"##### Connect #####", "##### Disconnect #####",
                              "##### Connect #####", "##### Disconnect #####"}));
  EXPECT_EQ(api.open_sockets, 0);
}

TEST(TUdpSocketTest, ErrorEventCarriesTheCodeAndSendEventComesFirst) {
  FakeSocketApi api;
  api.script = With(SendsSucceed(), Call::kSendTo, {EMSGSIZE});
  api.script.erase(Call::kSetSockOpt);
  transmit::TUdpSocket socket(api);
  std::vector<std::string> events;
  socket.OnError = [&](transmit::TUdpSocket&, int code) {
    events.push_back("error " + std::to_string(code));
  };
  socket.OnSend = [&](transmit::TUdpSocket&, const void*&, int& length) {
    events.push_back("send " + std::to_string(length));
  };
  socket.SetRemoteHost("127.0.0.1");
  socket.Open();
  const char data[4] = {};
  EXPECT_EQ(socket.SendTo(data, 4, &*socket.RemoteAddress(), 0), -1);
  EXPECT_EQ(events, (Lines{"send 4", "error " + std::to_string(EMSGSIZE)}));
}

}  // namespace

namespace {

// What the command reports, which the command-line sender's exit status is made from.
struct ResultCase {
  const char* name;
  std::string mac;
  std::string host;
  testing_support::Script script;
  bool mac_rejected;
  long bytes_sent;
  int errors;
};

class SendResultTest : public testing::TestWithParam<ResultCase> {};

TEST_P(SendResultTest, ReportsBytesSentAndErrorsSeen) {
  const ResultCase& c = GetParam();
  testing_support::FakeSocketApi api;
  api.script = c.script;
  RecordingLog log;
  transmit::TUdpSocket socket(api);
  transmit::BindLogEvents(socket, log);
  const transmit::SendResult result = transmit::SendMagicPacket(c.mac, "9", c.host, socket, log);
  EXPECT_EQ(result.mac_rejected, c.mac_rejected);
  EXPECT_EQ(result.bytes_sent, c.bytes_sent);
  EXPECT_EQ(result.errors, c.errors);
  EXPECT_EQ(result.SentWhole(), c.bytes_sent == 102);
}

using testing_support::Call;

const ResultCase kResultCases[] = {
    {"Sent", kMac, "127.0.0.1", testing_support::SendsSucceed(), false, 102, 0},
    {"BroadcastSentAfterTheExpectedRefusal", kMac, "255.255.255.255",
     With(testing_support::SendsSucceed(), Call::kConnect, {EACCES, 0}), false, 102, 1},
    {"MacRejected", "00-11", "127.0.0.1", {}, true, -1, 0},
    {"NoSocket", kMac, "127.0.0.1", {{Call::kSocket, {EMFILE, EMFILE}}}, false, -1, 3},
    {"SentButShutdownFailed", kMac, "127.0.0.1",
     With(testing_support::SendsSucceed(), Call::kShutdown, {ENOTCONN}), false, 102, 1},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, SendResultTest, testing::ValuesIn(kResultCases),
                         testing_support::CaseName());

}  // namespace
