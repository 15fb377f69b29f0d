// magicpacket-send --status over a machines file of the test's own, with the probes, the
// interfaces and the look-ups faked.
#include "cli/send/status.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/send/run.h"
#include "fake_probe_system.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "network/neighbours.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using testing_support::FakeProbeSystem;
using testing_support::PrintTo;
using testing_support::ReadAll;
using testing_support::ScriptedMachine;

// A folder of the test's own holding the user's machines file; removed at the end.
class MachinesFile {
 public:
  explicit MachinesFile(const std::string& text) : folder_("magicpacket-status") {
    folder_.Write("machines", text);
  }
  // The user's file, then a system file that does not exist.
  [[nodiscard]] std::vector<std::string> paths() const {
    return {folder_ / "machines", folder_ / "none"};
  }

 private:
  testing_support::TempFolder folder_;
};

class NoNames final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string&) override { return std::nullopt; }
};

// One run of --status with every side effect faked.
struct Harness {
  testing_support::FakeSocketApi api;
  NoNames names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;
  testing_support::FakeUpProbe wait_probe;
  FakeProbeSystem probes;
  std::string out;
  std::string err;

  int Run(const std::vector<std::string>& args, const std::string& machines) {
    const MachinesFile file(machines);
    const std::vector<std::string> paths = file.paths();
    const cli::SendSystem system{api,   names,   link,   interfaces, wait_probe, nullptr,
                                 false, nullptr, &paths, nullptr,    &probes};
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    const int status = cli::ExitCode(cli::RunSend(args, out_file, err_file, system));
    out = ReadAll(out_file);
    err = ReadAll(err_file);
    return status;
  }
};

ScriptedMachine EchoAnswered(milliseconds after) {
  ScriptedMachine machine;
  machine.echo_answered = 1;
  machine.echo_after = after;
  return machine;
}

ScriptedMachine NoAnswer() { return ScriptedMachine{}; }

// A machines file where one machine answers, one does not, and three are woken only by a
// broadcast or a group.
const char* const kMachines =
    "nas 00:1a:2b:3c:4d:5e 10.1.0.2\n"
    "office 00:1a:2b:3c:4d:5f 10.1.255.255 wait-host=10.1.0.9 wait-port=3389\n"
    "tv 00:1a:2b:3c:4d:60\n"
    "hall 00:1a:2b:3c:4d:61 10.1.255.255\n"
    "group 00:1a:2b:3c:4d:62 239.1.2.3\n";

void ScriptMachines(Harness& h) {
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16", "10.1.255.255")};
  h.probes.machines["10.1.0.2"] = EchoAnswered(milliseconds(3));
  h.probes.machines["10.1.0.9"] = NoAnswer();
}

TEST(Status, WithoutNamesEveryMachineOfTheFilesGetsALineInColumns) {
  Harness h;
  ScriptMachines(h);
  EXPECT_EQ(h.Run({"--status"}, kMachines), 4);
  EXPECT_EQ(h.out,
            "nas     up       10.1.0.2  icmp  3.00 ms\n"
            "office  down     10.1.0.9  icmp  no answer\n"
            "tv      unknown  -         -     no wait-host and no destination but the broadcast "
            "address\n"
            "hall    unknown  -         -     10.1.255.255 is a broadcast address: nothing sent\n"
            "group   unknown  -         -     239.1.2.3 is a multicast address: nothing sent\n");
  EXPECT_EQ(h.err, "");
  // Nothing went to the broadcast or the group.
  for (const std::string& call : h.probes.calls) {
    EXPECT_EQ(call.find("255"), std::string::npos) << call;
    EXPECT_EQ(call.find("239."), std::string::npos) << call;
  }
  EXPECT_EQ(h.probes.Elapsed(), milliseconds(1000));
}

TEST(Status, JsonIsOneObjectALine) {
  Harness h;
  ScriptMachines(h);
  EXPECT_EQ(h.Run({"--status", "--json", "--timeout=0.5"}, kMachines), 4);
  EXPECT_EQ(
      h.out,
      R"({"name":"nas","mac":"00-1A-2B-3C-4D-5E","host":"10.1.0.2","state":"up","by":"icmp","ms":3.0})"
      "\n"
      R"({"name":"office","mac":"00-1A-2B-3C-4D-5F","host":"10.1.0.9","state":"down","by":"icmp","ms":null})"
      "\n"
      R"({"name":"tv","mac":"00-1A-2B-3C-4D-60","host":null,"state":"unknown","by":null,"ms":null})"
      "\n"
      R"({"name":"hall","mac":"00-1A-2B-3C-4D-61","host":null,"state":"unknown","by":null,"ms":null})"
      "\n"
      R"({"name":"group","mac":"00-1A-2B-3C-4D-62","host":null,"state":"unknown","by":null,"ms":null})"
      "\n");
  EXPECT_EQ(h.probes.Elapsed(), milliseconds(500));
}

