// magicpacket-send's repeats, interface choice, SecureOn password, raw Ethernet frames
// and wait, with every side effect scripted; and the password end to end on loopback.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "child_process.h"
#include "cli/password.h"
#include "cli/send_cli.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "loopback_support.h"
#include "udp_listener.h"

namespace {

using testing_support::FakeEthernetLink;
using testing_support::FakeInterfaceTable;
using testing_support::FakeSocketApi;
using testing_support::FakeUpProbe;
using testing_support::NoMacNames;
using testing_support::ReadAll;
using testing_support::Script;
using testing_support::SendsSucceed;
using Call = testing_support::Call;
using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

const char* const kMac = "00-1a-2b-3c-4d-5e";
const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";
const char* const kTry = "Try 'magicpacket-send --help'.\n";

in_addr_t Address(const char* text) { return inet_addr(text); }

// Every side effect of one run, scripted by the test.
struct Harness {
  FakeSocketApi api;
  NoMacNames names;
  FakeEthernetLink link;
  FakeInterfaceTable interfaces;
  FakeUpProbe probe;
  std::vector<milliseconds> pauses;
  bool terminal = false;
  std::string out;
  std::string err;

  int Run(const std::vector<std::string>& args) {
    const cli::SendSystem system{api,     names,
                                 link,    interfaces,
                                 probe,   [this](milliseconds pause) { pauses.push_back(pause); },
                                 terminal};
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    const int status = cli::RunSend(args, out_file, err_file, system);
    out = ReadAll(out_file);
    err = ReadAll(err_file);
    return status;
  }
};

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// --- Password texts ---

struct PasswordCase {
  const char* name;
  const char* text;
  std::vector<std::uint8_t> bytes;  // empty: refused
};
using testing_support::PrintTo;

class PasswordText : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordText, ReadsSixOrFourBytes) {
  const PasswordCase& c = GetParam();
  const auto password = cli::ParsePassword(c.text);
  if (c.bytes.empty()) {
    EXPECT_FALSE(password.has_value());
    return;
  }
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(
                password->bytes.begin(),
                password->bytes.begin() + static_cast<std::ptrdiff_t>(password->size)),
            c.bytes);
}

const std::vector<std::uint8_t> kSix{0x01, 0x2A, 0xB3, 0xC4, 0xD5, 0xFF};
const PasswordCase kPasswords[] = {
    {"ColonForm", "01:2a:b3:c4:d5:ff", kSix},
    {"DashForm", "01-2A-b3-C4-d5-FF", kSix},
    {"BareForm", "012ab3c4d5ff", kSix},
    {"DottedForm", "012a.b3c4.d5ff", kSix},
    {"DottedIPv4IsFourBytes", "192.168.1.7", {192, 168, 1, 7}},
    {"TwelveCharacterIPv4IsNoHex", "192.168.1.70", {192, 168, 1, 70}},
    {"MixedSeparatorsRefused", "01:2a-b3:c4:d5:ff", {}},
    {"FiveGroupsRefused", "01:2a:b3:c4:d5", {}},
    {"TrailingTextRefused", "01:2a:b3:c4:d5:ffx", {}},
    {"IPv4FieldAbove255Refused", "192.168.1.256", {}},
    {"ThreeFieldIPv4Refused", "192.168.1", {}},
    {"EmptyRefused", "", {}},
};
INSTANTIATE_TEST_SUITE_P(Texts, PasswordText, testing::ValuesIn(kPasswords),
                         testing_support::CaseName());

TEST(PasswordPacket, FollowsTheSixteenCopies) {
  packet::SecureOnPassword password;
  password.bytes = {1, 2, 3, 4, 5, 6};
  password.size = 4;
  packet::MagicPacketBuffer buffer;
  const std::size_t size = packet::BuildMagicPacket({9, 8, 7, 6, 5, 4}, password, buffer);
  ASSERT_EQ(size, 106u);
  packet::MagicPacket plain;
  packet::BuildMagicPacket({9, 8, 7, 6, 5, 4}, plain);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 102, buffer.begin() + 106),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// --- Usage errors: the exact line, nothing sent ---

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

class ExtraUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ExtraUsage, OneLineAndNothingSent) {
  const UsageCase& c = GetParam();
  Harness h;
  h.interfaces.expect_list = true;  // --wait asks whether the host is a broadcast address
  EXPECT_EQ(h.Run(c.args), 2);
  EXPECT_EQ(h.err, "magicpacket-send: " + c.message + "\n" + kTry);
  EXPECT_EQ(h.out, "");
  for (const std::string& call : h.api.calls) {
    EXPECT_TRUE(call.starts_with("lookup(") || call.starts_with("service(")) << call;
  }
}

const UsageCase kUsageCases[] = {
    {"RepeatZero", {"--repeat=0", kMac}, "--repeat: '0' is not a count from 1 to 1000000"},
    {"RepeatNotANumber", {"--repeat=3x", kMac}, "--repeat: '3x' is not a count from 1 to 1000000"},
    {"IntervalNegative",
     {"--interval=-5", kMac},
     "--interval: '-5' is not a number of milliseconds from 0 to 3600000"},
    {"PasswordOfFiveBytes",
     {"--password=01:02:03:04:05", kMac},
     "--password: '01:02:03:04:05' is neither six bytes written as a MAC address nor four "
     "written as an IPv4 address"},
    {"WaitZero",
     {"-i", "127.0.0.1", "--wait=0", kMac},
     "--wait: '0' is not a number of seconds above 0 and up to 86400"},
    {"WaitBelowAMillisecond",
     {"-i", "127.0.0.1", "--wait=0.0004", kMac},
     "--wait: '0.0004' is not a number of seconds above 0 and up to 86400"},
    {"WaitInExponentForm",
     {"-i", "127.0.0.1", "--wait=1e2", kMac},
     "--wait: '1e2' is not a number of seconds above 0 and up to 86400"},
    {"WaitBeyondADay",
     {"-i", "127.0.0.1", "--wait=86400.001", kMac},
     "--wait: '86400.001' is not a number of seconds above 0 and up to 86400"},
    {"EthernetWithHost",
     {"--ethernet=eth0", "--host=10.0.0.2", kMac},
     "--ethernet sends no UDP datagram: --host and --port do not apply"},
    {"EthernetWithInterface",
     {"--ethernet=eth0", "-I", "eth0", kMac},
     "--ethernet and --interface cannot go together"},
    {"AllInterfacesWithHost",
     {"--all-interfaces", "--host=10.0.0.2", kMac},
     "--all-interfaces picks the hosts itself: --host does not apply"},
    {"WaitHostWithoutWait",
     {"--wait-host=10.0.0.2", kMac},
     "--wait-host and --wait-port need --wait"},
    {"WaitOnDefaultBroadcastNeedsWaitHost",
     {"--wait=5", kMac},
     "--wait needs --wait-host when --host is a broadcast address"},
    {"WaitWithEthernetNeedsWaitHost",
     {"--ethernet=eth0", "--wait=5", kMac},
     "--wait needs --wait-host with --ethernet"},
    {"WaitPortOutOfRange",
     {"-i", "127.0.0.1", "--wait=5", "--wait-port=65536", kMac},
     "--wait-port: '65536' is neither a port from 1 to 65535 nor a service"},
    {"WaitHostUnknown",
     {"-i", "127.0.0.1", "--wait=5", "--wait-host=nosuch.invalid", kMac},
     "--wait: no IPv4 address for host 'nosuch.invalid'"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ExtraUsage, testing::ValuesIn(kUsageCases),
                         testing_support::CaseName());

// --- Repeats ---

TEST(Repeat, EachRoundSendsEveryMacWithItsLogAndPausesBetweenRounds) {
  Harness h;
  h.api.script = SendsSucceed(6);
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--repeat=3", "--interval=250", kMac, "02-00-00-00-00-01"}),
            0);
  EXPECT_EQ(h.out, Repeat(kSent, 6));
  EXPECT_EQ(h.pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(250)}));
  EXPECT_EQ(std::count_if(h.api.calls.begin(), h.api.calls.end(),
                          [](const std::string& c) { return c.starts_with("sendto("); }),
            6);
}

