// magicpacket-send's repeats, interface choice, SecureOn password, raw Ethernet frames
// and wait, with every side effect scripted; and the password end to end on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "child_process.h"
#include "cli/machines/password_file.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "loopback_support.h"
#include "netns_support.h"
#include "temp_folder.h"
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
  std::deque<int> pause_errors;  // each pause's answer; 0 when none is left
  bool terminal = false;
  std::string out;
  std::string err;

  int Run(const std::vector<std::string>& args) {
    const cli::SendSystem system{api,
                                 names,
                                 link,
                                 interfaces,
                                 probe,
                                 [this](milliseconds pause) {
                                   pauses.push_back(pause);
                                   if (pause_errors.empty()) return 0;
                                   const int error = pause_errors.front();
                                   pause_errors.pop_front();
                                   return error;
                                 },
                                 terminal};
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    const int status = cli::ExitCode(cli::RunSend(args, out_file, err_file, system));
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
    {"IPv4TrailingTextRefused", "10.20.30.40x", {}},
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
     "--wait needs --wait-host: without --host the packet goes to the broadcast address "
     "255.255.255.255"},
    {"WaitOnGivenBroadcastNeedsWaitHost",
     {"--wait=5", "-i", "255.255.255.255", kMac},
     "--wait needs --wait-host when --host is a broadcast address"},
    {"InterfaceNameTooLongForTheKernel",
     {"-I", "abcdefghijklmnop", "-i", "127.0.0.1", kMac},
     "--interface: 'abcdefghijklmnop' is longer than 15 characters, the longest name an "
     "interface can have"},
    {"EthernetNameWithAnAliasPart",
     {"--ethernet=a1:junk", kMac},
     "--ethernet: 'a1:junk' is not an interface name: a name holds no '/', ':' or white space"},
    {"InterfaceNameWithANewline",
     {"-I", "a1\nb", "-i", "127.0.0.1", kMac},
     "--interface: 'a1\\nb' is not an interface name: a name holds no '/', ':' or white "
     "space"},
    {"InterfaceNamedLikeADirectory",
     {"--ethernet=..", kMac},
     "--ethernet: '..' is not an interface name"},
    {"PasswordTwice",
     {"--password=10.20.30.40", "--password-file=/dev/null", "-i", "127.0.0.1", kMac},
     "--password and --password-file cannot go together"},
    {"WaitWithEthernetNeedsWaitHost",
     {"--ethernet=eth0", "--wait=5", kMac},
     "--wait needs --wait-host with --ethernet"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ExtraUsage, testing::ValuesIn(kUsageCases),
                         testing_support::CaseName());

// --- Refusals before the first send: one line, exit 2, nothing sent ---

class Refused : public testing::TestWithParam<UsageCase> {};

TEST_P(Refused, OneLineAndNothingSent) {
  const UsageCase& c = GetParam();
  Harness h;
  h.interfaces.expect_list = true;
  h.api.services = {{"ssh/tcp", 22}, {"discard/udp", 9}};
  EXPECT_EQ(h.Run(c.args), 2);
  EXPECT_EQ(h.err, "magicpacket-send: " + c.message + "\n");
  EXPECT_EQ(h.out, "");
  for (const std::string& call : h.api.calls) {
    EXPECT_TRUE(call.starts_with("lookup(") || call.starts_with("service(")) << call;
  }
}

