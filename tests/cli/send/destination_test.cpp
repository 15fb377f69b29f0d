// Where magicpacket-send's datagrams go over IPv4 and IPv6: the resolution of --host
// within -4 and -6, the scope rules, the interfaces of ff02::1, and whole runs over IPv6
// with every call scripted.
#include "cli/send/destination.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "network/interfaces.h"

namespace {

using cli::AddressFamily;
using testing_support::Call;
using testing_support::FakeSocketApi;
using Calls = std::vector<std::string>;

// A socket layer that knows a few names and interfaces.
void Know(FakeSocketApi& api) {
  api.hosts = {{"both.test", inet_addr("10.1.0.5")},
               {"fouronly.test", inet_addr("10.1.0.4")},
               {"3com-nas", inet_addr("10.1.0.3")},
               {"1e100.lan", inet_addr("10.1.0.8")},
               {"blocked.test", inet_addr("0.0.0.0")}};
  api.hosts6 = {{"both.test", {"2001:db8::5", "2001:db8::55"}},
                {"sixonly.test", {"2001:db8::6"}},
                {"linklocal.test", {"fe80::7"}},
                {"4k-tv", {"2001:db8::4"}},
                {"nowhere6.test", {"::"}}};
  api.interfaces = {{"veth0", 3}, {"eth1", 4}, {"noip6", 5}};
}

struct ResolveCase {
  const char* name;
  const char* host;
  AddressFamily family;
  const char* interface;
  // The address as the user reads it and as the socket gets it, at port 9; or the refusal.
  const char* shown;
  const char* socket;
};

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, GivesTheAddressOrSaysWhyNot) {
  const ResolveCase& c = GetParam();
  FakeSocketApi api;
  Know(api);
  const auto resolved = cli::ResolveDestination(c.host, c.family, c.interface, api);
  if (const auto* why = std::get_if<std::string>(&resolved)) {
    EXPECT_EQ(*why, c.shown);
    EXPECT_STREQ(c.socket, "");
    return;
  }
  const cli::NetAddress& address = std::get<cli::NetAddress>(resolved);
  EXPECT_EQ(cli::AddressText(address, 9), c.shown);
  if (address.IsIpv6()) {
    const sockaddr_in6 to = address.Ipv6(9);
    EXPECT_EQ(FakeSocketApi::Text(reinterpret_cast<const sockaddr&>(to), sizeof to), c.socket);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = address.Ipv4();
    EXPECT_EQ(FakeSocketApi::Text(to), c.socket);
  }
}

constexpr AddressFamily kAny = AddressFamily::kAny;
constexpr AddressFamily kFour = AddressFamily::kIpv4;
constexpr AddressFamily kSix = AddressFamily::kIpv6;

