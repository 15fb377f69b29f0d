// The probes of --status over scripted machines on a clock of the test's own.
#include "network/probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_probe_system.h"

namespace {

using network::ProbeMethod;
using network::ProbeReport;
using network::ProbeState;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing_support::FakeProbeSystem;
using testing_support::PrintTo;
using testing_support::ScriptedMachine;

sockaddr_storage At(const char* text, std::uint16_t port = 22) {
  sockaddr_storage storage{};
  if (std::string(text).find(':') != std::string::npos) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &address->sin6_addr);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    inet_pton(AF_INET, text, &address->sin_addr);
  }
  return storage;
}

ScriptedMachine EchoAnswered(std::uint16_t sequence, milliseconds after) {
  ScriptedMachine machine;
  machine.echo_answered = sequence;
  machine.echo_after = after;
  return machine;
}

// ICMP is not allowed: a TCP connect that ends `after` later with `result`.
ScriptedMachine ConnectEnds(milliseconds after, int result) {
  ScriptedMachine machine;
  machine.echo_open_error = EACCES;
  machine.connect = true;
  machine.connect_after = after;
  machine.connect_result = result;
  return machine;
}

ScriptedMachine NothingCanBeSent(bool reachable) {
  ScriptedMachine machine;
  machine.echo_open_error = EPERM;
  machine.connect = true;
  machine.connect_now_error = ENETUNREACH;
  machine.neighbour = true;
  machine.reachable = reachable;
  return machine;
}

struct ProbeCase {
  const char* name;
  ScriptedMachine machine;
  milliseconds limit;
  ProbeReport report;
  milliseconds elapsed;  // on the fake clock
};

ScriptedMachine With(ScriptedMachine machine, void (*change)(ScriptedMachine&)) {
  change(machine);
  return machine;
}

const ProbeCase kProbeCases[] = {
    {"AnAnsweredEchoIsUpWithItsRoundTrip",
     EchoAnswered(1, milliseconds(3)),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kIcmp, microseconds(3000), ""},
     milliseconds(3)},
    {"AnUnansweredEchoIsDownWhenTheTimeRunsOut",
     EchoAnswered(0, milliseconds(0)),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kIcmp, std::nullopt, "no answer"},
     milliseconds(1000)},
    {"ALostFirstEchoIsSentAgainAfterASecondAndItsAnswerCounts",
     EchoAnswered(2, milliseconds(5)),
     milliseconds(3000),
     {ProbeState::kUp, ProbeMethod::kIcmp, microseconds(5000), ""},
     milliseconds(1005)},
    {"AFirstEchosLateAnswerCountsFromItsOwnRequest",
     EchoAnswered(1, milliseconds(1200)),
     milliseconds(3000),
     {ProbeState::kUp, ProbeMethod::kIcmp, microseconds(1200000), ""},
     milliseconds(1200)},
    {"AnAnswerAfterTheTimeIsDown",
     EchoAnswered(1, milliseconds(1500)),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kIcmp, std::nullopt, "no answer"},
     milliseconds(1000)},
    {"AnUnreachableAddressIsDownWithTheKernelsReason",
     With(EchoAnswered(0, milliseconds(0)),
          [](ScriptedMachine& m) {
            m.echo_error = EHOSTUNREACH;
            m.echo_error_after = milliseconds(400);
          }),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kIcmp, std::nullopt, "No route to host"},
     milliseconds(400)},
    {"WithoutICMPAnAcceptedConnectIsUpByTcp",
     ConnectEnds(milliseconds(2), 0),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kTcp, microseconds(2000), ""},
     milliseconds(2)},
    {"ARefusedConnectIsUpByTcp",
     ConnectEnds(milliseconds(7), ECONNREFUSED),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kTcp, microseconds(7000), ""},
     milliseconds(7)},
    {"ARefusalThatAnotherHostSentIsDownAndSaysWho",
     With(ConnectEnds(milliseconds(7), ECONNREFUSED),
          [](ScriptedMachine& m) { m.connect_icmp_from = "10.1.0.1"; }),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kTcp, std::nullopt,
      "Connection refused by 10.1.0.1, not by the machine"},
     milliseconds(7)},
    {"ARefusalThatTheMachineSentAsAnICMPErrorIsUp",
     With(ConnectEnds(milliseconds(7), ECONNREFUSED),
          [](ScriptedMachine& m) { m.connect_icmp_from = "10.1.0.2"; }),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kTcp, microseconds(7000), ""},
     milliseconds(7)},
    {"AnUnreachableThatARouterSentIsDownWithItsReason",
     With(ConnectEnds(milliseconds(7), EHOSTUNREACH),
          [](ScriptedMachine& m) { m.connect_icmp_from = "10.1.0.1"; }),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kTcp, std::nullopt, "No route to host"},
     milliseconds(7)},
    {"AConnectRefusedAtOnceIsUp",
     With(ConnectEnds(milliseconds(-1), 0),
          [](ScriptedMachine& m) { m.connect_now_error = ECONNREFUSED; }),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kTcp, microseconds(0), ""},
     milliseconds(0)},
    {"AnUnansweredConnectIsDown",
     ConnectEnds(milliseconds(-1), 0),
     milliseconds(2000),
     {ProbeState::kDown, ProbeMethod::kTcp, std::nullopt, "no answer"},
     milliseconds(2000)},
    {"AConnectThatFindsNoHostIsDownWithItsReason",
     ConnectEnds(milliseconds(900), EHOSTUNREACH),
     milliseconds(1000),
     {ProbeState::kDown, ProbeMethod::kTcp, std::nullopt, "No route to host"},
     milliseconds(900)},
    {"AnEchoThatCannotBeSentFallsBackToTcp",
     With(ConnectEnds(milliseconds(1), 0),
          [](ScriptedMachine& m) {
            m.echo_open_error = 0;
            m.echo_send_error = EPERM;
          }),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kTcp, microseconds(1000), ""},
     milliseconds(1)},
    {"NoProbeAndAReachableNeighbourIsUpByTheNeighbourTable",
     NothingCanBeSent(true),
     milliseconds(1000),
     {ProbeState::kUp, ProbeMethod::kNeighbour, std::nullopt, ""},
     milliseconds(0)},
    {"NoProbeAndNoReachableNeighbourIsUnknownWithWhy",
     NothingCanBeSent(false),
     milliseconds(1000),
     {ProbeState::kUnknown, ProbeMethod::kNone, std::nullopt,
      "no probe could be sent: ICMP echo: no ICMP socket is allowed here; TCP connect: Network "
      "is unreachable",
      ENETUNREACH},
     milliseconds(0)},
    {"DescriptorsThatRanOutLeaveItUnknownWithBothReasonsAndTheErrorNumber",
     With(NothingCanBeSent(false),
          [](ScriptedMachine& m) {
            m.echo_open_error = EMFILE;
            m.connect_now_error = EMFILE;
          }),
     milliseconds(1000),
     {ProbeState::kUnknown, ProbeMethod::kNone, std::nullopt,
      "no probe could be sent: ICMP echo: socket: Too many open files; TCP connect: Too many "
      "open files",
      EMFILE},
     milliseconds(0)},
};