const UsageCase kRefusedCases[] = {
    {"WaitPortOutOfRange",
     {"-i", "127.0.0.1", "--wait=5", "--wait-port=65536", kMac},
     "--wait-port: port 65536 is out of range: a port is a number from 1 to 65535"},
    {"WaitPortZero",
     {"-i", "127.0.0.1", "--wait=5", "--wait-port=0x0", kMac},
     "--wait-port: port 0x0 is out of range: a port is a number from 1 to 65535"},
    {"WaitPortEmpty",
     {"-i", "127.0.0.1", "--wait=5", "--wait-port=", kMac},
     "--wait-port: '' is not a port: give a number from 1 to 65535 or a TCP service name"},
    {"WaitPortUdpOnlyService",
     {"-i", "127.0.0.1", "--wait=5", "--wait-port=discard", kMac},
     "--wait-port: 'discard' is not a port: give a number from 1 to 65535 or a TCP service "
     "name"},
    {"PortTcpOnlyService",
     {"-i", "127.0.0.1", "-p", "ssh", kMac},
     "'ssh' is not a port: give a number from 1 to 65535 or a UDP service name"},
    {"PortZero",
     {"-i", "127.0.0.1", "-p", "0", kMac},
     "port 0 is out of range: a port is a number from 1 to 65535"},
    {"WaitHostUnknown",
     {"-i", "127.0.0.1", "--wait=5", "--wait-host=nosuch.invalid", kMac},
     "--wait-host: no IPv4 or IPv6 address for host 'nosuch.invalid'"},
    {"WaitHostUnspecified",
     {"-i", "127.0.0.1", "--wait=5", "--wait-host=0.0.0.0", kMac},
     "--wait-host: '0.0.0.0' is the unspecified address 0.0.0.0, which names no machine: the "
     "packet would stay on this machine"},
    {"HostUnknown",
     {"-i", "nosuch.invalid", kMac},
     "no IPv4 or IPv6 address for host 'nosuch.invalid'"},
    {"HostWithTrailingTextIsAName",
     {"-i", "10.1.0.2x", kMac},
     "no IPv4 or IPv6 address for host '10.1.0.2x'"},
    {"HostEndedByANewline",
     {"-i", "10.1\n.0.2x", kMac},
     "'10.1\\n.0.2x' is no address, and no host name holds a blank or a control character"},
    {"HostEndedByABlank",
     {"-i", "10.1.0.2 x", kMac},
     "'10.1.0.2 x' is no address, and no host name holds a blank or a control character"},
    {"HostUnspecified",
     {"--host=0", kMac},
     "'0' is the unspecified address 0.0.0.0, which names no machine: the packet would stay on "
     "this machine"},
    {"HostUnspecifiedIpv6",
     {"--host=::", kMac},
     "'::' is the unspecified address ::, which names no machine: the packet would stay on this "
     "machine"},
    {"HostEmpty", {"--host=", kMac}, "an empty host names no machine"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, Refused, testing::ValuesIn(kRefusedCases),
                         testing_support::CaseName());

// --- One look-up per run ---

TEST(HostLookUp, OncePerRunBeforeTheFirstSendWhateverTheSends) {
  Harness h;
  h.api.hosts = {{"pc.example", Address("10.0.0.7")}};
  h.api.script = SendsSucceed(6);
  EXPECT_EQ(h.Run({"-i", "pc.example", "--repeat=3", "--interval=0", kMac, "02-00-00-00-00-01"}),
            0);
  EXPECT_EQ(h.api.calls.front(), "lookup(pc.example)");
  EXPECT_EQ(std::count(h.api.calls.begin(), h.api.calls.end(), "lookup(pc.example)"), 1);
  EXPECT_EQ(std::count(h.api.calls.begin(), h.api.calls.end(), "sendto(3,102,0,10.0.0.7:9)"), 1);
  EXPECT_EQ(h.out, Repeat(kSent, 6));
}

TEST(HostLookUp, TheWaitUsesTheSameLookUp) {
  Harness h;
  h.interfaces.expect_list = true;
  h.api.hosts = {{"pc.example", Address("10.0.0.7")}};
  h.api.script = SendsSucceed();
  h.probe.results = {{true, milliseconds(100), 0}};
  EXPECT_EQ(h.Run({"-i", "pc.example", "--wait=3", "--wait-port=0x16", kMac}), 0);
  EXPECT_EQ(std::count(h.api.calls.begin(), h.api.calls.end(), "lookup(pc.example)"), 1);
  EXPECT_EQ(h.probe.calls, (Calls{"10.0.0.7:22 3000ms"}));
}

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

TEST(Repeat, APauseThatFailsSaysWhyAndSendsNoMoreRounds) {
  Harness h;
  h.api.script = SendsSucceed(2);
  h.pause_errors = {0, EINVAL};
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--repeat=5", "--interval=1000", kMac}), 1);
  EXPECT_EQ(h.out, Repeat(kSent, 2));
  EXPECT_EQ(h.err,
            "magicpacket-send: cannot pause between the repeats (clock_nanosleep: Invalid "
            "argument): the remaining repeats are not sent\n");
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
  h.interfaces.expect_list = true;
  h.interfaces.links = {{"lo", true}, {"veth0", true}};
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
  h.interfaces.expect_list = true;
  EXPECT_EQ(h.Run({"-I", "veth0", "-i", "10.0.0.2", kMac}), 1);
  EXPECT_EQ(h.out,
            "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\n"
            "SendTo = -1\n");
  EXPECT_EQ(h.err, "magicpacket-send: bind to interface veth0: No such device\n");
}

TEST(Interface, ALinkThatIsDownIsSaidOnceAndNothingIsSent) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.links = {{"a3", false}};
  h.api.script = {{Call::kSocket, {0}}, {Call::kSetSockOpt, {0}}, {Call::kClose, {0}}};
  EXPECT_EQ(h.Run({"-I", "a3", kMac}), 1);
  EXPECT_EQ(h.err,
            "magicpacket-send: interface 'a3' is down: nothing can leave by it (ip link set a3 "
            "up)\n");
  EXPECT_EQ(h.out, "");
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

TEST(AllInterfaces, DirectedBroadcastOfEachNetworkFromItsAddressAndMask) {
  using testing_support::Up;
  network::InterfaceAddress down = Up("eth1", "10.9.0.1/16", "10.9.255.255");
  down.up = false;
  const std::vector<network::InterfaceAddress> table = {
      Up("lo", "127.0.0.1/8"),
      Up("eth0", "192.168.1.7/24", "192.168.1.255"),
      Up("eth0", "192.168.1.8/24", "192.168.1.255"),  // a second address, same network
      down,
      Up("eth2", "192.168.50.10/24", "192.168.50.10"),  // no broadcast set: itself listed
      Up("eth3", "192.168.1.9/24", "192.168.1.255"),    // a second link on eth0's network
      Up("eth4", "10.6.0.0/31", "10.6.0.0"),
      Up("eth5", "10.7.0.1/32", "10.7.0.1"),
      Up("eth6", "10.4.0.1/32", "10.4.0.2"),  // "ip addr add 10.4.0.1 peer 10.4.0.2" on a veth
      Up("tun0", "10.8.0.1/32", "10.8.0.2", true),
      Up("eth7", "172.16.3.1/24", "172.16.3.99"),  // a broadcast set wrong: the mask decides
      Up("eth8", "200.1.1.1/1", "255.255.255.255"),
      // Broadcast addresses that are addresses of this machine.
      Up("eth9", "10.20.0.1/24", "10.20.0.255"),
      Up("eth9", "10.20.0.255/16", "10.20.255.255"),
      Up("eth10", "10.20.255.255/30", "10.20.255.255"),
  };
  const network::BroadcastPlan plan = network::PlanBroadcasts(table);
  std::vector<std::string> targets;
  for (const network::BroadcastTarget& t : plan.targets)
    targets.push_back(t.interface + " " + t.address);
  EXPECT_EQ(targets, (std::vector<std::string>{"eth0 192.168.1.255", "eth2 192.168.50.255",
                                               "eth3 192.168.1.255", "eth7 172.16.3.255"}));
  EXPECT_EQ(
      plan.skipped,
      (std::vector<std::string>{
          "--all-interfaces: skipping eth4 (10.6.0.0/31): a /31 link has no broadcast address",
          "--all-interfaces: skipping eth5 (10.7.0.1/32): a /32 address has no network to "
          "broadcast to",
          "--all-interfaces: skipping eth6 (10.4.0.1/32 peer 10.4.0.2): a point-to-point "
          "link has no broadcast address",
          "--all-interfaces: skipping tun0 (10.8.0.1 peer 10.8.0.2): a point-to-point link "
          "has no broadcast address",
          "--all-interfaces: skipping eth8 (200.1.1.1/1): its network is so large that its "
          "broadcast address is 255.255.255.255",
          "--all-interfaces: skipping eth9 (10.20.0.1/24): its broadcast address "
          "10.20.0.255 is an address of this machine",
          "--all-interfaces: skipping eth9 (10.20.0.255/16): its broadcast address "
          "10.20.255.255 is an address of this machine",
          "--all-interfaces: skipping eth10 (10.20.255.255/30): its broadcast address "
          "10.20.255.255 is an address of this machine",
      }));
}

struct BroadcastHostCase {
  const char* name;
  const char* host;
  bool broadcast;
};

class BroadcastHost : public testing::TestWithParam<BroadcastHostCase> {};

TEST_P(BroadcastHost, ByTheRuleOfAllInterfaces) {
  using testing_support::Up;
  const std::vector<network::InterfaceAddress> table = {
      Up("eth0", "192.168.1.7/24", "192.168.1.99"), Up("eth6", "10.4.0.1/32", "10.4.0.2"),
      Up("eth2", "192.168.50.10/24", "192.168.50.10"), Up("eth8", "200.1.1.1/1")};
  EXPECT_EQ(network::IsBroadcastAddress(Address(GetParam().host), table), GetParam().broadcast);
}

const BroadcastHostCase kBroadcastHosts[] = {
    {"LimitedBroadcast", "255.255.255.255", true},
    {"DirectedBroadcastOfAMask", "192.168.1.255", true},
    {"BroadcastSetWrongIsAHost", "192.168.1.99", false},
    {"PeerOfAPointToPointAddress", "10.4.0.2", false},
    {"OwnAddressListedAsBroadcast", "192.168.50.10", false},
    {"DirectedBroadcastOfAnUnsetBroadcast", "192.168.50.255", true},
    {"APlainHost", "192.168.1.20", false},
};
INSTANTIATE_TEST_SUITE_P(Hosts, BroadcastHost, testing::ValuesIn(kBroadcastHosts),
                         testing_support::CaseName());

TEST(AllInterfaces, EachBroadcastLeavesByItsInterfaceUnderItsHeading) {
  using testing_support::Up;
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {Up("eth0", "192.168.1.7/24"), Up("wlan0", "192.168.1.8/24"),
                        Up("eth4", "10.6.0.0/31")};
  h.api.script = SendsSucceed(2);
  h.api.script[Call::kSetSockOpt] = {0, 0, 0, 0};  // bind to the device, permit broadcast
  EXPECT_EQ(h.Run({"--all-interfaces", "-p", "9", kMac}), 0);
  EXPECT_EQ(h.out, std::string("===== eth0 192.168.1.255 =====\n") + kSent +
                       "===== wlan0 192.168.1.255 =====\n" + kSent);
  EXPECT_EQ(h.err,
            "magicpacket-send: --all-interfaces: skipping eth4 (10.6.0.0/31): a /31 link has no "
            "broadcast address\n");
  const Calls expected = {"socket(AF_INET,SOCK_DGRAM,17)",
                          "setsockopt(3,SOL_SOCKET,SO_BINDTODEVICE,eth0,4)",
                          "connect(3,192.168.1.255:9)",
                          "setsockopt(3,SOL_SOCKET,SO_BROADCAST,1,4)",
                          "sendto(3,102,0,192.168.1.255:9)",
                          "shutdown(3,2)",
                          "close(3)",
                          "socket(AF_INET,SOCK_DGRAM,17)",
                          "setsockopt(4,SOL_SOCKET,SO_BINDTODEVICE,wlan0,5)",
                          "connect(4,192.168.1.255:9)",
                          "setsockopt(4,SOL_SOCKET,SO_BROADCAST,1,4)",
                          "sendto(4,102,0,192.168.1.255:9)",
                          "shutdown(4,2)",
                          "close(4)"};
  EXPECT_EQ(h.api.calls, expected);
}

struct NoBroadcastCase {
  const char* name;
  std::vector<network::InterfaceAddress> table;
  int error;
  std::string message;
};

class AllInterfacesNone : public testing::TestWithParam<NoBroadcastCase> {};

TEST_P(AllInterfacesNone, IsOneWithTheReasonAndSendsNothing) {
  const NoBroadcastCase& c = GetParam();
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = c.table;
  h.interfaces.error = c.error;
  EXPECT_EQ(h.Run({"--all-interfaces", kMac}), 1);
  EXPECT_EQ(h.err, "magicpacket-send: " + c.message + "\n");
  EXPECT_TRUE(h.api.calls.empty());
}

const NoBroadcastCase kNoBroadcast[] = {
    {"OnlyTheLoopback",
     {testing_support::Up("lo", "127.0.0.1/8")},
     0,
     "--all-interfaces: no IPv4 interface is up with a broadcast address"},
    {"InterfacesCannotBeListed",
     {},
     EMFILE,
     "--all-interfaces: cannot list the network interfaces: getifaddrs: Too many open files"},
};
INSTANTIATE_TEST_SUITE_P(Tables, AllInterfacesNone, testing::ValuesIn(kNoBroadcast),
                         testing_support::CaseName());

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

// --- SecureOn password from a file ---

using testing_support::TempFile;

struct PasswordFileCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> bytes;  // empty: refused with `why` after the file's name
  std::string why;
};