TEST(Repeat, DefaultIntervalIsATenthOfASecondAndZeroNeverPauses) {
  Harness h;
  h.api.script = SendsSucceed(2);
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--repeat=2", kMac}), 0);
  EXPECT_EQ(h.pauses, (std::vector<milliseconds>{milliseconds(100)}));
  Harness none;
  none.api.script = SendsSucceed(4);
  EXPECT_EQ(none.Run({"-i", "127.0.0.1", "--repeat=4", "--interval=0", kMac}), 0);
  EXPECT_EQ(none.out, Repeat(kSent, 4));
  EXPECT_TRUE(none.pauses.empty());
}

TEST(Repeat, AFailedRoundGivesOneWhateverTheOthers) {
  Harness h;
  h.api.script = SendsSucceed(3);
  h.api.script[Call::kSendTo] = {0, ENETUNREACH, 0};
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--repeat=3", "--interval=0", kMac}), 1);
  EXPECT_EQ(h.err, "magicpacket-send: sendto 127.0.0.1:9: Network is unreachable\n");
}

// --- The interface the datagrams leave by ---

TEST(Interface, EverySocketIsBoundToTheDeviceBeforeItsFirstConnect) {
  Harness h;
  h.api.script = {{Call::kSocket, {0, 0}}, {Call::kSetSockOpt, {0, 0, 0}}, {Call::kClose, {0, 0}},
                  {Call::kConnect, {0}},   {Call::kSendTo, {0}},           {Call::kShutdown, {0}}};
  EXPECT_EQ(h.Run({"-I", "veth0", "-i", "10.0.0.2", "-p", "9", kMac}), 0);
  EXPECT_EQ(h.out, kSent);
  EXPECT_EQ(h.api.calls, (Calls{
                             // The check before anything is sent.
                             "socket(AF_INET,SOCK_DGRAM,17)",
                             "setsockopt(3,SOL_SOCKET,SO_BINDTODEVICE,veth0,5)",
                             "close(3)",
                             // The send.
                             "socket(AF_INET,SOCK_DGRAM,17)",
                             "setsockopt(4,SOL_SOCKET,SO_BINDTODEVICE,veth0,5)",
                             "connect(4,10.0.0.2:9)",
                             "setsockopt(4,SOL_SOCKET,SO_BROADCAST,1,4)",
                             "sendto(4,102,0,10.0.0.2:9)",
                             "shutdown(4,2)",
                             "close(4)",
                         }));
}

TEST(Interface, ADeviceGoneBeforeTheSendFailsItLikeASocketThatCannotBeMade) {
  Harness h;
  // The check finds the device; by the send it is gone, at the open and at the retry.
  h.api.script = {{Call::kSocket, {0, 0, 0}},
                  {Call::kSetSockOpt, {0, ENODEV, ENODEV}},
                  {Call::kClose, {0, 0, 0}}};
  EXPECT_EQ(h.Run({"-I", "veth0", "-i", "10.0.0.2", kMac}), 1);
  EXPECT_EQ(h.out,
            "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\n"
            "SendTo = -1\n");
  EXPECT_EQ(h.err,
            "magicpacket-send: bind to interface veth0: No such device\n"
            "magicpacket-send: bind to interface veth0: No such device\n"
            "magicpacket-send: sendto: nothing sent, as there is no socket\n");
}

struct DeviceErrorCase {
  const char* name;
  int error;
  std::string message;
};

class InterfaceRefused : public testing::TestWithParam<DeviceErrorCase> {};

