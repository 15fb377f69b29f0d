// magicpacket-relay's parts without sockets: its options and their refusals, the allow
// list, the gate's duplicates and rates on a clock the test sets, and the order of the
// safety rules.
#include "cli/relay/relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/machines/targets.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/gate.h"
#include "cli/relay/options.h"
#include "cli/relay/policy.h"
#include "cli/relay/sources.h"
#include "fake_socket_api.h"
#include "network/arrival_text.h"
#include "packet/magic_packet.h"
#include "temp_folder.h"

namespace {

// A sender's socket address as the receiver gives it: "10.1.0.2", "2001:db8::9", or an
// IPv4 sender on a socket of both families, "::ffff:10.1.0.2".
sockaddr_storage From(const char* text) {
  sockaddr_storage from{};
  if (std::strchr(text, ':') == nullptr) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = inet_addr(text);
    std::memcpy(&from, &ipv4, sizeof ipv4);
  } else {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &ipv6.sin6_addr);
    std::memcpy(&from, &ipv6, sizeof ipv6);
  }
  return from;
}

using testing_support::PrintTo;

platform::Result<cli::RelayOptions> TryParse(const std::vector<std::string>& args) {
  testing_support::FakeSocketApi api;
  return cli::ParseRelayOptions(args, api);
}

// The options of a command line that the test expects to be taken.
cli::RelayOptions Parse(const std::vector<std::string>& args) {
  auto parsed = TryParse(args);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().message;
    return {};
  }
  return std::move(*parsed);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class RelayOptionRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RelayOptionRefusalTest, SaysWhy) {
  const RefusalCase& c = GetParam();
  const auto parsed = TryParse(c.args);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RelayOptionRefusalTest,
    testing::Values(
        RefusalCase{"WithoutToNothingStarts",
                    {"--allow-any"},
                    "--to=IFACE is required: the interfaces whose networks the packets are "
                    "relayed to"},
        RefusalCase{"WithoutAnAllowListNothingStarts",
                    {"--to=eth1"},
                    "--allow=FILE or --allow-any is required: the relay wakes only the machines "
                    "it is told to"},
        RefusalCase{"AllowAndAllowAnyContradict",
                    {"--to=eth1", "--allow=f", "--allow-any"},
                    "--allow and --allow-any cannot go together"},
        RefusalCase{"AllowListsAreOneFile",
                    {"--allow=f", "--allow=g"},
                    "--allow given twice: list every machine in one file"},
        RefusalCase{"SecretAndSecretFileContradict",
                    {"--to=eth1", "--allow-any", "--secret=1.2.3.4", "--secret-file=f"},
                    "--secret and --secret-file cannot go together"},
        RefusalCase{"SecretThatIsNoPasswordIsNotQuoted",
                    {"--secret=hunter2"},
                    "--secret is not a SecureOn password: six bytes written as a MAC, or four as "
                    "an IPv4 address"},
        RefusalCase{"RawFramesHaveNoPort",
                    {"--to=eth1", "--allow-any", "--to-ethernet", "--to-port=7"},
                    "--to-port cannot go with --to-ethernet: raw frames have no port"},
        RefusalCase{"FramesInOnAnOutInterfaceWouldLoop",
                    {"--to=eth1,eth2", "--allow-any", "--ethernet=eth2"},
                    "--ethernet=eth2 is also a --to interface: the relay would take back what it "
                    "sends"},
        RefusalCase{"FramesInOnOneInterface",
                    {"--ethernet=eth0", "--ethernet=eth1"},
                    "--ethernet given twice: the relay takes frames on one interface"},
        RefusalCase{"EmptyOutInterface", {"--to=eth1,"}, "--to: needs an interface name"},
        RefusalCase{"AliasIsNoOutInterface",
                    {"--to=eth0:1"},
                    "--to: 'eth0:1' is not an interface name: a name holds no '/', ':' or white "
                    "space"},
        RefusalCase{"NoCopies", {"--copies=0"}, "'0' is not a number of copies from 1 to 16"},
        RefusalCase{
            "TooManyCopies", {"--copies=17"}, "'17' is not a number of copies from 1 to 16"},
        RefusalCase{"RateOfZero",
                    {"--rate=0"},
                    "'0' is not a rate: N or N,TOTAL, relays a minute of one MAC and in all, each "
                    "from 1 up"},
        RefusalCase{"RateOfThreeParts",
                    {"--rate=1,2,3"},
                    "'1,2,3' is not a rate: N or N,TOTAL, relays a minute of one MAC and in all, "
                    "each from 1 up"},
        RefusalCase{"RateWithoutTotal",
                    {"--rate=5,"},
                    "'5,' is not a rate: N or N,TOTAL, relays a minute of one MAC and in all, "
                    "each from 1 up"},
        RefusalCase{"NetworkOfTooManyBits",
                    {"--allow-from=10.0.0.0/33"},
                    "'10.0.0.0/33' is not a network (ADDRESS/BITS, or one ADDRESS)"},
        RefusalCase{"NetworkWithoutBits",
                    {"--allow-from=10.0.0.0/"},
                    "'10.0.0.0/' is not a network (ADDRESS/BITS, or one ADDRESS)"},
        RefusalCase{"NetworkNamedByName",
                    {"--allow-from=10.0.0.0/8,lan"},
                    "'lan' is not a network (ADDRESS/BITS, or one ADDRESS)"},
        RefusalCase{"ListenAddressByTheMonitorsRule",
                    {"--to=eth1", "--allow-any", "--bind=10.0.0.300"},
                    "'10.0.0.300' is not an IPv4 or IPv6 address"},
        RefusalCase{"TimeoutOfZero", {"--timeout=0"}, "'0' is not a number of seconds above 0"},
        RefusalCase{"Operand", {"--to=eth1", "--allow-any", "eth2"}, "unexpected argument 'eth2'"},
        RefusalCase{"AllowWithoutAFile", {"--allow"}, "option '--allow' requires an argument"},
        RefusalCase{"AbbreviationOfSeveral",
                    {"--al=x"},
                    "option '--al' is ambiguous; possibilities: '--allow' '--allow-any' "
                    "'--allow-from'"},
        RefusalCase{"AnInInterfaceThatIsAnOutInterface",
                    {"--to=eth1", "--allow-any", "--from=eth0,eth1"},
                    "--from=eth1 is also a --to interface: the relay would take back what it "
                    "sends"},
        RefusalCase{"FramesFromAnInterfaceNotAmongFrom",
                    {"--to=eth1", "--allow-any", "--from=eth0", "--ethernet=eth2"},
                    "--ethernet=eth2 is not a --from interface: no frame it takes would be "
                    "relayed"},
        RefusalCase{"EmptyInInterface", {"--from=eth0,"}, "--from: needs an interface name"},
        RefusalCase{"RatePerSenderOfZero",
                    {"--rate-source=0"},
                    "'0' is not a rate: relays a minute from one sender, from 1 up"},
        RefusalCase{"SwitchWithValue",
                    {"--allow-any=yes"},
                    "option '--allow-any' doesn't allow an argument"}),
    testing_support::CaseName());

TEST(RelayOptions, DefaultsListenAtPortNineAndRelayToPortNine) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any"});
  EXPECT_EQ(options.listen.ports, std::vector<std::uint16_t>{9});
  EXPECT_EQ(options.to_port, 9);
  EXPECT_EQ(options.copies, 1U);
  EXPECT_EQ(options.rate_per_mac, 10U);
  EXPECT_EQ(options.rate_total, 600U);
  EXPECT_TRUE(options.allow_from.empty());
  EXPECT_EQ(options.secret.size, 0U);
}

