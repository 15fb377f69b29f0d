#include "cli/send/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/machines/targets.h"
#include "fake_socket_api.h"
#include "loopback_support.h"
#include "recording_log.h"
#include "send_run_support.h"
#include "temp_folder.h"
#include "udp_listener.h"

namespace {

using testing_support::Call;
using testing_support::FakeSocketApi;
using testing_support::kSentLines;
using testing_support::ReadAll;
using testing_support::Script;
using testing_support::SendsSucceed;
using Lines = std::vector<std::string>;

using FakeMacNames = testing_support::PrinterName;
using testing_support::Captured;

Script With(Script script, Call call, std::vector<int> answers) {
  script[call] = std::move(answers);
  return script;
}

const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";
const char* const kSendFailed =
    "##### Connect #####\nsetsockopt = 0\n##### Error #####\nSendTo = -1\n"
    "##### Disconnect #####\n";
const char* const kNotations =
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, 001a.2b3c.4d5e or "
    "001a2b-3c4d5e, or is a name from the machines files (see --list) or /etc/ethers.\n";
const char* const kTryHelp = "Try 'magicpacket-send --help'.\n";

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  Script script;
  int status;
  std::string out;
  std::string err;
};

using testing_support::PrintTo;

class SendCliTest : public testing::TestWithParam<CliCase> {};