class OneMachine : public testing::TestWithParam<ProbeCase> {};

TEST_P(OneMachine, EndsAsScripted) {
  const ProbeCase& c = GetParam();
  FakeProbeSystem system;
  system.machines["10.1.0.2"] = c.machine;
  const auto reports = network::ProbeAll(system, {At("10.1.0.2")}, c.limit);
  ASSERT_TRUE(reports.ok()) << reports.error().message;
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].state, c.report.state);
  EXPECT_EQ((*reports)[0].by, c.report.by);
  EXPECT_EQ((*reports)[0].round_trip, c.report.round_trip);
  EXPECT_EQ((*reports)[0].why, c.report.why);
  EXPECT_EQ((*reports)[0].error_number, c.report.error_number);
  EXPECT_EQ(system.Elapsed(), c.elapsed);
}

INSTANTIATE_TEST_SUITE_P(Probes, OneMachine, testing::ValuesIn(kProbeCases),
                         testing_support::CaseName());

TEST(ManyMachines, AreProbedAtOnceSoTheRunTakesOneTimeoutAndTheReportsKeepTheirOrder) {
  FakeProbeSystem system;
  std::vector<sockaddr_storage> targets;
  for (int i = 1; i <= 100; ++i) {
    const std::string address = "10.1.1." + std::to_string(i);
    // The odd ones answer within 50 ms, the even ones never.
    system.machines[address] = EchoAnswered(i % 2 == 1 ? 1 : 0, milliseconds(i / 2));
    targets.push_back(At(address.c_str()));
  }
  const auto reports = network::ProbeAll(system, targets, milliseconds(1000));
  ASSERT_TRUE(reports.ok());
  ASSERT_EQ(reports->size(), 100u);
  for (std::size_t i = 0; i < reports->size(); ++i) {
    EXPECT_EQ((*reports)[i].state, i % 2 == 0 ? ProbeState::kUp : ProbeState::kDown) << i;
  }
  EXPECT_EQ(system.Elapsed(), milliseconds(1000));
}

TEST(ManyMachines, IPv6IsProbedAsIPv4) {
  FakeProbeSystem system;
  system.machines["2001:db8::5"] = EchoAnswered(1, milliseconds(4));
  const auto reports = network::ProbeAll(system, {At("2001:db8::5")}, milliseconds(1000));
  ASSERT_TRUE(reports.ok());
  EXPECT_EQ((*reports)[0].state, ProbeState::kUp);
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{"echo socket 2001:db8::5", "echo 1 to 2001:db8::5 at 0 ms",
                                      "poll 1 for 1000 ms", "read 2001:db8::5"}));
}

TEST(ManyMachines, TheConnectTriesThePortGiven) {
  FakeProbeSystem system;
  system.machines["10.1.0.3"] = ConnectEnds(milliseconds(1), ECONNREFUSED);
  const auto reports = network::ProbeAll(system, {At("10.1.0.3", 3389)}, milliseconds(1000));
  ASSERT_TRUE(reports.ok());
  EXPECT_EQ(system.calls[1], "connect 10.1.0.3 port 3389");
}