const ResolveCase kResolveCases[] = {
    {"Ipv4AddressAsEver", "10.1.0.2", kAny, "", "10.1.0.2:9", "10.1.0.2:9"},
    {"Ipv4AddressUnderDashFour", "10.1.0.2", kFour, "", "10.1.0.2:9", "10.1.0.2:9"},
    {"GlobalIpv6NeedsNoScope", "2001:db8::2", kAny, "", "[2001:db8::2]:9", "[2001:db8::2]:9"},
    {"LinkLocalWithItsScope", "fe80::1%veth0", kSix, "", "[fe80::1%veth0]:9", "[fe80::1%3]:9"},
    {"ScopeSameAsDashI", "fe80::1%veth0", kAny, "veth0", "[fe80::1%veth0]:9", "[fe80::1%3]:9"},
    {"MulticastTakesDashIAsScope", "ff02::1", kAny, "eth1", "[ff02::1%eth1]:9", "[ff02::1%4]:9"},
    {"LinkLocalTakesDashIAsScope", "fe80::1", kAny, "veth0", "[fe80::1%veth0]:9", "[fe80::1%3]:9"},
    {"NameWithBothIsIpv4First", "both.test", kAny, "", "10.1.0.5:9", "10.1.0.5:9"},
    {"NameWithBothUnderDashSixIsItsFirstIpv6", "both.test", kSix, "", "[2001:db8::5]:9",
     "[2001:db8::5]:9"},
    {"NameThatStartsWithADigit", "3com-nas", kAny, "", "10.1.0.3:9", "10.1.0.3:9"},
    {"NameThatLooksLikeAnAddressAtFirst", "1e100.lan", kFour, "", "10.1.0.8:9", "10.1.0.8:9"},
    {"NameThatStartsWithADigitUnderDashSix", "4k-tv", kSix, "", "[2001:db8::4]:9",
     "[2001:db8::4]:9"},
    {"ShortFormOfAnIpv4Address", "10.258", kAny, "", "10.0.1.2:9", "10.0.1.2:9"},
    {"NameWithOnlyIpv6", "sixonly.test", kAny, "", "[2001:db8::6]:9", "[2001:db8::6]:9"},
    {"NameAtALinkLocalAddressTakesDashI", "linklocal.test", kAny, "veth0", "[fe80::7%veth0]:9",
     "[fe80::7%3]:9"},
    // Refusals.
    {"DashSixWithAnIpv4Address", "10.1.0.2", kSix, "",
     "'10.1.0.2' is an IPv4 address: -6 sends only to IPv6 addresses", ""},
    {"DashFourWithAnIpv6Address", "fe80::1%veth0", kFour, "",
     "'fe80::1%veth0' is an IPv6 address: -4 sends only to IPv4 addresses", ""},
    {"DashFourWithANameWithOnlyIpv6", "sixonly.test", kFour, "",
     "no IPv4 address for host 'sixonly.test'", ""},
    {"DashSixWithANameWithOnlyIpv4", "fouronly.test", kSix, "",
     "no IPv6 address for host 'fouronly.test'", ""},
    {"UnknownNameSaysBothFamiliesWereAsked", "nosuch.test", kAny, "",
     "no IPv4 or IPv6 address for host 'nosuch.test'", ""},
    {"UnknownNameUnderDashFourSaysIpv4", "nosuch.test", kFour, "",
     "no IPv4 address for host 'nosuch.test'", ""},
    {"DigitFirstTextThatIsNoAddressIsLookedUpAsAName", "1.2.3.4.5", kSix, "",
     "no IPv6 address for host '1.2.3.4.5'", ""},
    {"UnspecifiedIpv4Address", "0.0.0.0", kAny, "",
     "'0.0.0.0' is the unspecified address 0.0.0.0, which names no machine: the packet would "
     "stay on this machine",
     ""},
    {"UnspecifiedIpv4AddressInInetAtonsShortForm", "0", kAny, "",
     "'0' is the unspecified address 0.0.0.0, which names no machine: the packet would stay on "
     "this machine",
     ""},
    {"UnspecifiedIpv6Address", "::", kAny, "",
     "'::' is the unspecified address ::, which names no machine: the packet would stay on this "
     "machine",
     ""},
    {"UnspecifiedIpv4AddressMappedIntoIpv6", "::ffff:0.0.0.0", kAny, "",
     "'::ffff:0.0.0.0' is the unspecified address ::ffff:0.0.0.0, which names no machine: the "
     "packet would stay on this machine",
     ""},
    {"NameAtTheUnspecifiedIpv4Address", "blocked.test", kAny, "",
     "host 'blocked.test' is at the unspecified address 0.0.0.0, which names no machine: the "
     "packet would stay on this machine",
     ""},
    {"NameAtTheUnspecifiedIpv6Address", "nowhere6.test", kAny, "",
     "host 'nowhere6.test' is at the unspecified address ::, which names no machine: the packet "
     "would stay on this machine",
     ""},
    {"EmptyHost", "", kAny, "", "an empty host names no machine", ""},
    {"HostWithABlank", "10.1.0.2 x", kAny, "",
     "'10.1.0.2 x' is no address, and no host name holds a blank or a control character", ""},
    {"HostWithAControlCharacter", "nas\x1b.lan", kAny, "",
     "'nas\x1b.lan' is no address, and no host name holds a blank or a control character", ""},
    {"LinkLocalWithoutScope", "fe80::1", kAny, "",
     "'fe80::1' is a link-local address: add %IFACE or -I IFACE", ""},
    {"MulticastWithoutScope", "ff05::1", kSix, "",
     "'ff05::1' is a multicast address: add %IFACE or -I IFACE", ""},
    {"NameAtALinkLocalAddressWithoutDashI", "linklocal.test", kAny, "",
     "host 'linklocal.test' is at the link-local address fe80::7: add -I IFACE", ""},
    {"UnknownScope", "fe80::1%nosuch0", kAny, "",
     "no network interface named 'nosuch0' in 'fe80::1%nosuch0' (see 'ip link')", ""},
    {"UnknownDashIAsScope", "ff02::1", kAny, "nosuch0",
     "no network interface named 'nosuch0' (see 'ip link')", ""},
    {"ScopeAndDashIDisagree", "fe80::1%veth0", kAny, "eth1",
     "'fe80::1%veth0' is on interface 'veth0' but -I names 'eth1': give one of them", ""},
    {"EmptyScope", "fe80::1%", kAny, "", "'fe80::1%' names no interface after '%'", ""},
    {"ScopeThatIsNoInterfaceName", "fe80::1%eth0:x", kAny, "",
     "'fe80::1%eth0:x': 'eth0:x' is not an interface name: a name holds no '/', ':' or white "
     "space",
     ""},
    {"NotAnIpv6Address", "fe80::g1", kAny, "", "'fe80::g1' is not an IPv6 address", ""},
    {"AddressAndScopeSwapped", "veth0%fe80::1", kAny, "", "'veth0%fe80::1' is not an IPv6 address",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Destinations, Resolve, testing::ValuesIn(kResolveCases),
                         testing_support::CaseName());

TEST(Resolve, AScopeThatCannotBeLookedUpSaysWhy) {
  FakeSocketApi api;
  api.interface_error = EMFILE;
  const auto resolved = cli::ResolveDestination("ff02::1%eth0", kAny, "", api);
  EXPECT_EQ(std::get<std::string>(resolved),
            "cannot look up network interface 'eth0' in 'ff02::1%eth0': Too many open files");
}

network::InterfaceLink Link(const char* name, bool up, bool ipv6) {
  return {name, up, std::string(name) == "lo", ipv6};
}

TEST(Interfaces, AllNodesGoesByEveryLinkThatIsUpWithIpv6AndNoLoopback) {
  FakeSocketApi api;
  api.interfaces = {{"lo", 1}, {"veth0", 3}, {"eth1", 4}, {"down0", 5}, {"noip6", 6}};
  const network::InterfaceListing table{
      0,
      {},
      {Link("lo", true, true), Link("veth0", true, true), Link("down0", false, true),
       Link("noip6", true, false), Link("eth1", true, true)}};
  const auto plan = cli::PlanAllNodes(table, api);
  std::vector<std::string> shown;
  for (const auto& target : std::get<std::vector<cli::MulticastTarget>>(plan)) {
    shown.push_back(target.interface + " " + cli::AddressText(target.address, 9));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"veth0 [ff02::1%veth0]:9", "eth1 [ff02::1%eth1]:9"}));
}