TEST(RelayOptions, ListsAddUpWithoutRepeats) {
  const cli::RelayOptions options =
      Parse({"--to=eth1,eth2", "--to=eth1", "--allow-any", "--port=7", "--port=9", "--rate=5",
             "--allow-from=10.1.0.7/24,192.168.1.9", "--copies=3", "--to-port=4000"});
  EXPECT_EQ(options.to, (std::vector<std::string>{"eth1", "eth2"}));
  EXPECT_EQ(options.listen.ports, (std::vector<std::uint16_t>{7, 9}));
  EXPECT_EQ(options.rate_per_mac, 5U);
  EXPECT_EQ(options.rate_total, 600U);
  ASSERT_EQ(options.allow_from.size(), 2U);
  EXPECT_TRUE(options.allow_from[0].Contains(inet_addr("10.1.0.200")));
  EXPECT_FALSE(options.allow_from[0].Contains(inet_addr("10.1.1.7")));
  EXPECT_TRUE(options.allow_from[1].Contains(inet_addr("192.168.1.9")));
  EXPECT_FALSE(options.allow_from[1].Contains(inet_addr("192.168.1.8")));
  EXPECT_EQ(options.copies, 3U);
  EXPECT_EQ(options.to_port, 4000);
}

TEST(RelayOptions, Ipv6NetworksMatchTheirOwnFamilyAlone) {
  const auto network = cli::ParseNetwork("2001:db8:ff::7/44");
  ASSERT_TRUE(network.has_value());
  EXPECT_TRUE(network->Contains(cli::ReadSourceAddress(From("2001:db8:fa::1"), false)));
  EXPECT_FALSE(network->Contains(cli::ReadSourceAddress(From("2001:db8:10::1"), false)));
  EXPECT_FALSE(network->Contains(cli::ReadSourceAddress(From("::ffff:32.1.13.184"), true)));
  const auto one = cli::ParseNetwork("fe80::1");
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->Contains(cli::ReadSourceAddress(From("fe80::1"), false)));
  EXPECT_FALSE(one->Contains(cli::ReadSourceAddress(From("fe80::2"), false)));
  EXPECT_FALSE(cli::ParseNetwork("2001:db8::/129").has_value());
  const auto all = cli::ParseNetwork("::/0");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->Contains(cli::ReadSourceAddress(From("2001:db8::1"), false)));
  EXPECT_FALSE(all->Contains(cli::ReadSourceAddress(From("10.1.0.2"), false)));
}

TEST(RelayOptions, AMappedAddressIsIpv4OnlyWhenItCameOverIpv4) {
  const auto network = cli::ParseNetwork("10.1.0.0/24");
  ASSERT_TRUE(network.has_value());
  EXPECT_TRUE(network->Contains(cli::ReadSourceAddress(From("::ffff:10.1.0.2"), true)));
  const cli::SourceAddress over_ipv6 = cli::ReadSourceAddress(From("::ffff:10.1.0.2"), false);
  EXPECT_TRUE(over_ipv6.mapped);
  EXPECT_FALSE(network->Contains(over_ipv6));
}

TEST(RelayOptions, FromAndRatesPerSender) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any", "--from=eth0,wg0",
                                           "--from=eth0", "--rate-source=4", "--no-reverse-path"});
  EXPECT_EQ(options.from, (std::vector<std::string>{"eth0", "wg0"}));
  EXPECT_EQ(options.rate_source, 4U);
  EXPECT_FALSE(options.reverse_path);
  EXPECT_TRUE(Parse({"--to=eth1", "--allow-any"}).reverse_path);
  EXPECT_EQ(Parse({"--to=eth1", "--allow-any"}).rate_source, 30U);
}

TEST(RelayOptions, EveryNetworkIsSlashZero) {
  const auto network = cli::ParseNetwork("0.0.0.0/0");
  ASSERT_TRUE(network);
  EXPECT_TRUE(network->Contains(inet_addr("203.0.113.9")));
}

// A book of names, as /etc/ethers or a file of machines gives them.
class FakeBook final : public cli::AllowNames {
 public:
  std::map<std::string, cli::Machine> machines;
  std::optional<cli::Machine> Find(const std::string& name) override {
    const auto found = machines.find(name);
    if (found == machines.end()) return std::nullopt;
    return found->second;
  }
};

constexpr packet::MacAddress kMacA{0x02, 0, 0, 0, 0, 0x0A};
constexpr packet::MacAddress kMacB{0x02, 0, 0, 0, 0, 0x0B};

packet::SecureOnPassword Password(std::vector<std::uint8_t> bytes) {
  packet::SecureOnPassword password;
  std::copy(bytes.begin(), bytes.end(), password.bytes.begin());
  password.size = bytes.size();
  return password;
}

struct AllowCase {
  const char* name;
  const char* text;
  const char* error;  // null when the list reads
  std::vector<packet::MacAddress> macs;
  std::vector<std::size_t> password_sizes;
};

class AllowListTest : public testing::TestWithParam<AllowCase> {};

TEST_P(AllowListTest, ReadsOrSaysWhere) {
  const AllowCase& c = GetParam();
  FakeBook book;
  book.machines["nas"] = cli::Machine{kMacB, Password({1, 2, 3, 4})};
  const auto read = cli::ParseAllowList(c.text, "allow", book);
  if (c.error != nullptr) {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, c.error);
    return;
  }
  ASSERT_TRUE(read.ok()) << read.error().message;
  const cli::AllowList& list = *read;
  ASSERT_EQ(list.machines().size(), c.macs.size());
  for (std::size_t i = 0; i < c.macs.size(); ++i) {
    EXPECT_EQ(list.machines()[i].mac, c.macs[i]);
    EXPECT_EQ(list.machines()[i].password.size, c.password_sizes[i]);
    EXPECT_EQ(list.Find(c.macs[i]), &list.machines()[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AllowListTest,
    testing::Values(
        AllowCase{"MacsInAnyNotationAndNames",
                  "02:00:00:00:00:0a\n\tnas  \n",
                  nullptr,
                  {kMacA, kMacB},
                  {0, 4}},
        AllowCase{"CommentsAndBlankLinesAreSkipped",
                  "# lab\n\n   \n020000-00000a\r\n",
                  nullptr,
                  {kMacA},
                  {0}},
        AllowCase{"ALinePasswordReplacesTheBooks",
                  "nas password=01-02-03-04-05-06",
                  nullptr,
                  {kMacB},
                  {6}},
        AllowCase{"UnknownName",
                  "02:00:00:00:00:0a\nprinter\n",
                  "allow:2: 'printer' is neither a MAC address nor a known machine name",
                  {},
                  {}},
        AllowCase{"BadPasswordIsNotQuoted",
                  "nas password=secret!",
                  "allow:1: the password is not a SecureOn password: six bytes written as a "
                  "MAC, or four as an IPv4 address",
                  {},
                  {}},
        AllowCase{"AMisspelledPasswordIsNotQuoted",
                  "nas pasword=01-02-03-04-05-06",
                  "allow:1: unexpected word 2 after the machine (only password=P)",
                  {},
                  {}},
        AllowCase{"TwoPasswordsOnALine",
                  "nas password=01-02-03-04-05-06 password=01-02-03-04-05-07",
                  "allow:1: password= given twice: one password a machine",
                  {},
                  {}},
        AllowCase{"TheBroadcastMacIsNoMachine",
                  "# all\nff:ff:ff:ff:ff:ff\n",
                  "allow:2: FF-FF-FF-FF-FF-FF is the broadcast address, not a machine",
                  {},
                  {}},
        AllowCase{"AMulticastMacIsNoMachine",
                  "01:00:5e:00:00:01\n",
                  "allow:1: 01-00-5E-00-00-01 is a multicast address, not a machine",
                  {},
                  {}},
        AllowCase{"TheZeroMacIsNoMachine",
                  "00:00:00:00:00:00\n",
                  "allow:1: 00-00-00-00-00-00 is no machine's address",
                  {},
                  {}},
        AllowCase{"AnythingElseAfterTheMachine",
                  "nas wake",
                  "allow:1: unexpected word 2 after the machine (only password=P)",
                  {},
                  {}},
        AllowCase{"AMachineListedTwice",
                  "nas\n# again\n02-00-00-00-00-0b\n",
                  "allow:3: 02-00-00-00-00-0B is listed already, on line 1",
                  {},
                  {}},
        AllowCase{"AnEmptyListWakesNothing",
                  "# nobody yet\n",
                  "allow lists no machine: name at least one, or relay for every MAC with "
                  "--allow-any",
                  {},
                  {}},
        AllowCase{"ShellTextIsJustAName",
                  "$(reboot)\n",
                  "allow:1: '$(reboot)' is neither a MAC address nor a known machine name",
                  {},
                  {}}),
    testing_support::CaseName());

TEST(AllowFile, AFileThatCannotBeReadIsNamed) {
  FakeBook book;
  const auto read = cli::ReadAllowFile("/proc/self/no-allow-list", book);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message,
            "cannot read the allow list /proc/self/no-allow-list: No such file or directory");
  EXPECT_EQ(read.error().error_number, ENOENT);
}

TEST(AllowFile, AFolderIsNoList) {
  FakeBook book;
  const auto read = cli::ReadAllowFile("/", book);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "cannot read the allow list /: Is a directory");
}