TEST(Status, NamesAndHostsGivenAreProbedInTheirOrderAndAllUpIsZero) {
  Harness h;
  // Whether an IPv4 address is a directed broadcast is read from the interfaces.
  h.interfaces.expect_list = true;
  h.probes.machines["10.1.0.2"] = EchoAnswered(milliseconds(1));
  ScriptedMachine tcp;
  tcp.echo_open_error = EACCES;
  tcp.connect = true;
  tcp.connect_after = milliseconds(2);
  tcp.connect_result = ECONNREFUSED;
  h.probes.machines["10.1.0.7"] = tcp;
  EXPECT_EQ(h.Run({"--status", "10.1.0.7", "nas"}, kMachines), 0) << h.err;
  EXPECT_EQ(h.out,
            "10.1.0.7  up  10.1.0.7  tcp   2.00 ms\n"
            "nas       up  10.1.0.2  icmp  1.00 ms\n");
  // A host given as such is tried at --wait's port.
  EXPECT_EQ(h.probes.calls[1], "connect 10.1.0.7 port 22");
}

TEST(Status, AMachinesWaitPortIsWhatTheConnectTries) {
  Harness h;
  h.interfaces.expect_list = true;
  ScriptedMachine tcp;
  tcp.echo_open_error = EACCES;
  tcp.connect = true;
  tcp.connect_after = milliseconds(2);
  h.probes.machines["10.1.0.9"] = tcp;
  EXPECT_EQ(h.Run({"--status", "office"}, kMachines), 0) << h.err;
  EXPECT_EQ(h.probes.calls[1], "connect 10.1.0.9 port 3389");
}

TEST(Status, AProbeThatFailsIsOneWithItsReason) {
  Harness h;
  h.interfaces.expect_list = true;
  h.probes.machines["10.1.0.2"] = EchoAnswered(milliseconds(1));
  h.probes.poll_error = ENOMEM;
  EXPECT_EQ(h.Run({"--status", "nas"}, kMachines), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err,
            "magicpacket-send: --status: the probes stopped: poll: Cannot allocate memory\n");
}

TEST(Status, AnIPv4MappedAddressIsCheckedAndProbedAsItsIPv4Address) {
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16", "10.1.255.255")};
  h.probes.machines["10.1.0.2"] = EchoAnswered(milliseconds(2));
  EXPECT_EQ(h.Run({"--status", "::ffff:10.1.0.2", "::ffff:10.1.255.255", "::ffff:239.1.2.3",
                   "::ffff:255.255.255.255"},
                  kMachines),
            4);
  EXPECT_EQ(h.out,
            "::ffff:10.1.0.2         up       10.1.0.2  icmp  2.00 ms\n"
            "::ffff:10.1.255.255     unknown  -         -     10.1.255.255 is a broadcast "
            "address: nothing sent\n"
            "::ffff:239.1.2.3        unknown  -         -     239.1.2.3 is a multicast address: "
            "nothing sent\n"
            "::ffff:255.255.255.255  unknown  -         -     255.255.255.255 is a broadcast "
            "address: nothing sent\n");
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.probes.calls[0], "echo socket 10.1.0.2");
}

TEST(Status, MachinesLeftUnprobedForWantOfDescriptorsAreSaidOnceEvenWithJson) {
  Harness h;
  h.interfaces.expect_list = true;
  for (const char* address : {"10.1.0.2", "10.1.0.9"}) {
    ScriptedMachine machine;
    machine.echo_open_error = EMFILE;
    machine.connect = true;
    machine.connect_now_error = EMFILE;
    machine.neighbour = true;
    h.probes.machines[address] = machine;
  }
  EXPECT_EQ(h.Run({"--status", "--json", "nas", "office"}, kMachines), 4);
  EXPECT_EQ(
      h.out,
      R"({"name":"nas","mac":"00-1A-2B-3C-4D-5E","host":"10.1.0.2","state":"unknown","by":null,"ms":null})"
      "\n"
      R"({"name":"office","mac":"00-1A-2B-3C-4D-5F","host":"10.1.0.9","state":"unknown","by":null,"ms":null})"
      "\n");
  EXPECT_EQ(h.err,
            "magicpacket-send: --status: 2 machines not probed: no socket could be opened: Too "
            "many open files\n");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string machines;
  std::string err;
};