TEST(ManyMachines, APollThatFailsEndsTheRunWithItsReason) {
  FakeProbeSystem system;
  system.machines["10.1.0.2"] = EchoAnswered(1, milliseconds(3));
  system.poll_error = ENOMEM;
  const auto reports = network::ProbeAll(system, {At("10.1.0.2")}, milliseconds(1000));
  ASSERT_FALSE(reports.ok());
  EXPECT_EQ(reports.error().message, "poll: Cannot allocate memory");
  EXPECT_EQ(reports.error().error_number, ENOMEM);
}

TEST(ManyMachines, NoneIsNoWait) {
  FakeProbeSystem system;
  const auto reports = network::ProbeAll(system, {}, milliseconds(1000));
  ASSERT_TRUE(reports.ok());
  EXPECT_TRUE(reports->empty());
  EXPECT_EQ(system.Elapsed(), milliseconds(0));
  EXPECT_TRUE(system.calls.empty());
}

// An echo reply as the socket reads it: `raw` puts a 20-byte IPv4 header before it.
std::vector<std::uint8_t> Reply(bool v6, bool raw, std::uint16_t identifier, std::uint16_t sequence,
                                std::uint8_t type = 0) {
  std::vector<std::uint8_t> bytes;
  if (raw && !v6) {
    bytes.assign(20, 0);
    bytes[0] = 0x45;
  }
  const std::uint8_t reply = v6 ? 129 : 0;
  bytes.insert(
      bytes.end(),
      {type != 0 ? type : reply, 0, 0, 0, static_cast<std::uint8_t>(identifier >> 8),
       static_cast<std::uint8_t>(identifier & 0xFF), static_cast<std::uint8_t>(sequence >> 8),
       static_cast<std::uint8_t>(sequence & 0xFF)});
  bytes.resize(bytes.size() + 16, 0x5A);
  return bytes;
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* from;
  const char* to;
  bool raw;
  std::optional<std::uint16_t> sequence;
};

constexpr std::uint16_t kOurs = 0x1234;

const ReplyCase kReplyCases[] = {
    {"AReplyFromTheMachineCounts", Reply(false, false, 7, 3), "10.1.0.2", "10.1.0.2", false, 3},
    {"AReplyFromAnotherHostIsPassedOver", Reply(false, false, 7, 3), "10.1.0.3", "10.1.0.2", false,
     std::nullopt},
    {"AnIPv6ReplyFromTheMachineCounts", Reply(true, false, 7, 2), "2001:db8::5", "2001:db8::5",
     false, 2},
    {"AnIPv6ReplyFromAnotherHostIsPassedOver", Reply(true, false, 7, 2), "2001:db8::6",
     "2001:db8::5", false, std::nullopt},
    {"ARawReplyWithOurIdentifierCountsPastItsIPHeader", Reply(false, true, kOurs, 4), "10.1.0.2",
     "10.1.0.2", true, 4},
    {"ARawReplyWithAnotherIdentifierIsPassedOver", Reply(false, true, kOurs + 1, 4), "10.1.0.2",
     "10.1.0.2", true, std::nullopt},
    {"ARawIPv6ReplyWithAnotherIdentifierIsPassedOver", Reply(true, true, kOurs + 1, 4),
     "2001:db8::5", "2001:db8::5", true, std::nullopt},
    {"ARawReplyFromAnotherHostIsPassedOver", Reply(false, true, kOurs, 4), "10.1.0.3", "10.1.0.2",
     true, std::nullopt},
    {"AnEchoRequestIsNoReply", Reply(false, false, 7, 3, 8), "10.1.0.2", "10.1.0.2", false,
     std::nullopt},
};

class EchoReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(EchoReply, CountsOnlyWhenItIsOursFromTheMachine) {
  const ReplyCase& c = GetParam();
  const bool v6 = std::string(c.to).find(':') != std::string::npos;
  EXPECT_EQ(network::EchoReplySequence(c.bytes, At(c.from, 0), At(c.to, 0), v6, c.raw, kOurs),
            c.sequence);
}

INSTANTIATE_TEST_SUITE_P(Replies, EchoReply, testing::ValuesIn(kReplyCases),
                         testing_support::CaseName());

TEST(Names, OfStatesAndMethods) {
  EXPECT_STREQ(network::StateName(ProbeState::kUp), "up");
  EXPECT_STREQ(network::StateName(ProbeState::kDown), "down");
  EXPECT_STREQ(network::StateName(ProbeState::kUnknown), "unknown");
  EXPECT_STREQ(network::MethodName(ProbeMethod::kIcmp), "icmp");
  EXPECT_STREQ(network::MethodName(ProbeMethod::kTcp), "tcp");
  EXPECT_STREQ(network::MethodName(ProbeMethod::kNeighbour), "neighbour");
  EXPECT_EQ(network::MethodName(ProbeMethod::kNone), nullptr);
}

}  // namespace
