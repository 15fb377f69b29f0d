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
      "no probe could be sent: TCP connect: Network is unreachable"},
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