TEST(Interfaces, OnlyAnIpv6DestinationNeedsIpv6OnItsInterface) {
  FakeSocketApi api;
  Know(api);
  const network::InterfaceListing table{
      0, {}, {Link("veth0", true, false), Link("eth1", true, true)}};
  const auto address = [&](const char* host, const char* interface) {
    return std::get<cli::NetAddress>(cli::ResolveDestination(host, kAny, interface, api));
  };
  const std::string no_ipv6 =
      "interface 'veth0' has no IPv6 address: nothing can be sent over IPv6 by it (is IPv6 "
      "disabled on it?)";
  EXPECT_EQ(cli::CheckIpv6Interface(address("ff02::1%veth0", ""), "", table), no_ipv6);
  EXPECT_EQ(cli::CheckIpv6Interface(address("2001:db8::2", "veth0"), "veth0", table), no_ipv6);
  EXPECT_EQ(cli::CheckIpv6Interface(address("ff02::1%eth1", ""), "", table), std::nullopt);
  EXPECT_EQ(cli::CheckIpv6Interface(address("10.1.0.2", "veth0"), "veth0", table), std::nullopt);
  EXPECT_EQ(cli::CheckIpv6Interface(address("2001:db8::2", ""), "", table), std::nullopt);
  const network::InterfaceListing unread{EMFILE, {}, {}};
  EXPECT_EQ(cli::CheckIpv6Interface(address("ff02::1%veth0", ""), "", unread), std::nullopt);
}