TEST_P(SendCliTest, StatusAndOutput) {
  const CliCase& c = GetParam();
  FakeSocketApi api;
  api.script = c.script;
  api.services["discard/udp"] = 9;
  const Captured run = testing_support::RunSendCaptured(c.args, api);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

const CliCase kCliCases[] = {
    {"OneMacSent", {"--host=127.0.0.1", "00-11-22-33-44-55"}, SendsSucceed(), 0, kSent, ""},
    {"SeparateOptionValues",
     {"--host", "127.0.0.1", "--port", "9", "00-11-22-33-44-55"},
     SendsSucceed(),
     0,
     kSent,
     ""},
    {"ShortOptions",
     {"-i", "127.0.0.1", "-p", "9", "00-11-22-33-44-55"},
     SendsSucceed(),
     0,
     kSent,
     ""},
    {"SendFailedIsOne",
     {"--host=127.0.0.1", "00-11-22-33-44-55"},
     With(SendsSucceed(), Call::kSendTo, {ENETUNREACH}),
     1,
     kSendFailed,
     "magicpacket-send: sendto 127.0.0.1:9: Network is unreachable\n"},
    {"MacRejectedIsTwo",
     {"--host=127.0.0.1", "00:11"},
     {},
     2,
     "",
     std::string("magicpacket-send: '00:11' is not a MAC address\n") + kNotations},
    {"OneBadMacSendsNothingForAny",
     {"--host=127.0.0.1", "00-11-22-33-44-55", "zz", "00-11-22-33-44-55", "00-11"},
     {},
     2,
     "",
     std::string("magicpacket-send: 'zz' is not a MAC address\n"
                 "magicpacket-send: '00-11' is not a MAC address\n") +
         kNotations},
    {"HighestStatusWins",
     {"--host=127.0.0.1", "00-11-22-33-44-55", "00-11-22-33-44-55"},
     With(SendsSucceed(2), Call::kSendTo, {0, ENETUNREACH}),
     1,
     std::string(kSent) + kSendFailed,
     "magicpacket-send: sendto 127.0.0.1:9: Network is unreachable\n"},
    {"SignedDashGroupAfterDoubleDashIsNoMac",
     {"--host=127.0.0.1", "--", "-1-00-00-00-00-00"},
     {},
     2,
     "",
     std::string("magicpacket-send: '-1-00-00-00-00-00' is not a MAC address\n") + kNotations},
    {"PortNotAnInteger",
     {"--host=127.0.0.1", "--port=abc", "00-11-22-33-44-55"},
     {},
     2,
     "",
     "magicpacket-send: 'abc' is not a port: give a number from 1 to 65535 or a UDP service "
     "name\n"},
    {"PortWithTrailingBlank",
     {"--host=127.0.0.1", "--port=7 ", "00-11-22-33-44-55"},
     {},
     2,
     "",
     "magicpacket-send: '7 ' is not a port: give a number from 1 to 65535 or a UDP service "
     "name\n"},
    {"BadMacAndBadPortBothSaid",
     {"--host=127.0.0.1", "--port=70000", "00-11-22-33-44-5x"},
     {},
     2,
     "",
     std::string("magicpacket-send: '00-11-22-33-44-5x' is not a MAC address\n") + kNotations +
         "magicpacket-send: port 70000 is out of range: a port is a number from 1 to 65535\n"},
    {"NoMacIsUsageError",
     {"--host=127.0.0.1"},
     {},
     2,
     "",
     std::string("magicpacket-send: no MAC address given\n") + kTryHelp},
    {"UnknownOptionIsUsageError",
     {"--hots=127.0.0.1", "00-11-22-33-44-55"},
     {},
     2,
     "",
     std::string("magicpacket-send: unrecognized option '--hots=127.0.0.1'\n") + kTryHelp},
    {"EmptyOptionNameIsUnrecognized",
     {"--=x", "00-11-22-33-44-55"},
     {},
     2,
     "",
     std::string("magicpacket-send: unrecognized option '--=x'\n") + kTryHelp},
    {"OptionWithANewlineStaysOneLine",
     {"--ho\nst=1", "00-11-22-33-44-55"},
     {},
     2,
     "",
     std::string("magicpacket-send: unrecognized option '--ho\\nst=1'\n") + kTryHelp},
    {"MissingValueIsUsageError",
     {"00-11-22-33-44-55", "--port"},
     {},
     2,
     "",
     std::string("magicpacket-send: option '--port' requires an argument\n") + kTryHelp},
};

INSTANTIATE_TEST_SUITE_P(Arguments, SendCliTest, testing::ValuesIn(kCliCases),
                         testing_support::CaseName());

TEST(SendCliUsage, HelpAndVersionGoToStandardOutput) {
  FakeSocketApi api;
  for (const char* flag : {"--help", "-h", "--he"}) {
    const Captured help = testing_support::RunSendCaptured({flag, "00-11-22-33-44-55"}, api);
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_EQ(help.out.rfind("Usage: magicpacket-send [-i HOST] [-p PORT] [-I NAME | "
                             "--all-interfaces | --ethernet=IFACE]\n"
                             "                        [OPTION]... [--] MAC...\n",
                             0),
              0u)
        << flag;
    EXPECT_EQ(help.err, "") << flag;
  }
  for (const char* flag : {"--version", "-V"}) {
    const Captured version = testing_support::RunSendCaptured({flag}, api);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("magicpacket-send ", 0), 0u);
  }
  const Captured bad = testing_support::RunSendCaptured({"--bogus"}, api);
  EXPECT_EQ(bad.err,
            "magicpacket-send: unrecognized option '--bogus'\n"
            "Try 'magicpacket-send --help'.\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(api.calls.empty());
}

// Each notation a user copies, sent as the MAC it names.
struct MacCase {
  const char* name;
  std::string text;
  packet::MacAddress mac;
};

class SendCliMacs : public testing::TestWithParam<MacCase> {};

TEST_P(SendCliMacs, SendsTheMacTheNotationNames) {
  const MacCase& c = GetParam();
  FakeSocketApi api;
  api.script = SendsSucceed();
  const Captured run = testing_support::RunSendCaptured({"--host=127.0.0.1", c.text}, api);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSent);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(api.last_payload.size(), 102u);
  EXPECT_EQ(
      packet::MacAddress({api.last_payload[96], api.last_payload[97], api.last_payload[98],
                          api.last_payload[99], api.last_payload[100], api.last_payload[101]}),
      c.mac);
}