using Verdict = cli::RelayGate::Verdict;

// A sender as the gate counts it: 10.0.0.N.
cli::SourceKey Sender(std::uint8_t n) {
  cli::SourceKey key;
  key.kind = cli::SourceKey::Kind::kIpv4;
  key.bytes = {10, 0, 0, n};
  return key;
}

constexpr packet::MacAddress kMacC{0x02, 0, 0, 0, 0, 0x0C};
constexpr packet::MacAddress kMacD{0x02, 0, 0, 0, 0, 0x0D};

// One packet through the gate: its MAC, when it arrives (ms after the start) and what the
// gate makes of it; from which sender, how many packets its relay sends and how many of
// them go out (-1: all).
struct Step {
  packet::MacAddress mac;
  int at_ms;
  Verdict verdict;
  std::uint8_t sender = 1;
  unsigned packets = 1;
  int went_out = -1;
};

struct GateCase {
  const char* name;
  unsigned per_mac;
  unsigned total;
  std::vector<Step> steps;
  unsigned per_source = 30;
};

class RelayGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(RelayGateTest, DecidesEachStep) {
  const GateCase& c = GetParam();
  cli::RelayGate gate(c.per_mac, c.total, c.per_source);
  const cli::RelayGate::Clock::time_point start{std::chrono::hours(100)};
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const auto now = start + std::chrono::milliseconds(step.at_ms);
    const Verdict verdict = gate.Check(Sender(step.sender), step.mac, step.packets, now);
    EXPECT_EQ(verdict, step.verdict) << "step " << i;
    if (verdict == Verdict::kRelay) {
      gate.Count(Sender(step.sender), step.mac,
                 step.went_out < 0 ? step.packets : static_cast<unsigned>(step.went_out), now);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RelayGateTest,
    testing::Values(GateCase{"SixCopiesWithinASecondGoOnce",
                             10,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacA, 1, Verdict::kDuplicate},
                              {kMacA, 2, Verdict::kDuplicate},
                              {kMacA, 100, Verdict::kDuplicate},
                              {kMacA, 500, Verdict::kDuplicate},
                              {kMacA, 999, Verdict::kDuplicate}}},
                    GateCase{"ASecondLaterGoesAgain",
                             10,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacA, 999, Verdict::kDuplicate},
                              {kMacA, 1000, Verdict::kRelay}}},
                    GateCase{"OtherMacsAreNoDuplicates",
                             10,
                             600,
                             {{kMacA, 0, Verdict::kRelay}, {kMacB, 1, Verdict::kRelay}}},
                    GateCase{"OneMacIsLimitedOverAnySixtySeconds",
                             2,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacA, 1000, Verdict::kRelay},
                              {kMacA, 2000, Verdict::kLimitedMac},
                              {kMacB, 2001, Verdict::kRelay},
                              // No refill on the way: the first relay counts until t = 60 s.
                              {kMacA, 30001, Verdict::kLimitedMac},
                              {kMacA, 59999, Verdict::kLimitedMac},
                              {kMacA, 60000, Verdict::kRelay},
                              {kMacA, 61001, Verdict::kRelay},
                              {kMacA, 62002, Verdict::kLimitedMac}}},
                    GateCase{"TheTotalHoldsExactlyOnTheMinute",
                             10,
                             3,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacB, 0, Verdict::kRelay},
                              {kMacC, 0, Verdict::kRelay},
                              {kMacD, 59999, Verdict::kLimitedTotal},
                              {kMacD, 60000, Verdict::kRelay}}},
                    GateCase{"OneMacHoldsExactlyOnTheMinute",
                             3,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacA, 1000, Verdict::kRelay},
                              {kMacA, 2000, Verdict::kRelay},
                              {kMacA, 59999, Verdict::kLimitedMac},
                              {kMacA, 60000, Verdict::kRelay}}},
                    GateCase{"OneSenderHoldsExactlyOnTheMinute",
                             10,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacB, 0, Verdict::kRelay},
                              {kMacC, 59999, Verdict::kLimitedSource},
                              {kMacC, 59999, Verdict::kRelay, 2},
                              {kMacD, 60000, Verdict::kRelay}},
                             2},
                    GateCase{"TheTotalCountsPacketsSent",
                             10,
                             100,
                             {{kMacA, 0, Verdict::kRelay, 1, 64},
                              // 64 more would make 128: refused whole, not sent in part.
                              {kMacB, 1000, Verdict::kLimitedTotal, 1, 64},
                              {kMacC, 2000, Verdict::kRelay, 1, 36},
                              {kMacD, 3000, Verdict::kLimitedTotal, 1, 1}}},
                    GateCase{"AFailedSendCostsNothing",
                             1,
                             1,
                             {{kMacA, 0, Verdict::kRelay, 1, 1, 0},
                              {kMacA, 10, Verdict::kRelay},
                              {kMacA, 2000, Verdict::kLimitedMac}}},
                    GateCase{"ASendThatPartlyFailedCostsWhatWentOut",
                             10,
                             64,
                             {{kMacA, 0, Verdict::kRelay, 1, 64, 32},
                              {kMacB, 1000, Verdict::kRelay, 1, 32},
                              {kMacC, 2000, Verdict::kLimitedTotal, 1, 1}}},
                    GateCase{"ALimitedPacketOpensNoDuplicateWindow",
                             10,
                             1,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacB, 10, Verdict::kLimitedTotal},
                              {kMacB, 60010, Verdict::kRelay}}},
                    GateCase{"AMacForgottenAfterAMinuteStartsFull",
                             1,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacB, 61000, Verdict::kRelay},
                              {kMacA, 61001, Verdict::kRelay},
                              {kMacA, 62002, Verdict::kLimitedMac}}},
                    // The sweep at t = 60 s forgets A, whose relay no longer counts, and keeps B's.
                    GateCase{"TheSweepForgetsOnlyWhatNoLongerCounts",
                             1,
                             600,
                             {{kMacA, 0, Verdict::kRelay},
                              {kMacB, 30000, Verdict::kRelay},
                              {kMacA, 60000, Verdict::kRelay},
                              {kMacB, 60500, Verdict::kLimitedMac},
                              {kMacB, 90000, Verdict::kRelay}}}),
    testing_support::CaseName());