class PasswordFile : public testing::TestWithParam<PasswordFileCase> {};

TEST_P(PasswordFile, FirstLineIsThePasswordAndTheSecretIsNeverQuoted) {
  const PasswordFileCase& c = GetParam();
  const TempFile file(c.text);
  const auto read = cli::ReadPasswordFile(file.path(), stdin);
  if (c.bytes.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read),
              "--password-file: the first line of '" + file.path() + "' " + c.why);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<packet::SecureOnPassword>(read))
      << std::get<std::string>(read);
  const auto& password = std::get<packet::SecureOnPassword>(read);
  EXPECT_EQ(std::vector<std::uint8_t>(
                password.bytes.begin(),
                password.bytes.begin() + static_cast<std::ptrdiff_t>(password.size)),
            c.bytes);
}

const char* const kNoPassword =
    "is neither six bytes written as a MAC address nor four written as an IPv4 address";
const PasswordFileCase kPasswordFiles[] = {
    {"SixBytesOnTheFirstLine",
     "a1:b2:c3:d4:e5:f6\nignored\n",
     {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6},
     ""},
    {"FourBytesWithoutALineEnd", "10.20.30.40", {10, 20, 30, 40}, ""},
    {"WindowsLineEnd", "10.20.30.40\r\n", {10, 20, 30, 40}, ""},
    {"EmptyFile", "", {}, "is empty"},
    {"EmptyFirstLine", "\n10.20.30.40\n", {}, "is empty"},
    {"SecretNotQuoted", "hunter2\n", {}, kNoPassword},
    {"TrailingBlank", "10.20.30.40 \n", {}, kNoPassword},
    {"EndlessLine", std::string(100000, '1'), {}, kNoPassword},
};
INSTANTIATE_TEST_SUITE_P(Files, PasswordFile, testing::ValuesIn(kPasswordFiles),
                         testing_support::CaseName());