constexpr packet::MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

const MacCase kMacCases[] = {
    {"ColonForm", "00:1a:2b:3c:4d:5e", kMac},
    {"DashForm", "00-1a-2b-3c-4d-5e", kMac},
    {"DashFormSingleDigitGroup", " 0-1a-2b-3c-4d-5e", kMac},
    {"BareTwelveDigits", "001A2B3C4D5E", kMac},
    {"DottedForm", "001a.2b3c.4d5e", kMac},
    {"WakeonlanFileForm", "001a2b-3c4d5e", kMac},
    {"TrailingNewline", "00:1a:2b:3c:4d:5e\n", kMac},
    {"NameFromEthers", "printer", kMac},
};

INSTANTIATE_TEST_SUITE_P(Notations, SendCliMacs, testing::ValuesIn(kMacCases),
                         testing_support::CaseName());

struct RefusedMacCase {
  const char* name;
  std::string text;
  std::string shown = "";  // how the message quotes it, when not as given
  std::string why = "";    // what follows "is not a MAC address", if anything
};

class SendCliRefusedMacs : public testing::TestWithParam<RefusedMacCase> {};

TEST_P(SendCliRefusedMacs, SaysSoAndSendsNothing) {
  const RefusedMacCase& c = GetParam();
  FakeSocketApi api;
  const Captured run =
      testing_support::RunSendCaptured({"--host=127.0.0.1", "00-1a-2b-3c-4d-5e", c.text}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "magicpacket-send: '" + (c.shown.empty() ? c.text : c.shown) +
                         "' is not a MAC address" + c.why + "\n" + kNotations);
  EXPECT_TRUE(api.calls.empty());
}

const RefusedMacCase kRefusedMacCases[] = {
    {"TypoAfterTheSixthGroup", "00-1a-2b-3c-4d-5ezzz"},
    {"SeventhGroup", "00-1a-2b-3c-4d-5e-6f"},
    {"DoubledDash", "00-1a-2b-3c-4d--5"},
    {"BlankInsideADashGroup", " 0- 1a-2b-3c-4d-5e"},
    {"ThirdDigitInTheLastGroup", "00-11-22-33-44-556"},
    {"ColonSeventhGroup", "00:1a:2b:3c:4d:5e:6f"},
    {"ElevenDigits", "001a2b3c4d5"},
    {"WindowFieldInitialText", "  -  -  -  -  -  "},
    {"Empty", ""},
    {"UnknownName", "no-such-machine"},
    {"ControlCharactersShownEscaped", "\x1b[2J\tx\ny\r\x7f", "\\x1B[2J\\tx\\ny\\r\\x7F",
     ", and no name holds a control character"},
    {"LoneBytesOfNoUtf8SequenceShownEscaped",
     "nas\x9b"
     "31m\x9d",
     "nas\\x9B31m\\x9D"},
    {"OtherScriptsAndFourByteCharactersKeptWhole", "\u30D7\u30EA\u30F3\u30BF\U0001F5A8"},
};

INSTANTIATE_TEST_SUITE_P(Notations, SendCliRefusedMacs, testing::ValuesIn(kRefusedMacCases),
                         testing_support::CaseName());