// Every side effect of one run, scripted by the test.
struct SendRun {
  FakeSocketApi api;
  testing_support::NoMacNames names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;
  testing_support::FakeUpProbe probe;
  std::string out;
  std::string err;

  SendRun() {
    Know(api);
    interfaces.links = {Link("veth0", true, true), Link("eth1", true, true),
                        Link("noip6", true, false)};
  }

  int operator()(std::vector<std::string> args) {
    const cli::SendSystem system{api,        names, link,
                                 interfaces, probe, [](std::chrono::milliseconds) { return 0; }};
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    args.emplace_back("00-1a-2b-3c-4d-5e");
    const int status = cli::RunSend(args, out_file, err_file, system);
    out = testing_support::ReadAll(out_file);
    err = testing_support::ReadAll(err_file);
    return status;
  }
};

const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";

TEST(Ipv6Run, AllNodesOnAnInterfaceIsPinnedToItWithHopLimitOne) {
  SendRun run;
  run.interfaces.expect_list = true;
  run.api.script = testing_support::SendsSucceed();
  run.api.script[Call::kSocket] = {0, 0};
  run.api.script[Call::kSetSockOpt] = {0, 0, 0, 0, 0};
  run.api.script[Call::kClose] = {0, 0};
  EXPECT_EQ(run({"-6", "-I", "veth0"}), 0) << run.err;
  EXPECT_EQ(run.out, kSent);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.api.calls,
      (Calls{"if_nametoindex(veth0)", "socket(AF_INET,SOCK_DGRAM,17)",
             "setsockopt(3,SOL_SOCKET,SO_BINDTODEVICE,veth0,5)", "close(3)",
             "socket(AF_INET6,SOCK_DGRAM,17)", "setsockopt(4,SOL_SOCKET,SO_BINDTODEVICE,veth0,5)",
             "setsockopt(4,IPPROTO_IPV6,IPV6_MULTICAST_IF,3,4)",
             "setsockopt(4,IPPROTO_IPV6,IPV6_MULTICAST_HOPS,1,4)", "connect(4,[ff02::1%3]:9)",
             "setsockopt(4,SOL_SOCKET,SO_BROADCAST,1,4)", "sendto(4,102,0,[ff02::1%3]:9)",
             "shutdown(4,2)", "close(4)"}));
}

TEST(Ipv6Run, AUnicastWithAPortInBracketsIsAPlainSend) {
  SendRun run;
  run.api.script = testing_support::SendsSucceed();
  EXPECT_EQ(run({"--host=[2001:db8::2]:7"}), 0) << run.err;
  EXPECT_EQ(run.out, kSent);
  EXPECT_EQ(run.api.calls, (Calls{"socket(AF_INET6,SOCK_DGRAM,17)", "connect(3,[2001:db8::2]:7)",
                                  "setsockopt(3,SOL_SOCKET,SO_BROADCAST,1,4)",
                                  "sendto(3,102,0,[2001:db8::2]:7)", "shutdown(3,2)", "close(3)"}));
}