TEST(PasswordFileRefused, AMissingFileIsTwoWithTheSystemsReason) {
  Harness h;
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--password-file=/nonexistent/pw", kMac}), 2);
  EXPECT_EQ(h.err,
            "magicpacket-send: --password-file: cannot open '/nonexistent/pw': No such file or "
            "directory\n");
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(PasswordFileRefused, ADirectoryIsTwoWithTheSystemsReason) {
  Harness h;
  EXPECT_EQ(h.Run({"-i", "127.0.0.1", "--password-file=/tmp", kMac}), 2);
  EXPECT_EQ(h.err, "magicpacket-send: --password-file: cannot read '/tmp': Is a directory\n");
}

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
    {"NotEthernet", network::kLinkNotEthernet, "'eth7' is not an Ethernet interface"},
    {"PacketSocketsRefusedBySandbox", EAFNOSUPPORT,
     "raw Ethernet frames need an AF_PACKET socket, which this system refuses (Address family "
     "not supported by protocol), as a service's RestrictAddressFamilies does"},
    {"NameLookUpWithoutASocket", EMFILE, "cannot send raw frames on 'eth7': Too many open files"},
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
  h.api.services = {{"ssh/tcp", 22}};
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

TEST(Wait, APointToPointPeerIsAHostToWaitFor) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth6", "10.4.0.1/32", "10.4.0.2")};
  h.api.script = SendsSucceed();
  h.probe.results = {{true, milliseconds(100), 0}};
  EXPECT_EQ(h.Run({"-i", "10.4.0.2", "--wait=3", kMac}), 0);
  EXPECT_EQ(h.probe.calls, (Calls{"10.4.0.2:22 3000ms"}));
}