TEST(RelayGate, KeepsTheMostRecentlySeenOfAHundredThousandSenders) {
  cli::RelayGate gate(1, 1000000, 1);
  const cli::RelayGate::Clock::time_point start{std::chrono::hours(100)};
  const cli::SourceKey first = Sender(1);
  gate.Count(first, kMacA, 1, start);
  for (std::uint32_t n = 0; n < 100000; ++n) {
    cli::SourceKey spoofed;
    spoofed.kind = cli::SourceKey::Kind::kIpv4;
    spoofed.bytes = {192, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n)};
    packet::MacAddress mac{0x02,
                           0,
                           0,
                           static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n)};
    gate.Count(spoofed, mac, 1, start + std::chrono::milliseconds(1));
  }
  const auto later = start + std::chrono::seconds(2);
  // The last sender is still known; the first, seen least recently, has gone.
  cli::SourceKey last;
  last.kind = cli::SourceKey::Kind::kIpv4;
  last.bytes = {192, 1, 0x86, 0x9F};
  EXPECT_EQ(gate.Check(last, kMacB, 1, later), Verdict::kLimitedSource);
  EXPECT_EQ(gate.Check(first, kMacB, 1, later), Verdict::kRelay);
}

TEST(SecretGuesses, FiveDifferentWrongSecretsLockASenderOutForTenMinutes) {
  cli::SecretGuesses guesses;
  const cli::SecretGuesses::Clock::time_point start{std::chrono::hours(100)};
  const cli::SourceKey sender = Sender(1);
  for (std::uint8_t n = 0; n < 4; ++n) {
    EXPECT_FALSE(guesses.Wrong(sender, {n, 0, 0, 0, 0, 0}, 6, start)) << int{n};
    // A repeat of a guess, as a burst of copies brings, is no new guess.
    EXPECT_FALSE(guesses.Wrong(sender, {n, 0, 0, 0, 0, 0}, 6, start)) << int{n};
  }
  EXPECT_FALSE(guesses.LockedOut(sender, start));
  EXPECT_FALSE(guesses.LockedOut(Sender(2), start));
  EXPECT_TRUE(guesses.Wrong(sender, {9, 0, 0, 0, 0, 0}, 6, start + std::chrono::seconds(59)));
  EXPECT_TRUE(guesses.LockedOut(sender, start + std::chrono::seconds(59)));
  EXPECT_FALSE(guesses.LockedOut(Sender(2), start + std::chrono::seconds(59)));
  EXPECT_TRUE(guesses.LockedOut(sender, start + std::chrono::milliseconds(59000 + 599999)));
  EXPECT_FALSE(guesses.LockedOut(sender, start + std::chrono::milliseconds(59000 + 600000)));
}

TEST(SecretGuesses, GuessesOlderThanAMinuteNoLongerCount) {
  cli::SecretGuesses guesses;
  const cli::SecretGuesses::Clock::time_point start{std::chrono::hours(100)};
  const cli::SourceKey sender = Sender(1);
  for (std::uint8_t n = 0; n < 4; ++n) {
    EXPECT_FALSE(guesses.Wrong(sender, {n, 0, 0, 0, 0, 0}, 6, start));
  }
  EXPECT_FALSE(guesses.Wrong(sender, {9, 0, 0, 0, 0, 0}, 6, start + std::chrono::seconds(60)));
  EXPECT_FALSE(guesses.LockedOut(sender, start + std::chrono::seconds(60)));
}

TEST(SecretGuesses, AHundredThousandSpoofedSendersKeepTheTableBounded) {
  cli::SecretGuesses guesses;
  const cli::SecretGuesses::Clock::time_point start{std::chrono::hours(100)};
  for (std::uint32_t n = 0; n < 100000; ++n) {
    cli::SourceKey spoofed;
    spoofed.kind = cli::SourceKey::Kind::kIpv6Network;
    spoofed.bytes = {0x20,
                     0x01,
                     0x0d,
                     0xb8,
                     static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n)};
    EXPECT_FALSE(guesses.Wrong(spoofed, {1, 2, 3, 4, 5, 6}, 6, start));
  }
  EXPECT_EQ(guesses.size(), cli::SecretGuesses::kMaxSenders);
}

// The magic packet for `mac` with `password` after it, as it arrives.
std::vector<std::uint8_t> Packet(const packet::MacAddress& mac,
                                 const packet::SecureOnPassword& password = {}) {
  packet::MagicPacketBuffer buffer;
  const std::size_t size = packet::BuildMagicPacket(mac, password, buffer);
  return {buffer.begin(), buffer.begin() + static_cast<long>(size)};
}

using Kind = cli::Decision::Kind;

// The kernel's routes back to the senders of the tests: 10.1.0.2 and the IPv6 senders by
// eth0 (index 2), 10.1.0.3 by eth2 (index 4), none to 10.9.9.9. Any other look-up fails
// the test.
class FakeRoutes final : public network::RouteTable {
 public:
  std::variant<network::RouteAnswer, int> Lookup(const sockaddr_storage& destination,
                                                 int /*out_interface*/) override {
    ++lookups;
    const std::string text = network::SourceAddressText(destination);
    if (text == "10.1.0.2" || text == "2001:db8:5:1::9" || text == "2001:db8:6::9") {
      return network::RouteAnswer{RTN_UNICAST, 2, false};
    }
    if (text == "10.1.0.3") return network::RouteAnswer{RTN_UNICAST, 4, true};
    if (text == "10.9.9.9") return ENETUNREACH;
    ADD_FAILURE() << "unscripted route look-up for " << text;
    return EINVAL;
  }
  int lookups = 0;
};

// Routes that a test scripts and changes as it goes: each address its interface; a
// look-up of any other fails the test.
class ScriptedRoutes final : public network::RouteTable {
 public:
  std::variant<network::RouteAnswer, int> Lookup(const sockaddr_storage& destination,
                                                 int /*out_interface*/) override {
    const std::string text = network::SourceAddressText(destination);
    const auto found = routes.find(text);
    if (found == routes.end()) {
      ADD_FAILURE() << "unscripted route look-up for " << text;
      return EINVAL;
    }
    return network::RouteAnswer{RTN_UNICAST, found->second, false};
  }
  std::map<std::string, int> routes;
};

TEST(ReversePath, AnAnswerHoldsForASecondThenTheKernelIsAskedAgain) {
  ScriptedRoutes routes;
  routes.routes = {{"10.1.0.2", 2}};
  cli::ReversePath reverse(routes);
  const cli::ReversePath::Clock::time_point start{std::chrono::hours(1)};
  EXPECT_EQ(reverse.Back(From("10.1.0.2"), start).interface_index, 2);
  routes.routes["10.1.0.2"] = 4;
  EXPECT_EQ(reverse.Back(From("10.1.0.2"), start + std::chrono::milliseconds(999)).interface_index,
            2);
  EXPECT_EQ(reverse.Back(From("10.1.0.2"), start + std::chrono::seconds(1)).interface_index, 4);
}