// /etc/ethers is read once, whatever the number of names looked up in it.
TEST(EthersFile, ReadOnceAtTheFirstLookUp) {
  const testing_support::TempFile file("# machines\n00:1a:2b:3c:4d:5e printer\n" +
                                       std::string(5000, 'x') +
                                       " 02:00:00:00:00:09\n2:0:0:0:0:1 other # the nas\n");
  cli::EthersMacNames names(file.path());
  EXPECT_EQ(names.LookUp("printer"), kMac);
  ::unlink(file.path().c_str());
  EXPECT_EQ(names.LookUp("other"), (packet::MacAddress{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(names.LookUp("printer"), kMac);
  EXPECT_EQ(names.LookUp("nosuch-machine-name"), std::nullopt);
}

// Ports: the range ends, the port text rule's other forms, service names.
struct PortCase {
  const char* name;
  std::string text;
  int port;           // -1: refused
  std::string error;  // the refusal's message
};

class SendCliPorts : public testing::TestWithParam<PortCase> {};

TEST_P(SendCliPorts, TakesThePortOrSaysWhyNot) {
  const PortCase& c = GetParam();
  FakeSocketApi api;
  api.services["discard/udp"] = 9;
  api.services["echo/udp"] = 7;
  api.services["ssh/tcp"] = 22;
  if (c.port >= 0) api.script = SendsSucceed();
  const Captured run = testing_support::RunSendCaptured(
      {"--host=127.0.0.1", "--port=" + c.text, "00-1a-2b-3c-4d-5e"}, api);
  if (c.port < 0) {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "magicpacket-send: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
    return;
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string connect = "connect(3,127.0.0.1:" + std::to_string(c.port) + ")";
  EXPECT_NE(std::find(api.calls.begin(), api.calls.end(), connect), api.calls.end())
      << connect << " not among the calls";
}

const char* const kNotAPort =
    "' is not a port: give a number from 1 to 65535 or a UDP service name";

const PortCase kPortCases[] = {
    {"Lowest", "1", 1, ""},
    {"ZeroRefused", "0", -1, "port 0 is out of range: a port is a number from 1 to 65535"},
    {"HexadecimalZeroRefused", "0x0", -1,
     "port 0x0 is out of range: a port is a number from 1 to 65535"},
    {"ServiceOfTcpOnly", "ssh", -1, std::string("'ssh") + kNotAPort},
    {"Highest", "65535", 65535, ""},
    {"Discard", "9", 9, ""},
    {"LeadingZeros", "007", 7, ""},
    {"LeadingBlanks", "  7", 7, ""},
    {"PlusSign", "+7", 7, ""},
    {"Hexadecimal", "0x1F", 31, ""},
    {"DollarHexadecimal", "$FFFF", 65535, ""},
    {"ServiceName", "discard", 9, ""},
    {"OtherServiceName", "echo", 7, ""},
    {"OneAboveTheRange", "65536", -1,
     "port 65536 is out of range: a port is a number from 1 to 65535"},
    {"WrappedBeforeNowRefused", "105555", -1,
     "port 105555 is out of range: a port is a number from 1 to 65535"},
    {"NegativeWrappedBeforeNowRefused", "-25517", -1,
     "port -25517 is out of range: a port is a number from 1 to 65535"},
    {"MinusOne", "-1", -1, "port -1 is out of range: a port is a number from 1 to 65535"},
    {"HexadecimalAboveTheRange", "0x10000", -1,
     "port 0x10000 is out of range: a port is a number from 1 to 65535"},
    {"UnknownServiceName", "nosuchservice", -1, std::string("'nosuchservice") + kNotAPort},
    {"Empty", "", -1, std::string("'") + kNotAPort},
    {"BeyondThirtyTwoBits", "99999999999", -1, std::string("'99999999999") + kNotAPort},
};

INSTANTIATE_TEST_SUITE_P(Ports, SendCliPorts, testing::ValuesIn(kPortCases),
                         testing_support::CaseName());

// The reason on standard error for each row of the log outcomes, where the fake stands in
// for a kernel that will not fail on demand.
struct ReasonCase {
  const char* name;
  std::string host;
  Script script;
  int status;
  Lines lines;  // standard output and standard error as one stream, in the order written
};

class SendCliReasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(SendCliReasons, OneLineAtTheMomentOfEachError) {
  const ReasonCase& c = GetParam();
  FakeSocketApi api;
  api.script = c.script;
  std::FILE* both = std::tmpfile();
  FakeMacNames names;
  const int status = cli::ExitCode(
      cli::RunSend({"--host=" + c.host, "--port=9", "00-1a-2b-3c-4d-5e"}, both, both, api, names));
  EXPECT_EQ(status, c.status);
  std::string joined;
  for (const std::string& line : c.lines) joined += line + "\n";
  EXPECT_EQ(ReadAll(both), joined);
}

const ReasonCase kReasonCases[] = {
    {"Unicast", "127.0.0.1", SendsSucceed(), 0, kSentLines},
    {"BroadcastRefusedUntilPermittedIsQuiet",
     "255.255.255.255",
     With(SendsSucceed(), Call::kConnect, {EACCES, 0}),
     0,
     {"##### Error #####", "setsockopt = 0", "##### Connect #####", "SendTo = 102",
      "##### Disconnect #####"}},
    {"BroadcastNeverPermittedSaysWhy",
     "255.255.255.255",
     {{Call::kSocket, {0}},
      {Call::kConnect, {EACCES, EACCES}},
      {Call::kSetSockOpt, {EPERM}},
      {Call::kSendTo, {EACCES}},
      {Call::kClose, {0}}},
     1,
     {"##### Error #####", "setsockopt = -1", "##### Error #####",
      "magicpacket-send: connect to 255.255.255.255:9: Permission denied (expected before "
      "broadcast is permitted; tried again after)",
      "magicpacket-send: cannot permit broadcast (setsockopt SO_BROADCAST): Operation not "
      "permitted",
      "##### Error #####", "SendTo = -1"}},
    {"BroadcastRefusedThenSendFailsSaysTheRefusalFirst",
     "255.255.255.255",
     With(With(SendsSucceed(), Call::kConnect, {EACCES, 0}), Call::kSendTo, {ENOBUFS}),
     1,
     {"##### Error #####", "setsockopt = 0", "##### Connect #####", "##### Error #####",
      "magicpacket-send: connect to 255.255.255.255:9: Permission denied (expected before "
      "broadcast is permitted; tried again after)",
      "magicpacket-send: sendto 255.255.255.255:9: No buffer space available", "SendTo = -1",
      "##### Disconnect #####"}},
    {"NoSocketIsSaidOnce",
     "127.0.0.1",
     {{Call::kSocket, {EMFILE, EMFILE}}},
     1,
     {"##### Error #####", "magicpacket-send: socket: Too many open files", "setsockopt = -1",
      "##### Error #####", "##### Error #####", "SendTo = -1"}},
    {"NoRouteIsSaidOnce",
     "10.9.9.9",
     {{Call::kSocket, {0}},
      {Call::kConnect, {ENETUNREACH, ENETUNREACH}},
      {Call::kSetSockOpt, {0}},
      {Call::kSendTo, {ENETUNREACH}},
      {Call::kClose, {0}}},
     1,
     {"##### Error #####", "magicpacket-send: connect to 10.9.9.9:9: Network is unreachable",
      "setsockopt = 0", "##### Error #####", "##### Error #####", "SendTo = -1"}},
    {"NoRouteForTheLimitedBroadcastNamesTheRemedy",
     "255.255.255.255",
     {{Call::kSocket, {0}},
      {Call::kConnect, {ENETUNREACH, ENETUNREACH}},
      {Call::kSetSockOpt, {0}},
      {Call::kSendTo, {ENETUNREACH}},
      {Call::kClose, {0}}},
     1,
     {"##### Error #####",
      "magicpacket-send: connect to 255.255.255.255:9: Network is unreachable (no route for the "
      "limited broadcast: name the interface with -I NAME, or send on every interface with "
      "--all-interfaces)",
      "setsockopt = 0", "##### Error #####", "##### Error #####", "SendTo = -1"}},
    {"UnknownHostNameRefusedBeforeSending",
     "nosuch.example",
     {},
     2,
     {"magicpacket-send: no IPv4 or IPv6 address for host 'nosuch.example'"}},
    {"DigitFirstNonAddressIsANameRefusedBeforeSending",
     "1.2.3.4.5",
     {},
     2,
     {"magicpacket-send: no IPv4 or IPv6 address for host '1.2.3.4.5'"}},
    {"SendFails",
     "127.0.0.1",
     With(SendsSucceed(), Call::kSendTo, {EMSGSIZE}),
     1,
     {"##### Connect #####", "setsockopt = 0", "##### Error #####",
      "magicpacket-send: sendto 127.0.0.1:9: Message too long", "SendTo = -1",
      "##### Disconnect #####"}},
    {"ShutdownFailsAfterAWholeSend",
     "127.0.0.1",
     With(SendsSucceed(), Call::kShutdown, {ENOTCONN}),
     0,
     {"##### Connect #####", "setsockopt = 0", "SendTo = 102", "##### Error #####",
      "magicpacket-send: shutdown of the socket to 127.0.0.1:9: Transport endpoint is not "
      "connected",
      "##### Disconnect #####"}},
};

INSTANTIATE_TEST_SUITE_P(LogOutcomes, SendCliReasons, testing::ValuesIn(kReasonCases),
                         testing_support::CaseName());

// Runs a command line through bash (it holds no single quote); returns its exit status,
// with its standard error in `err`.
int RunShell(const std::string& command, std::string& err) {
  const testing_support::TempFile file;
  const int status = std::system(("bash -c '(" + command + ") 2>" + file.path() + "'").c_str());
  std::FILE* f = std::fopen(file.path().c_str(), "r");
  err = ReadAll(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SendCommand(std::uint16_t port) {
  return std::string(MAGICPACKET_SEND_BINARY) + " --host=127.0.0.1 --port=" + std::to_string(port) +
         " 00-1a-2b-3c-4d-5e 00:1a:2b:3c:4d:5f";
}

TEST(SendCliProcess, RealProgramSendsOnLoopback) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  const std::string command = std::string(MAGICPACKET_SEND_BINARY) +
                              " --host=127.0.0.1 --port=" + std::to_string(listener.Port()) +
                              " -- 1-02-03-04-05-06 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(out, kSent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->size(), 102u);
  EXPECT_EQ((*received)[6], 0x01);
  EXPECT_EQ((*received)[101], 0x06);
}

// The log's reader goes away at once: both packets still go out, the failed write is
// said once, and the status says it.
TEST(SendCliProcess, ClosedPipeStillSendsEveryPacket) {
  SKIP_WITHOUT_LOOPBACK();
  for (int run = 0; run < 5; ++run) {
    testing_support::UdpListener listener("127.0.0.1");
    std::string err;
    const int status =
        RunShell("set -o pipefail; " + SendCommand(listener.Port()) + " | (exit 0)", err);
    ASSERT_TRUE(listener.Receive().has_value()) << "run " << run;
    ASSERT_TRUE(listener.Receive().has_value()) << "run " << run;
    // Whether the reader was gone before the first line is up to the scheduler: when it
    // was, the write fails and says so; the packets go out either way.
    if (!err.empty()) {
      EXPECT_EQ(err, "magicpacket-send: write error: Broken pipe\n");
      EXPECT_EQ(status, 1);
    } else {
      EXPECT_EQ(status, 0);
    }
  }
}

TEST(SendCliProcess, LogOnAFullDiskStillSendsAndSaysSo) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  std::string err;
  const int status = RunShell(SendCommand(listener.Port()) + " >/dev/full", err);
  EXPECT_TRUE(listener.Receive().has_value());
  EXPECT_TRUE(listener.Receive().has_value());
  EXPECT_EQ(err, "magicpacket-send: write error: No space left on device\n");
  EXPECT_EQ(status, 1);
}

TEST(SendCliProcess, HelpOnAFullDiskSaysSo) {
  std::string err;
  EXPECT_EQ(RunShell(std::string(MAGICPACKET_SEND_BINARY) + " --help >/dev/full", err), 1);
  EXPECT_EQ(err, "magicpacket-send: write error: No space left on device\n");
}

}  // namespace