TEST(Wait, InterfacesThatCannotBeListedAreSaidAndNothingSent) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.error = EMFILE;
  EXPECT_EQ(h.Run({"-i", "10.4.0.2", "--wait=3", kMac}), 1);
  EXPECT_EQ(h.err,
            "magicpacket-send: --wait: cannot tell whether 10.4.0.2 is a broadcast address, as "
            "the network interfaces cannot be listed (getifaddrs: Too many open files)\n");
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(Wait, DirectedBroadcastHostNeedsWaitHost) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth0", "192.168.1.7/24")};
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

// --- System calls that fail, through a preloaded shim ---

struct ShimCase {
  const char* name;
  const char* fail;               // the call the shim fails
  std::vector<std::string> args;  // "PORT" stands for a loopback listener's port
  int status;
  std::string out;
  std::string err;
  int received;  // datagrams that reach the listener
  // Interfaces and raw frames are tried only in a network namespace of the test's own, so
  // that nothing reaches a real network should the shim not take.
  bool own_network = false;
};

class FailingCall : public testing::TestWithParam<ShimCase> {};

TEST_P(FailingCall, IsSaidWithItsRealReason) {
  const ShimCase& c = GetParam();
  testing_support::UdpListener listener("127.0.0.1");
  std::vector<std::string> argv;
  if (c.own_network) {
    if (std::system("unshare -n true 2>/dev/null") != 0) {
      const char* why = "no network namespace of its own (unshare -n needs root)";
      if (testing_support::NamespacesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    argv = {"unshare", "-n"};
  }
  argv.insert(argv.end(),
              {"env", "LD_PRELOAD=" FAILING_CALLS_SHIM, std::string("MAGICPACKET_FAIL=") + c.fail,
               "ASAN_OPTIONS=verify_asan_link_order=0", MAGICPACKET_SEND_BINARY});
  for (const std::string& arg : c.args) {
    argv.push_back(arg == "PORT" ? std::to_string(listener.Port()) : arg);
  }
  testing_support::ChildProcess send(argv);
  EXPECT_EQ(send.Wait(), c.status);
  EXPECT_EQ(send.Out(), c.out);
  EXPECT_EQ(send.Err(), c.err);
  int received = 0;
  while (listener.Receive(200)) ++received;
  EXPECT_EQ(received, c.received);
}

const ShimCase kFailingCalls[] = {
    {"SleepBetweenRepeats",
     "clock_nanosleep",
     {"-i", "127.0.0.1", "-p", "PORT", "--repeat=5", "--interval=1000", kMac},
     1,
     kSent,
     "magicpacket-send: cannot pause between the repeats (clock_nanosleep: Invalid argument): "
     "the remaining repeats are not sent\n",
     1},
    {"PacketSocketsRefusedBySandbox",
     "socket_packet",
     {"--ethernet=lo", kMac},
     2,
     "",
     "magicpacket-send: raw Ethernet frames need an AF_PACKET socket, which this system refuses "
     "(Address family not supported by protocol), as a service's RestrictAddressFamilies does\n",
     0,
     true},
    {"InterfaceIndexLookUp",
     "if_nametoindex",
     {"--ethernet=lo", kMac},
     2,
     "",
     "magicpacket-send: cannot send raw frames on 'lo': Too many open files\n",
     0,
     true},
    {"InterfaceListing",
     "getifaddrs",
     {"--all-interfaces", kMac},
     1,
     "",
     "magicpacket-send: --all-interfaces: cannot list the network interfaces: getifaddrs: Too "
     "many open files\n",
     0,
     true},
    {"BroadcastPermissionNotNeededForUnicast",
     "so_broadcast",
     {"-i", "127.0.0.1", "-p", "PORT", kMac},
     0,
     "##### Connect #####\nsetsockopt = -1\nSendTo = 102\n##### Disconnect #####\n",
     "",
     1},
};
INSTANTIATE_TEST_SUITE_P(Shim, FailingCall, testing::ValuesIn(kFailingCalls),
                         testing_support::CaseName());

// --- End to end: the password reaches the monitor ---

TEST(PasswordEndToEnd, MonitorPrintsThePassword) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = testing_support::UdpListener("127.0.0.1").Port();
  testing_support::ChildProcess listen({MAGICPACKET_LISTEN_BINARY, "--bind=127.0.0.1",
                                        "--port=" + std::to_string(port), "--count=2",
                                        "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("listening on")) << listen.Err();
  testing_support::ChildProcess send({MAGICPACKET_SEND_BINARY, "--host=127.0.0.1",
                                      "--port=" + std::to_string(port),
                                      "--password=a1-b2-c3-d4-e5-f6", kMac});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  // The other from standard input, out of sight of the process list.
  const std::string command = "printf '10.20.30.40\\n' | " + std::string(MAGICPACKET_SEND_BINARY) +
                              " --host=127.0.0.1 --port=" + std::to_string(port) +
                              " --password-file=- " + kMac + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  EXPECT_NE(listen.Out().find(", 108 bytes: magic packet for 00-1A-2B-3C-4D-5E with SecureOn "
                              "password A1-B2-C3-D4-E5-F6\n"),
            std::string::npos)
      << listen.Out();
  EXPECT_NE(listen.Out().find(", 106 bytes: magic packet for 00-1A-2B-3C-4D-5E with SecureOn "
                              "password 10.20.30.40\n"),
            std::string::npos)
      << listen.Out();
}

}  // namespace