TEST(Ipv6Run, AllNodesWithoutAnyInterfaceWithIpv6IsRefused) {
  SendRun run;
  run.interfaces.expect_list = true;
  run.interfaces.links = {Link("lo", true, true), Link("noip6", true, false)};
  EXPECT_EQ(run({"-6", "--all-interfaces"}), 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "magicpacket-send: --all-interfaces: no interface is up with IPv6\n");
}

TEST(Ipv6Run, WaitProbesTheIpv6HostOrTheWaitHostOfEitherFamily) {
  for (const auto& [args, probed] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-i", "2001:db8::2", "--wait=1"}, "[2001:db8::2]:22 1000ms"},
           {{"-i", "2001:db8::2", "--wait=1", "--wait-host=sixonly.test"},
            "[2001:db8::6]:22 1000ms"},
           {{"-6", "-i", "both.test", "--wait=1", "--wait-host=both.test"},
            "10.1.0.5:22 1000ms"}}) {
    SendRun run;
    run.api.script = testing_support::SendsSucceed();
    run.probe.results = {cli::ProbeResult{true}};
    EXPECT_EQ(run(args), 0) << run.err;
    EXPECT_EQ(run.out, kSent);
    EXPECT_EQ(run.probe.calls, (Calls{probed}));
  }
}

// A whole run over IPv6: its status, log and standard error.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  testing_support::Script script;
  int status;
  std::string out;
  std::string err;
  bool lists = false;  // the interface table is read
};

class Ipv6Runs : public testing::TestWithParam<RunCase> {};