const RefusalCase kRefusals[] = {
    {"TimeoutWithoutStatus",
     {"--timeout=2", "nas"},
     kMachines,
     "magicpacket-send: --timeout needs --status\n"
     "Try 'magicpacket-send --help'.\n"},
    {"TimeoutThatIsNoNumberOfSeconds",
     {"--status", "--timeout=soon"},
     kMachines,
     "magicpacket-send: --timeout: 'soon' is not a number of seconds above 0 and up to 86400\n"
     "Try 'magicpacket-send --help'.\n"},
    {"TimeoutOfZero",
     {"--status", "--timeout=0"},
     kMachines,
     "magicpacket-send: --timeout: '0' is not a number of seconds above 0 and up to 86400\n"
     "Try 'magicpacket-send --help'.\n"},
    {"TimeoutBelowAMillisecond",
     {"--status", "--timeout=0.0001"},
     kMachines,
     "magicpacket-send: --timeout: '0.0001' is below a millisecond, the shortest timeout\n"
     "Try 'magicpacket-send --help'.\n"},
    {"AnOptionOfTheSends",
     {"--status", "--port=7", "nas"},
     kMachines,
     "magicpacket-send: --port does not go with --status, which takes only --json and "
     "--timeout\n"
     "Try 'magicpacket-send --help'.\n"},
    {"List",
     {"--status", "--list"},
     kMachines,
     "magicpacket-send: --list does not go with --status, which takes only --json and "
     "--timeout\n"
     "Try 'magicpacket-send --help'.\n"},
    {"ANameThatIsNoMachineAndNoHost",
     {"--status", "nas", "nosuch"},
     kMachines,
     "magicpacket-send: --status: no IPv4 or IPv6 address for host 'nosuch'\n"},
    {"AMachinesBadWaitPort",
     {"--status", "pc"},
     "pc 00:1a:2b:3c:4d:5e 10.1.0.2 wait-port=nosuchservice\n",
     "magicpacket-send: MACHINES:1: wait-port: 'nosuchservice' is not a port: give a number "
     "from 1 to 65535 or a TCP service name\n"},
    {"NoMachinesAtAll",
     {"--status"},
     "# none yet\n",
     "magicpacket-send: --status: no machine to probe: name one, or add machines to the "
     "machines files (--learn)\n"},
};

class StatusRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(StatusRefusal, IsTwoAndSaysWhyAndProbesNothing) {
  const RefusalCase& c = GetParam();
  Harness h;
  EXPECT_EQ(h.Run(c.args, c.machines), 2);
  EXPECT_EQ(h.out, "");
  // The machines file's path is the test's own.
  std::string err = h.err;
  const std::size_t at = err.find("/tmp/magicpacket-status-");
  if (at != std::string::npos) err.replace(at, err.find(':', at) - at, "MACHINES");
  EXPECT_EQ(err, c.err);
  EXPECT_TRUE(h.probes.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Status, StatusRefusal, testing::ValuesIn(kRefusals),
                         testing_support::CaseName());

// The neighbour table as one listing, or the code of its failure.
class OneListing final : public network::NeighbourTable {
 public:
  explicit OneListing(std::variant<std::vector<network::NeighbourEntry>, int> listing)
      : listing_(std::move(listing)) {}
  platform::Result<std::vector<network::NeighbourEntry>> List() override {
    if (const int* error = std::get_if<int>(&listing_)) {
      return network::NeighbourTableFailure(*error);
    }
    return std::get<std::vector<network::NeighbourEntry>>(listing_);
  }

 private:
  std::variant<std::vector<network::NeighbourEntry>, int> listing_;
};

sockaddr_storage Ipv4(const char* text) {
  sockaddr_storage storage{};
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = inet_addr(text);
  return storage;
}

network::NeighbourEntry Entry(const char* address, std::uint16_t state) {
  network::NeighbourEntry entry;
  entry.address = inet_addr(address);
  entry.interface_index = 2;
  entry.state = state;
  return entry;
}

TEST(ReachableIn, OnlyAReachableEntryOfTheAddressSaysUp) {
  OneListing table(std::vector<network::NeighbourEntry>{Entry("10.1.0.2", NUD_REACHABLE),
                                                        Entry("10.1.0.3", NUD_STALE),
                                                        Entry("10.1.0.4", NUD_FAILED)});
  const auto reachable = cli::ReachableIn(table);
  for (const auto& [address, up] : std::vector<std::pair<const char*, bool>>{
           {"10.1.0.2", true}, {"10.1.0.3", false}, {"10.1.0.4", false}, {"10.1.0.5", false}}) {
    const auto answer = reachable(Ipv4(address));
    ASSERT_TRUE(answer.ok()) << address;
    EXPECT_EQ(*answer, up) << address;
  }
}

TEST(ReachableIn, AnIPv6AddressIsNotInTheTableThatIsRead) {
  OneListing table(std::vector<network::NeighbourEntry>{});
  sockaddr_storage storage{};
  storage.ss_family = AF_INET6;
  const auto answer = cli::ReachableIn(table)(storage);
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(*answer);
}

TEST(ReachableIn, ATableThatCannotBeReadIsAFailureWithItsCode) {
  OneListing table(EPERM);
  const auto answer = cli::ReachableIn(table)(Ipv4("10.1.0.2"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "the neighbour table: Operation not permitted");
  EXPECT_EQ(answer.error().error_number, EPERM);
}

}  // namespace