TEST(ReversePath, AddressesOfOneIpv6NetworkOf64BitsShareOneAnswer) {
  ScriptedRoutes routes;
  routes.routes = {{"2001:db8:5:1::9", 2}, {"2001:db8:5:2::9", 4}};
  cli::ReversePath reverse(routes);
  const cli::ReversePath::Clock::time_point start{std::chrono::hours(1)};
  EXPECT_EQ(reverse.Back(From("2001:db8:5:1::9"), start).interface_index, 2);
  // Not asked about: the answer for its /64 stands.
  EXPECT_EQ(reverse.Back(From("2001:db8:5:1::77"), start).interface_index, 2);
  EXPECT_EQ(reverse.Back(From("2001:db8:5:1:ffff::1"), start).interface_index, 2);
  EXPECT_EQ(reverse.Back(From("2001:db8:5:2::9"), start).interface_index, 4);
}

// This machine as the policy tests see it: eth0 (2) and eth2 (4) in, eth1 (3) out.
cli::LocalView TestMachine(const cli::RelayOptions& options) {
  cli::LocalView local;
  local.own_addresses = {inet_addr("10.2.0.1"), inet_addr("10.1.0.1")};
  local.own_ipv6 = {cli::ReadSourceAddress(From("2001:db8::1"), false).address6};
  local.outs = {{"eth1", 3, std::nullopt}};
  local.names = {{1, "lo"}, {2, "eth0"}, {3, "eth1"}, {4, "eth2"}};
  for (const std::string& name : options.from) {
    const auto found = std::find_if(local.names.begin(), local.names.end(),
                                    [&name](const auto& n) { return n.second == name; });
    local.from_indexes.push_back(found == local.names.end() ? 0 : found->first);
  }
  return local;
}

struct PolicyCase {
  const char* name;
  std::vector<std::string> args;  // besides --to=eth1 and --allow-any or the list
  bool with_list;                 // kMacA allowed, with password 0A-0A-0A-0A-0A-0A
  std::vector<std::uint8_t> bytes;
  const char* from;
  int in_interface;
  Kind kind;
  const char* reason;
  std::size_t password_size;  // of what goes out
  std::uint8_t password_first = 0;
  bool over_ipv6 = false;  // a ::ffff: sender whose datagram came over IPv6
};

class RelayPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(RelayPolicyTest, Decides) {
  const PolicyCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.emplace_back("--to=eth1");
  if (!c.with_list) args.emplace_back("--allow-any");
  if (c.with_list) args.emplace_back("--allow=list");
  const cli::RelayOptions options = Parse(args);
  std::optional<cli::AllowList> allow;
  if (c.with_list) {
    allow.emplace();
    allow->Add(cli::Machine{kMacA, Password({10, 10, 10, 10, 10, 10})});
    allow->Add(cli::Machine{kMacC, {}});
  }
  FakeRoutes routes;
  cli::RelayPolicy policy(options, allow, routes);
  const cli::LocalView local = TestMachine(options);
  network::Arrival arrival;
  arrival.data = c.bytes.data();
  arrival.length = c.bytes.size();
  arrival.from_address = From(c.from);
  arrival.in_interface = c.in_interface;
  // The IPv4 packet information comes with every datagram that came over IPv4.
  arrival.over_ipv4 = std::strchr(c.from, ':') == nullptr ||
                      (std::string_view(c.from).starts_with("::ffff:") && !c.over_ipv6);
  const cli::Decision decision = policy.Decide(arrival, local, {});
  EXPECT_EQ(decision.kind, c.kind);
  EXPECT_EQ(decision.reason, c.reason);
  EXPECT_EQ(decision.password.size, c.password_size);
  EXPECT_EQ(decision.password.bytes[0], c.password_first);
}

const packet::SecureOnPassword kSecret = Password({1, 2, 3, 4, 5, 6});