TEST_P(InterfaceRefused, ExitsWithTwoAndNamesTheRemedyBeforeSending) {
  const DeviceErrorCase& c = GetParam();
  Harness h;
  h.api.script = {{Call::kSocket, {0}}, {Call::kSetSockOpt, {c.error}}, {Call::kClose, {0}}};
  EXPECT_EQ(h.Run({"--interface=wlan9", "-i", "10.0.0.2", kMac}), 2);
  EXPECT_EQ(h.err, "magicpacket-send: " + c.message + "\n");
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.api.calls, (Calls{"socket(AF_INET,SOCK_DGRAM,17)",
                                "setsockopt(3,SOL_SOCKET,SO_BINDTODEVICE,wlan9,5)", "close(3)"}));
}

const DeviceErrorCase kDeviceErrors[] = {
    {"UnknownInterface", ENODEV, "no network interface named 'wlan9' (see 'ip link')"},
    {"MissingRight", EPERM,
     "binding to interface 'wlan9' needs the CAP_NET_RAW capability: run as root, or give the "
     "program the capability (setcap cap_net_raw+ep)"},
};
INSTANTIATE_TEST_SUITE_P(Errors, InterfaceRefused, testing::ValuesIn(kDeviceErrors),
                         testing_support::CaseName());

// --- All interfaces ---

TEST(AllInterfaces, DirectedBroadcastOfEachQualifyingInterfaceOnce) {
  using cli::InterfaceAddress;
  const std::vector<InterfaceAddress> table = {
      {"lo", true, true, std::nullopt},
      {"eth0", true, false, Address("192.168.1.255")},
      {"eth0", true, false, Address("192.168.1.255")},  // a second address, same subnet
      {"eth1", false, false, Address("10.9.255.255")},  // down
      {"tun0", true, false, std::nullopt},              // point-to-point
      {"wlan0", true, false, Address("172.16.3.255")},
  };
  const auto targets = cli::DirectedBroadcasts(table);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].interface, "eth0");
  EXPECT_EQ(targets[0].address, "192.168.1.255");
  EXPECT_EQ(targets[1].interface, "wlan0");
  EXPECT_EQ(targets[1].address, "172.16.3.255");
}

TEST(AllInterfaces, EachBroadcastIsSentWithItsOwnLog) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {{"eth0", true, false, Address("192.168.1.255")},
                        {"wlan0", true, false, Address("172.16.3.255")}};
  h.api.script = SendsSucceed(2);
  EXPECT_EQ(h.Run({"--all-interfaces", "-p", "9", kMac}), 0);
  EXPECT_EQ(h.out, Repeat(kSent, 2));
  EXPECT_NE(std::find(h.api.calls.begin(), h.api.calls.end(), "sendto(3,102,0,192.168.1.255:9)"),
            h.api.calls.end());
  EXPECT_NE(std::find(h.api.calls.begin(), h.api.calls.end(), "sendto(4,102,0,172.16.3.255:9)"),
            h.api.calls.end());
}

TEST(AllInterfaces, NoInterfaceToSendByIsOneAndSendsNothing) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {{"lo", true, true, std::nullopt}};
  EXPECT_EQ(h.Run({"--all-interfaces", kMac}), 1);
  EXPECT_EQ(h.err,
            "magicpacket-send: --all-interfaces: no IPv4 interface is up with a broadcast "
            "address\n");
  EXPECT_TRUE(h.api.calls.empty());
}

// --- SecureOn password over UDP ---

struct PasswordSendCase {
  const char* name;
  const char* password;
  std::size_t size;
};

class PasswordSend : public testing::TestWithParam<PasswordSendCase> {};