TEST_P(Ipv6Runs, StatusLogAndReasons) {
  const RunCase& c = GetParam();
  SendRun run;
  run.interfaces.expect_list = c.lists;
  run.api.script = c.script;
  EXPECT_EQ(run(c.args), c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

testing_support::Script Answers(std::initializer_list<std::pair<Call, std::vector<int>>> answers) {
  testing_support::Script script;
  for (const auto& [call, list] : answers) script[call] = list;
  return script;
}

const RunCase kRunCases[] = {
    {"AllInterfacesHeadsEachSend",
     {"-6", "--all-interfaces"},
     Answers({{Call::kSocket, {0, 0}},
              {Call::kSetSockOpt, {0, 0, 0, 0, 0, 0, 0, 0}},
              {Call::kConnect, {0, 0}},
              {Call::kSendTo, {0, 0}},
              {Call::kShutdown, {0, 0}},
              {Call::kClose, {0, 0}}}),
     0,
     "===== veth0 ff02::1 =====\n" + std::string(kSent) + "===== eth1 ff02::1 =====\n" + kSent,
     "",
     true},
    {"NoIpv6SocketIsSaidOnce",
     {"-i", "2001:db8::2"},
     Answers({{Call::kSocket, {EAFNOSUPPORT, EAFNOSUPPORT}}}),
     1,
     "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\nSendTo = -1\n",
     "magicpacket-send: socket: Address family not supported by protocol\n"},
    {"NoRouteIsSaidOnce",
     {"-i", "2001:db8::2"},
     Answers({{Call::kSocket, {0}},
              {Call::kConnect, {ENETUNREACH, ENETUNREACH}},
              {Call::kSetSockOpt, {0}},
              {Call::kSendTo, {ENETUNREACH}},
              {Call::kClose, {0}}}),
     1,
     "##### Error #####\nsetsockopt = 0\n##### Error #####\n##### Error #####\nSendTo = -1\n",
     "magicpacket-send: connect to [2001:db8::2]:9: Network is unreachable\n"},
    {"HopLimitThatCannotBeSetDropsTheSocket",
     {"-i", "ff02::1%veth0"},
     Answers({{Call::kSocket, {0, 0}},
              {Call::kSetSockOpt, {0, ENOPROTOOPT, 0, ENOPROTOOPT}},
              {Call::kClose, {0, 0}}}),
     1,
     "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\nSendTo = -1\n",
     "magicpacket-send: cannot keep the multicast on its link (setsockopt IPV6_MULTICAST_HOPS): "
     "Protocol not available\n",
     true},
    {"SendFailsWithItsAddress",
     {"-i", "fe80::1%eth1"},
     Answers({{Call::kSocket, {0}},
              {Call::kConnect, {0}},
              {Call::kSetSockOpt, {0}},
              {Call::kSendTo, {EMSGSIZE}},
              {Call::kShutdown, {0}},
              {Call::kClose, {0}}}),
     1,
     "##### Connect #####\nsetsockopt = 0\n##### Error #####\nSendTo = -1\n"
     "##### Disconnect #####\n",
     "magicpacket-send: sendto [fe80::1%eth1]:9: Message too long\n",
     true},
    {"ShutdownFailsAfterAWholeSend",
     {"-i", "2001:db8::2"},
     Answers({{Call::kSocket, {0}},
              {Call::kConnect, {0}},
              {Call::kSetSockOpt, {0}},
              {Call::kSendTo, {0}},
              {Call::kShutdown, {ENOTCONN}},
              {Call::kClose, {0}}}),
     0,
     "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Error #####\n"
     "##### Disconnect #####\n",
     "magicpacket-send: shutdown of the socket to [2001:db8::2]:9: Transport endpoint is not "
     "connected\n"},
    {"InterfaceWithoutIpv6",
     {"-i", "ff02::1%noip6"},
     {},
     2,
     "",
     "magicpacket-send: interface 'noip6' has no IPv6 address: nothing can be sent over IPv6 by "
     "it (is IPv6 disabled on it?)\n",
     true},
    {"PortInHostAndDashP",
     {"-i", "[2001:db8::2]:7", "-p", "9"},
     {},
     2,
     "",
     "magicpacket-send: --host '[2001:db8::2]:7' gives a port and so does --port: give one\n"
     "Try 'magicpacket-send --help'.\n"},
    {"HostThatCannotBeSplit",
     {"-i", "[2001:db8::2"},
     {},
     2,
     "",
     "magicpacket-send: --host: '[2001:db8::2' lacks the closing ']'\n"
     "Try 'magicpacket-send --help'.\n"},
    {"DashFourAndDashSixInEitherOrder",
     {"--ipv6", "--ipv4"},
     {},
     2,
     "",
     "magicpacket-send: -4 and -6 cannot go together\nTry 'magicpacket-send --help'.\n"},
    {"DashSixWithEthernet",
     {"-6", "--ethernet=eth1"},
     {},
     2,
     "",
     "magicpacket-send: --ethernet sends no UDP datagram: -4 and -6 do not apply\n"
     "Try 'magicpacket-send --help'.\n"},
    {"WaitForTheAllNodesGroup",
     {"-6", "-I", "veth0", "--wait=1"},
     {},
     2,
     "",
     "magicpacket-send: --wait needs --wait-host: with -6 and without --host the packet goes to "
     "the group ff02::1\nTry 'magicpacket-send --help'.\n"},
    {"WaitForAMulticastHost",
     {"-i", "ff02::1%eth1", "--wait=1"},
     {},
     2,
     "",
     "magicpacket-send: --wait needs --wait-host when --host is a multicast address\n"
     "Try 'magicpacket-send --help'.\n"},
    {"WaitHostNeedsItsScope",
     {"-i", "2001:db8::2", "--wait=1", "--wait-host=fe80::9"},
     {},
     2,
     "",
     "magicpacket-send: --wait-host: 'fe80::9' is a link-local address: add %IFACE or -I IFACE\n"},
};

INSTANTIATE_TEST_SUITE_P(Destinations, Ipv6Runs, testing::ValuesIn(kRunCases),
                         testing_support::CaseName());

}  // namespace