INSTANTIATE_TEST_SUITE_P(
    Rules, RelayPolicyTest,
    testing::Values(
        PolicyCase{
            "AMagicPacketIsRelayed", {}, false, Packet(kMacA), "10.1.0.2", 2, Kind::kRelay, "", 0},
        PolicyCase{"ItsPasswordIsBuiltAgain",
                   {},
                   false,
                   Packet(kMacA, Password({9, 9, 9, 9})),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   4,
                   9},
        PolicyCase{"NothingFromAnOutInterface",
                   {},
                   false,
                   Packet(kMacA),
                   "10.2.0.9",
                   3,
                   Kind::kDenied,
                   "arrived on eth1, an interface it relays to",
                   0},
        PolicyCase{"NothingFromItsOwnAddresses",
                   {},
                   false,
                   Packet(kMacA),
                   "10.1.0.1",
                   1,
                   Kind::kDenied,
                   "sent by this machine (10.1.0.1)",
                   0},
        PolicyCase{"NothingFromItsOwnAddressesOnASocketOfBothFamilies",
                   {},
                   false,
                   Packet(kMacA),
                   "::ffff:10.1.0.1",
                   1,
                   Kind::kDenied,
                   "sent by this machine (10.1.0.1)",
                   0},
        PolicyCase{"EveryLoopbackAddressIsItsOwn",
                   {},
                   false,
                   Packet(kMacA),
                   "127.0.0.2",
                   1,
                   Kind::kDenied,
                   "sent by this machine (127.0.0.2)",
                   0},
        PolicyCase{"TheWholeLoopbackNetworkIsItsOwn",
                   {},
                   false,
                   Packet(kMacA),
                   "127.1.2.3",
                   1,
                   Kind::kDenied,
                   "sent by this machine (127.1.2.3)",
                   0},
        PolicyCase{"AMappedSenderOverIpv6IsNoIpv4Sender",
                   {"--allow-from=10.1.0.0/24"},
                   false,
                   Packet(kMacA),
                   "::ffff:10.1.0.2",
                   2,
                   Kind::kDenied,
                   "an IPv6 datagram from an IPv4-mapped address: it is no IPv4 sender",
                   0,
                   0,
                   true},
        PolicyCase{"AMappedSenderOverIpv6IsDeniedWithoutAllowFrom",
                   {},
                   false,
                   Packet(kMacA),
                   "::ffff:10.1.0.2",
                   2,
                   Kind::kDenied,
                   "an IPv6 datagram from an IPv4-mapped address: it is no IPv4 sender",
                   0,
                   0,
                   true},
        PolicyCase{"OnlyOnTheFromInterfaces",
                   {"--from=eth0"},
                   false,
                   Packet(kMacA),
                   "10.1.0.3",
                   4,
                   Kind::kDenied,
                   "arrived on eth2, not a --from interface",
                   0},
        PolicyCase{"OnAFromInterface",
                   {"--from=eth2,eth0"},
                   false,
                   Packet(kMacA),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"ASenderWhoseRouteLeavesByAnotherInterface",
                   {"--allow-from=10.1.0.0/24"},
                   false,
                   Packet(kMacA),
                   "10.1.0.3",
                   2,
                   Kind::kDenied,
                   "arrived on eth0, but the route back to 10.1.0.3 leaves by eth2",
                   0},
        PolicyCase{"AMappedSenderIsCheckedByItsIpv4Route",
                   {},
                   false,
                   Packet(kMacA),
                   "::ffff:10.1.0.3",
                   2,
                   Kind::kDenied,
                   "arrived on eth0, but the route back to 10.1.0.3 leaves by eth2",
                   0},
        PolicyCase{"AnIpv6SenderWhoseRouteLeavesByAnotherInterface",
                   {"--allow-from=2001:db8:6::/48"},
                   false,
                   Packet(kMacA),
                   "2001:db8:6::9",
                   4,
                   Kind::kDenied,
                   "arrived on eth2, but the route back to 2001:db8:6::9 leaves by eth0",
                   0},
        PolicyCase{"WithoutTheReversePathCheck",
                   {"--no-reverse-path", "--allow-from=10.1.0.0/24"},
                   false,
                   Packet(kMacA),
                   "10.1.0.3",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"NoRouteBackToTheSender",
                   {},
                   false,
                   Packet(kMacA),
                   "10.9.9.9",
                   2,
                   Kind::kDenied,
                   "no route back to 10.9.9.9 (Network is unreachable)",
                   0},
        PolicyCase{"AnIpv6LinkLocalSenderIsOnItsLink",
                   {},
                   false,
                   Packet(kMacA),
                   "fe80::9",
                   4,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"AnAllowedMachineWithoutPasswordGetsTheOneThatCame",
                   {},
                   true,
                   Packet(kMacC, Password({9, 9, 9, 9})),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   4,
                   9},
        PolicyCase{"NothingFromItsOwnIpv6Addresses",
                   {},
                   false,
                   Packet(kMacA),
                   "2001:db8::1",
                   1,
                   Kind::kDenied,
                   "sent by this machine (2001:db8::1)",
                   0},
        PolicyCase{"NothingFromTheIpv6Loopback",
                   {},
                   false,
                   Packet(kMacA),
                   "::1",
                   1,
                   Kind::kDenied,
                   "sent by this machine (::1)",
                   0},
        PolicyCase{"AnIpv6SenderInAnAllowedIpv6Network",
                   {"--allow-from=10.1.0.0/24,2001:db8:5::/48"},
                   false,
                   Packet(kMacA),
                   "2001:db8:5:1::9",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"AnIpv6SenderOutsideTheAllowedNetworks",
                   {"--allow-from=10.1.0.0/24,2001:db8:5::/48"},
                   false,
                   Packet(kMacA),
                   "2001:db8:6::9",
                   2,
                   Kind::kDenied,
                   "source not in --allow-from",
                   0},
        PolicyCase{"AMappedIpv4SenderMatchesItsIpv4Network",
                   {"--allow-from=10.1.0.0/24"},
                   false,
                   Packet(kMacA),
                   "::ffff:10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"OnlyFromAllowedSources",
                   {"--allow-from=10.9.0.0/16"},
                   false,
                   Packet(kMacA),
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "source not in --allow-from",
                   0},
        PolicyCase{"AnAllowedSource",
                   {"--allow-from=10.9.0.0/16,10.1.0.0/24"},
                   false,
                   Packet(kMacA),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"OnlyMagicPackets",
                   {},
                   false,
                   {1, 2, 3},
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "not a magic packet: wrong length 3 (a magic packet has 102 bytes, or 106 or "
                   "108 with a password)",
                   0},
        PolicyCase{"OnlyListedMacs",
                   {},
                   true,
                   Packet(kMacB),
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "not in the allow list",
                   0},
        PolicyCase{"AListedMacWithItsOwnPassword",
                   {},
                   true,
                   Packet(kMacA),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   6,
                   10},
        PolicyCase{"WithoutTheSecretNothingGoes",
                   {"--secret=01-02-03-04-05-06"},
                   false,
                   Packet(kMacA),
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "without the SecureOn password that --secret asks for",
                   0},
        PolicyCase{"AWrongSecretIsDenied",
                   {"--secret=01-02-03-04-05-06"},
                   false,
                   Packet(kMacA, Password({1, 2, 3, 4, 5, 7})),
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "without the SecureOn password that --secret asks for",
                   0},
        PolicyCase{"AShortPrefixOfTheSecretIsDenied",
                   {"--secret=1.2.3.4"},
                   false,
                   Packet(kMacA, Password({1, 2, 3, 4, 5, 6})),
                   "10.1.0.2",
                   2,
                   Kind::kDenied,
                   "without the SecureOn password that --secret asks for",
                   0},
        PolicyCase{"TheSecretGoesNoFurther",
                   {"--secret=01-02-03-04-05-06"},
                   false,
                   Packet(kMacA, kSecret),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   0},
        PolicyCase{"TheSecretIsSwappedForTheMachines",
                   {"--secret=01-02-03-04-05-06"},
                   true,
                   Packet(kMacA, kSecret),
                   "10.1.0.2",
                   2,
                   Kind::kRelay,
                   "",
                   6,
                   10}),
    testing_support::CaseName());

TEST(RelayPolicy, FramesFromItsOwnOutInterfaceAreNotRelayed) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  cli::LocalView local;
  local.outs = {{"eth1", 3, packet::MacAddress{2, 0, 0, 0, 0, 0x99}}};
  const std::vector<std::uint8_t> bytes = Packet(kMacA);
  network::Arrival arrival;
  arrival.data = bytes.data();
  arrival.length = bytes.size();
  arrival.ethernet = true;
  arrival.from_mac = {2, 0, 0, 0, 0, 0x99};
  const cli::Decision own = policy.Decide(arrival, local, {});
  EXPECT_EQ(own.kind, Kind::kDenied);
  EXPECT_EQ(own.reason, "sent by this machine's eth1");
  arrival.from_mac = {2, 0, 0, 0, 0, 0x98};
  EXPECT_EQ(policy.Decide(arrival, local, {}).kind, Kind::kRelay);
}

// A frame of EtherType 0x0842 for `bytes` arriving on `interface`.
network::Arrival Frame(const std::vector<std::uint8_t>& bytes, std::string_view interface) {
  network::Arrival arrival;
  arrival.data = bytes.data();
  arrival.length = bytes.size();
  arrival.ethernet = true;
  arrival.interface = interface;
  arrival.from_mac = {2, 0, 0, 0, 0, 0x42};
  return arrival;
}

TEST(RelayPolicy, RawFramesAreNotJudgedByAllowFromNorByRoutes) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any", "--allow-from=10.9.0.0/16"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const std::vector<std::uint8_t> bytes = Packet(kMacA);
  const cli::Decision decision = policy.Decide(Frame(bytes, "eth0"), TestMachine(options), {});
  EXPECT_EQ(decision.kind, Kind::kRelay) << decision.reason;
  EXPECT_EQ(routes.lookups, 0);
}

TEST(RelayPolicy, RawFramesOnlyFromTheFromInterfaces) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any", "--from=eth2"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const std::vector<std::uint8_t> bytes = Packet(kMacA);
  const cli::Decision denied = policy.Decide(Frame(bytes, "eth0"), TestMachine(options), {});
  EXPECT_EQ(denied.kind, Kind::kDenied);
  EXPECT_EQ(denied.reason, "arrived on eth0, not a --from interface");
  EXPECT_EQ(policy.Decide(Frame(bytes, "eth2"), TestMachine(options), {}).kind, Kind::kRelay);
}

// The magic packet for kMacA from `from` (port `port`) on eth0.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  network::Arrival arrival;
  Datagram(const char* from, std::uint16_t port, const packet::SecureOnPassword& password = {},
           const packet::MacAddress& mac = kMacA)
      : bytes(Packet(mac, password)) {
    arrival.data = bytes.data();
    arrival.length = bytes.size();
    arrival.from_address = From(from);
    arrival.from_port = port;
    arrival.in_interface = 2;
    arrival.over_ipv4 = true;
  }
};

TEST(RelayPolicy, ItsOwnPacketsComingBackAreDroppedWithoutAWord) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  cli::LocalView local = TestMachine(options);
  local.own_ports = {40001};
  Datagram echo("10.2.0.1", 40001);
  echo.arrival.in_interface = 3;
  const cli::Decision dropped = policy.Decide(echo.arrival, local, {});
  EXPECT_EQ(dropped.kind, Kind::kEcho);
  EXPECT_EQ(dropped.reason, "");
  // Another program of this machine is no echo.
  const Datagram other("10.2.0.1", 40002);
  EXPECT_EQ(policy.Decide(other.arrival, local, {}).reason, "sent by this machine (10.2.0.1)");
}