TEST_P(PasswordSend, LogShowsTheWholeLengthAndItCountsAsWhole) {
  const PasswordSendCase& c = GetParam();
  Harness h;
  h.api.script = SendsSucceed();
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", std::string("--password=") + c.password, kMac}), 0);
  EXPECT_EQ(h.out, "##### Connect #####\nsetsockopt = 0\nSendTo = " + std::to_string(c.size) +
                       "\n##### Disconnect #####\n");
  ASSERT_EQ(h.api.last_payload.size(), c.size);
  EXPECT_EQ(std::vector<std::uint8_t>(h.api.last_payload.begin() + 102, h.api.last_payload.end()),
            (c.size == 108 ? std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}
                           : std::vector<std::uint8_t>{10, 20, 30, 40}));
}

const PasswordSendCase kPasswordSends[] = {
    {"SixBytesMakeOneHundredAndEight", "a1:b2:c3:d4:e5:f6", 108},
    {"FourBytesMakeOneHundredAndSix", "10.20.30.40", 106},
};
INSTANTIATE_TEST_SUITE_P(Lengths, PasswordSend, testing::ValuesIn(kPasswordSends),
                         testing_support::CaseName());

// --- Raw Ethernet frames ---

TEST(Ethernet, OneFramePerSendFromTheInterfaceToEveryoneWithItsLogLine) {
  Harness h;
  h.link.expect_open = true;
  h.link.send_errors = {0, 0};
  EXPECT_EQ(h.Run({"--ethernet=veth0", "--repeat=2", "--interval=0", "--password=01:02:03:04:05:06",
                   kMac}),
            0);
  EXPECT_EQ(h.out, "Ethernet frame via veth0 = 108\nEthernet frame via veth0 = 108\n");
  EXPECT_EQ(h.link.calls, (Calls{"open(veth0)", "send(122)", "send(122)", "close()"}));
  EXPECT_TRUE(h.api.calls.empty());
  packet::MagicPacketBuffer payload;
  packet::SecureOnPassword password{{1, 2, 3, 4, 5, 6}, 6};
  packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, password, payload);
  std::vector<std::uint8_t> expected{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x42};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(h.link.frames[0], expected);
}

TEST(Ethernet, AFailedFrameIsMinusOneWithTheReasonAndExitOne) {
  Harness h;
  h.link.expect_open = true;
  h.link.send_errors = {ENETDOWN};
  EXPECT_EQ(h.Run({"--ethernet=veth0", kMac}), 1);
  EXPECT_EQ(h.out, "Ethernet frame via veth0 = -1\n");
  EXPECT_EQ(h.err, "magicpacket-send: send on veth0: Network is down\n");
}

struct EthernetOpenCase {
  const char* name;
  int error;
  std::string message;
};

class EthernetRefused : public testing::TestWithParam<EthernetOpenCase> {};

TEST_P(EthernetRefused, ExitsWithTwoAndSaysWhyBeforeSending) {
  const EthernetOpenCase& c = GetParam();
  Harness h;
  h.link.expect_open = true;
  h.link.open_error = c.error;
  EXPECT_EQ(h.Run({"--ethernet=eth7", kMac}), 2);
  EXPECT_EQ(h.err, "magicpacket-send: " + c.message + "\n");
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.link.calls, (Calls{"open(eth7)"}));
}

const EthernetOpenCase kEthernetErrors[] = {
    {"WithoutCapNetRaw", EPERM,
     "raw Ethernet frames need the CAP_NET_RAW capability: run as root, or give the program "
     "the capability (setcap cap_net_raw+ep)"},
    {"UnknownInterface", ENODEV, "no network interface named 'eth7' (see 'ip link')"},
    {"NotEthernet", EAFNOSUPPORT, "'eth7' is not an Ethernet interface"},
};
INSTANTIATE_TEST_SUITE_P(Errors, EthernetRefused, testing::ValuesIn(kEthernetErrors),
                         testing_support::CaseName());

// --- Waiting for the machine ---

TEST(Wait, UpAfterTheSendsIsZeroAndQuietOffATerminal) {
  Harness h;
  h.interfaces.expect_list = true;
  h.api.script = SendsSucceed();
  h.probe.results = {{true, milliseconds(1200), 0}};
  EXPECT_EQ(h.Run({"-i", "10.0.0.2", "-p", "9", "--wait=30", kMac}), 0);
  EXPECT_EQ(h.out, kSent);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.probe.calls, (Calls{"10.0.0.2:22 30000ms"}));
}