// A datagram from the relay's sending port, and what the policy makes of it.
struct EchoCase {
  const char* name;
  const char* from;
  int in_interface;
  bool over_ipv4;
  Kind kind;
  const char* reason;
};

class OwnEchoTest : public testing::TestWithParam<EchoCase> {};

TEST_P(OwnEchoTest, IsDroppedSilentlyOnlyWhenItIsOne) {
  const EchoCase& c = GetParam();
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  cli::LocalView local = TestMachine(options);
  local.own_ports = {40001};
  // An address not yet set shows as 0.0.0.0; no IPv6 sender is taken for it.
  local.own_addresses.push_back(INADDR_ANY);
  Datagram datagram(c.from, 40001);
  datagram.arrival.in_interface = c.in_interface;
  datagram.arrival.over_ipv4 = c.over_ipv4;
  const cli::Decision decision = policy.Decide(datagram.arrival, local, {});
  EXPECT_EQ(decision.kind, c.kind);
  EXPECT_EQ(decision.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, OwnEchoTest,
    testing::Values(
        EchoCase{"ItsOwnBroadcastBackOnTheOutInterface", "10.2.0.1", 3, true, Kind::kEcho, ""},
        EchoCase{"OverASocketOfBothFamilies", "::ffff:10.2.0.1", 3, true, Kind::kEcho, ""},
        EchoCase{"AForgedEchoFromAnotherNetworkIsSaid", "10.2.0.1", 2, true, Kind::kDenied,
                 "sent by this machine (10.2.0.1)"},
        EchoCase{"AnEchoWithoutItsArrivalInterfaceIsSaid", "10.2.0.1", 0, true, Kind::kDenied,
                 "sent by this machine (10.2.0.1)"},
        EchoCase{"AnotherAddressFromItsPortIsNoEcho", "10.2.0.9", 3, true, Kind::kDenied,
                 "arrived on eth1, an interface it relays to"},
        EchoCase{"AnIpv6SenderIsNoEcho", "2001:db8:7::9", 3, false, Kind::kDenied,
                 "arrived on eth1, an interface it relays to"},
        EchoCase{"AMappedSenderOverIpv6IsNoEcho", "::ffff:10.2.0.1", 3, false, Kind::kDenied,
                 "arrived on eth1, an interface it relays to"}),
    testing_support::CaseName());

TEST(RelayPolicy, WrongSecretsLockTheSenderOutAndOnlyIt) {
  const cli::RelayOptions options =
      Parse({"--to=eth1", "--allow-any", "--secret=01-02-03-04-05-06"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const cli::LocalView local = TestMachine(options);
  const cli::RelayGate::Clock::time_point start{std::chrono::hours(1)};
  for (std::uint8_t n = 1; n <= 4; ++n) {
    const Datagram guess("10.1.0.2", 4000, Password({n, n, n, n, n, n}));
    const cli::Decision decision = policy.Decide(guess.arrival, local, start);
    EXPECT_EQ(decision.reason, "without the SecureOn password that --secret asks for");
  }
  const Datagram fifth("10.1.0.2", 4000, Password({5, 5, 5, 5}));
  EXPECT_EQ(policy.Decide(fifth.arrival, local, start).reason,
            "without the SecureOn password that --secret asks for: 5 wrong ones from this sender "
            "within a minute, which is ignored for 10 minutes");
  const Datagram right("10.1.0.2", 4000, kSecret);
  EXPECT_EQ(policy.Decide(right.arrival, local, start + std::chrono::minutes(9)).kind,
            Kind::kIgnored);
  const Datagram elsewhere("2001:db8:5:1::9", 4000, kSecret);
  EXPECT_EQ(policy.Decide(elsewhere.arrival, local, start).kind, Kind::kRelay);
  EXPECT_EQ(policy.Decide(right.arrival, local, start + std::chrono::minutes(10)).kind,
            Kind::kRelay);
}

TEST(RelayPolicy, OneSendersBudgetIsItsOwn) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any", "--rate-source=1"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const cli::LocalView local = TestMachine(options);
  const Datagram first("10.1.0.2", 4000, {}, kMacA);
  const cli::Decision relayed = policy.Decide(first.arrival, local, {});
  ASSERT_EQ(relayed.kind, Kind::kRelay);
  policy.Count(relayed, 1, {});
  const Datagram second("10.1.0.2", 4000, {}, kMacB);
  const cli::Decision limited = policy.Decide(second.arrival, local, {});
  EXPECT_EQ(limited.kind, Kind::kLimited);
  EXPECT_EQ(limited.reason, "more than 1 relays from this sender a minute");
  // Another address of the same IPv6 /64 is the same sender; another /64 is not.
  const Datagram six("2001:db8:5:1::9", 4000, {}, kMacB);
  const cli::Decision relayed6 = policy.Decide(six.arrival, local, {});
  ASSERT_EQ(relayed6.kind, Kind::kRelay);
  policy.Count(relayed6, 1, {});
  EXPECT_EQ(cli::KeyOf(six.arrival), cli::KeyOf(Datagram("2001:db8:5:1::77", 4000).arrival));
  EXPECT_NE(cli::KeyOf(six.arrival), cli::KeyOf(Datagram("2001:db8:5:2::9", 4000).arrival));
}

// Two arrivals, and whether the budgets and the lockout count them as one sender.
struct SenderKeyCase {
  const char* name;
  const char* first;
  int first_interface;
  bool first_over_ipv4;
  const char* second;
  int second_interface;
  bool second_over_ipv4;
  bool same;
};

class SenderKeyTest : public testing::TestWithParam<SenderKeyCase> {};

TEST_P(SenderKeyTest, CountsSenders) {
  const SenderKeyCase& c = GetParam();
  Datagram first(c.first, 4000);
  first.arrival.in_interface = c.first_interface;
  first.arrival.over_ipv4 = c.first_over_ipv4;
  Datagram second(c.second, 4000);
  second.arrival.in_interface = c.second_interface;
  second.arrival.over_ipv4 = c.second_over_ipv4;
  EXPECT_EQ(cli::KeyOf(first.arrival) == cli::KeyOf(second.arrival), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderKeyTest,
    testing::Values(
        SenderKeyCase{"AnIpv4AddressIsOneSender", "10.1.0.2", 2, true, "10.1.0.2", 2, true, true},
        SenderKeyCase{"TwoIpv4AddressesAreTwo", "10.1.0.2", 2, true, "10.1.0.3", 2, true, false},
        SenderKeyCase{"AMappedSenderOverIpv4IsItsIpv4Address", "::ffff:10.1.0.2", 2, true,
                      "10.1.0.2", 2, true, true},
        SenderKeyCase{"AMappedSenderOverIpv6IsNoIpv4Sender", "::ffff:10.1.0.2", 2, false,
                      "10.1.0.2", 2, true, false},
        SenderKeyCase{"AnIpv6NetworkOf64BitsIsOneSender", "2001:db8:5:1::9", 2, false,
                      "2001:db8:5:1::77", 4, false, true},
        SenderKeyCase{"AnotherIpv6NetworkIsAnotherSender", "2001:db8:5:1::9", 2, false,
                      "2001:db8:5:2::9", 2, false, false},
        SenderKeyCase{"ALinkLocalSenderIsOneOnItsLink", "fe80::9", 2, false, "fe80::9", 2, false,
                      true},
        SenderKeyCase{"LinkLocalSendersOfOneLinkAreTwo", "fe80::9", 2, false, "fe80::a", 2, false,
                      false},
        SenderKeyCase{"LinkLocalSendersOnTwoLinksAreTwo", "fe80::9", 2, false, "fe80::9", 4, false,
                      false}),
    testing_support::CaseName());

TEST(RelayPolicy, ALinkLocalSenderLockedOutOnOneLinkLocksNoneOnAnother) {
  const cli::RelayOptions options =
      Parse({"--to=eth1", "--allow-any", "--secret=01-02-03-04-05-06", "--rate-source=1"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const cli::LocalView local = TestMachine(options);
  for (std::uint8_t n = 1; n <= 5; ++n) {
    Datagram guess("fe80::9", 4000, Password({n, n, n, n, n, n}));
    guess.arrival.in_interface = 4;
    guess.arrival.over_ipv4 = false;
    static_cast<void>(policy.Decide(guess.arrival, local, {}));
  }
  Datagram locked("fe80::9", 4000, kSecret);
  locked.arrival.in_interface = 4;
  locked.arrival.over_ipv4 = false;
  EXPECT_EQ(policy.Decide(locked.arrival, local, {}).kind, Kind::kIgnored);
  Datagram other_link("fe80::9", 4000, kSecret);
  other_link.arrival.over_ipv4 = false;
  const cli::Decision relayed = policy.Decide(other_link.arrival, local, {});
  ASSERT_EQ(relayed.kind, Kind::kRelay);
  policy.Count(relayed, 1, {});
  // Its --rate-source budget is its own too.
  Datagram neighbour("fe80::a", 4000, kSecret, kMacB);
  neighbour.arrival.over_ipv4 = false;
  EXPECT_EQ(policy.Decide(neighbour.arrival, local, {}).kind, Kind::kRelay);
}

TEST(RelayPolicy, ARelayCostsItsCopiesToEveryPlace) {
  const cli::RelayOptions options =
      Parse({"--to=eth1", "--allow-any", "--copies=16", "--rate=10,100"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  cli::LocalView local = TestMachine(options);
  local.places = 4;
  const Datagram first("10.1.0.2", 4000, {}, kMacA);
  const cli::Decision relayed = policy.Decide(first.arrival, local, {});
  ASSERT_EQ(relayed.kind, Kind::kRelay);
  policy.Count(relayed, 64, {});
  const Datagram second("10.1.0.2", 4000, {}, kMacB);
  EXPECT_EQ(policy.Decide(second.arrival, local, {}).reason,
            "more than 100 packets a minute in all");
}

TEST(RelayPolicy, DuplicatesAndLimitsComeAfterTheRules) {
  const cli::RelayOptions options = Parse({"--to=eth1", "--allow-any", "--rate=1"});
  FakeRoutes routes;
  cli::RelayPolicy policy(options, std::nullopt, routes);
  const Datagram datagram("10.1.0.2", 4000);
  const network::Arrival& arrival = datagram.arrival;
  const cli::LocalView local = TestMachine(options);
  const cli::RelayGate::Clock::time_point start{std::chrono::hours(1)};
  const cli::Decision first = policy.Decide(arrival, local, start);
  EXPECT_EQ(first.kind, Kind::kRelay);
  policy.Count(first, 1, start);
  const cli::Decision copy = policy.Decide(arrival, local, start + std::chrono::milliseconds(10));
  EXPECT_EQ(copy.kind, Kind::kDuplicate);
  EXPECT_EQ(copy.reason, "relayed less than a second ago");
  const cli::Decision later = policy.Decide(arrival, local, start + std::chrono::seconds(2));
  EXPECT_EQ(later.kind, Kind::kLimited);
  EXPECT_EQ(later.reason, "more than 1 relays of this MAC a minute");
}

// Ends of the whole program that come before it opens a socket.
struct EarlyEndCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;
  const char* err;
};

class RelayEarlyEndTest : public testing::TestWithParam<EarlyEndCase> {};

TEST_P(RelayEarlyEndTest, SaysWhyAndSendsNothing) {
  const EarlyEndCase& c = GetParam();
  FakeBook book;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(cli::ExitCode(cli::RunRelay(c.args, out, err, book)), c.status);
  EXPECT_EQ(testing_support::ReadAll(out).substr(0, std::string(c.out).size()), c.out);
  EXPECT_EQ(testing_support::ReadAll(err), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RelayEarlyEndTest,
    testing::Values(
        EarlyEndCase{"AnUnsafeStartPointsToHelp",
                     {},
                     2,
                     "",
                     "magicpacket-relay: --to=IFACE is required: the interfaces whose networks the "
                     "packets are relayed to\nTry 'magicpacket-relay --help'.\n"},
        EarlyEndCase{
            "HelpGoesToStandardOutput", {"--help"}, 0, "Usage: magicpacket-relay --to=", ""},
        EarlyEndCase{"TheSecretFileIsNamedOnce",
                     {"--to=eth1", "--allow-any", "--secret-file=/proc/self/no-secret"},
                     2,
                     "",
                     "magicpacket-relay: --secret-file: cannot open '/proc/self/no-secret': No "
                     "such file or directory\n"},
        EarlyEndCase{"AnAllowListThatCannotBeRead",
                     {"--to=eth1", "--allow=/proc/self/no-allow-list"},
                     2,
                     "",
                     "magicpacket-relay: cannot read the allow list /proc/self/no-allow-list: No "
                     "such file or directory\n"}),
    testing_support::CaseName());

}  // namespace

namespace {

// An /etc/ethers of one name.
class OneEthersName final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    if (name == "printer") return kMacB;
    return std::nullopt;
  }
};

// A machines file of the test's own, removed at the end.
using MachinesFile = testing_support::TempFile;

TEST(MachinesAllowNames, TakesTheMachinesFilesFirstWithTheirPasswordsThenEthers) {
  const MachinesFile file("nas 02:00:00:00:00:0a password=01:02:03:04:05:06\n");
  ::chmod(file.path().c_str(), 0600);
  OneEthersName ethers;
  std::FILE* err = std::tmpfile();
  cli::MachinesAllowNames names({file.path()}, ethers, err);
  const auto nas = names.Find("nas");
  ASSERT_TRUE(nas.has_value());
  EXPECT_EQ(nas->mac, kMacA);
  EXPECT_EQ(nas->password.size, 6U);
  EXPECT_EQ(nas->password.bytes[5], 6);
  const auto printer = names.Find("printer");
  ASSERT_TRUE(printer.has_value());
  EXPECT_EQ(printer->mac, kMacB);
  EXPECT_EQ(printer->password.size, 0U);
  EXPECT_FALSE(names.Find("toaster").has_value());
  EXPECT_EQ(testing_support::ReadAll(err), "");
}

TEST(MachinesAllowNames, AMachinesFileWithABadLineNamesNoMachineAndSaysWhy) {
  const MachinesFile file("nas 02:00:00:00:00:0a\nnas 02:00:00:00:00:0b\n");
  OneEthersName ethers;
  std::FILE* err = std::tmpfile();
  cli::MachinesAllowNames names({file.path()}, ethers, err);
  EXPECT_FALSE(names.Find("nas").has_value());
  EXPECT_TRUE(names.Find("printer").has_value());
  const std::string said = testing_support::ReadAll(err);
  EXPECT_TRUE(said.starts_with("magicpacket-relay: " + file.path() + ":2: ")) << said;
}

}  // namespace