TEST(Wait, TimedOutIsFourWithTheLastReason) {
  Harness h;
  h.interfaces.expect_list = true;
  h.api.services = {{"ssh", 22}};
  h.api.script = SendsSucceed();
  h.probe.results = {{false, milliseconds(2500), EHOSTUNREACH}};
  EXPECT_EQ(h.Run({"-i", "10.0.0.2", "--wait=2.5", "--wait-port=ssh", kMac}), 4);
  EXPECT_EQ(h.err,
            "magicpacket-send: no answer from 10.0.0.2 port 22 within 2.5 s (last: No route to "
            "host)\n");
}

TEST(Wait, OnATerminalTheElapsedTimeCountsUp) {
  Harness h;
  h.terminal = true;
  h.probe.ticks = 2;
  h.api.script = SendsSucceed();
  h.probe.results = {{true, milliseconds(2300), 0}};
  h.interfaces.expect_list = false;
  EXPECT_EQ(h.Run({"--wait=9", "--wait-host=10.0.0.7", "--wait-port=80", "-i", "10.0.0.255", kMac}),
            0);
  EXPECT_EQ(h.err,
            "magicpacket-send: waiting for 10.0.0.7 port 80: 0 s"
            "\rmagicpacket-send: waiting for 10.0.0.7 port 80: 1 s"
            "\rmagicpacket-send: waiting for 10.0.0.7 port 80: 2 s\n"
            "magicpacket-send: 10.0.0.7 port 80 answered after 2.3 s\n");
}

TEST(Wait, DirectedBroadcastHostNeedsWaitHost) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {{"eth0", true, false, Address("192.168.1.255")}};
  EXPECT_EQ(h.Run({"-i", "192.168.1.255", "--wait=5", kMac}), 2);
  EXPECT_EQ(h.err, std::string("magicpacket-send: --wait needs --wait-host when --host is a "
                               "broadcast address\n") +
                       kTry);
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(Wait, ASendFailureStillWaitsAndTheHighestStatusWins) {
  Harness h;
  h.interfaces.expect_list = true;
  h.api.script = SendsSucceed();
  h.api.script[Call::kSendTo] = {ENETUNREACH};
  h.probe.results = {{false, milliseconds(1000), ENETUNREACH}};
  EXPECT_EQ(h.Run({"-i", "10.0.0.2", "--wait=1", kMac}), 4);
  EXPECT_EQ(h.probe.calls.size(), 1u);
}

// --- End to end: the password reaches the monitor ---

TEST(PasswordEndToEnd, MonitorPrintsThePassword) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = testing_support::UdpListener("127.0.0.1").Port();
  testing_support::ChildProcess listen({MAGICPACKET_LISTEN_BINARY, "--bind=127.0.0.1",
                                        "--port=" + std::to_string(port), "--count=2",
                                        "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("listening on")) << listen.Err();
  for (const char* password : {"a1-b2-c3-d4-e5-f6", "10.20.30.40"}) {
    testing_support::ChildProcess send({MAGICPACKET_SEND_BINARY, "--host=127.0.0.1",
                                        "--port=" + std::to_string(port),
                                        std::string("--password=") + password, kMac});
    EXPECT_EQ(send.Wait(), 0) << send.Err();
  }
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  EXPECT_NE(listen.Out().find(", 108 bytes: magic packet for 00-1A-2B-3C-4D-5E with SecureOn "
                              "password A1-B2-C3-D4-E5-F6\n"),
            std::string::npos)
      << listen.Out();
  EXPECT_NE(listen.Out().find(", 106 bytes: magic packet for 00-1A-2B-3C-4D-5E with SecureOn "
                              "password 0A-14-1E-28\n"),
            std::string::npos)
      << listen.Out();
}

}  // namespace
