#include "cli/machines/machines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "network/neighbours.h"
#include "temp_folder.h"

namespace {

using testing_support::Call;
using testing_support::FakeSocketApi;
using testing_support::PrintTo;
using testing_support::ReadAll;

const packet::MacAddress kNasMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

struct LineCase {
  const char* name;
  const char* line;
  std::optional<cli::MachineLine> machine;  // nullopt: no machine on the line
  std::string error;                        // empty: read
};

cli::MachineLine Line(std::string name, std::optional<packet::MacAddress> mac,
                      cli::MachineSettings settings = {}) {
  return {std::move(name), "", mac, std::move(settings)};
}

class MachineLineTable : public testing::TestWithParam<LineCase> {};

TEST_P(MachineLineTable, ReadsOrSaysWhy) {
  const LineCase& c = GetParam();
  const auto parsed = cli::ParseMachineLine(c.line);
  if (!c.error.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), c.error);
    return;
  }
  ASSERT_FALSE(std::holds_alternative<std::string>(parsed)) << std::get<std::string>(parsed);
  const auto& machine = std::get<std::optional<cli::MachineLine>>(parsed);
  ASSERT_EQ(machine.has_value(), c.machine.has_value());
  if (!machine) return;
  EXPECT_EQ(machine->name, c.machine->name);
  EXPECT_EQ(machine->mac, c.machine->mac);
  EXPECT_TRUE(machine->settings == c.machine->settings);
}

cli::MachineSettings Settings(std::optional<std::string> host, std::optional<std::string> port) {
  cli::MachineSettings settings;
  settings.host = std::move(host);
  settings.port = std::move(port);
  return settings;
}

cli::MachineSettings AllKeys() {
  cli::MachineSettings settings = Settings("nas.lan", "7");
  settings.interface = "eth0";
  settings.password = "1.2.3.4";
  settings.repeat = "3";
  settings.interval = "250";
  settings.wait_host = "nas.lan";
  settings.wait_port = "ssh";
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MachineLineTable,
    testing::Values(
        LineCase{"Comment", "  # nas 00:1a:2b:3c:4d:5e\n", std::nullopt, ""},
        LineCase{"NameAndMac", "nas 00:1a:2b:3c:4d:5e\r\n", Line("nas", kNasMac), ""},
        LineCase{"Destination", "nas 001a2b3c4d5e 192.0.2.255",
                 Line("nas", kNasMac, Settings("192.0.2.255", std::nullopt)), ""},
        LineCase{"Ipv6DestinationWithPort", "nas 00-1a-2b-3c-4d-5e [2001:db8::7]:4000 # v6",
                 Line("nas", kNasMac, Settings("2001:db8::7", "4000")), ""},
        LineCase{"EveryKey",
                 "nas 00:1a:2b:3c:4d:5e nas.lan:7 interface=eth0 password=1.2.3.4 repeat=3 "
                 "interval=250 wait-host=nas.lan wait-port=ssh",
                 Line("nas", kNasMac, AllKeys()), ""},
        LineCase{"Defaults", "* 192.0.2.255:9 repeat=3",
                 Line("*", std::nullopt,
                      [] {
                        cli::MachineSettings s = Settings("192.0.2.255", "9");
                        s.repeat = "3";
                        return s;
                      }()),
                 ""},
        LineCase{"NoMac", "nas", std::nullopt, "'nas' has no MAC address"},
        LineCase{"BadMac", "nas 00:1a:2b:3c:4d 192.0.2.255", std::nullopt,
                 "'00:1a:2b:3c:4d' is not a MAC address"},
        LineCase{"NameThatIsAMac", "001a2b3c4d5e 00:1a:2b:3c:4d:5e", std::nullopt,
                 "'001a2b3c4d5e' reads as a MAC address, not a name"},
        LineCase{"NameWithADash", "-nas 00:1a:2b:3c:4d:5e", std::nullopt,
                 "'-nas' cannot name a machine: it starts with '-'"},
        LineCase{"UnknownKey", "nas 00:1a:2b:3c:4d:5e port=7", std::nullopt,
                 "unknown key 'port': the keys are interface, password, repeat, interval, "
                 "wait-host and wait-port"},
        LineCase{"KeyTwice", "nas 00:1a:2b:3c:4d:5e repeat=2 repeat=3", std::nullopt,
                 "key 'repeat' given twice"},
        LineCase{"DestinationAfterAKey", "nas 00:1a:2b:3c:4d:5e repeat=2 192.0.2.255", std::nullopt,
                 "'192.0.2.255': the destination comes first, then only key=value settings"},
        LineCase{"BadPasswordNotQuoted", "nas 00:1a:2b:3c:4d:5e password=secret", std::nullopt,
                 "password= is neither six bytes written as a MAC address nor four written as "
                 "an IPv4 address"},
        LineCase{"BadRepeat", "nas 00:1a:2b:3c:4d:5e repeat=0", std::nullopt,
                 "--repeat: '0' is not a count from 1 to 1000000"},
        LineCase{
            "BadInterface", "nas 00:1a:2b:3c:4d:5e interface=eth0:1", std::nullopt,
            "--interface: 'eth0:1' is not an interface name: a name holds no '/', ':' or white "
            "space"},
        LineCase{"EmptyValue", "nas 00:1a:2b:3c:4d:5e interface=", std::nullopt,
                 "interface= has no value"}),
    testing_support::CaseName());

struct PathsCase {
  const char* name;
  const char* config_home;
  const char* home;
  std::vector<std::string> paths;
};

class MachinesFilePathsTable : public testing::TestWithParam<PathsCase> {};

TEST_P(MachinesFilePathsTable, TheUsersOwnFirstThenTheSystems) {
  const PathsCase& c = GetParam();
  EXPECT_EQ(cli::MachinesFilePaths(c.config_home, c.home), c.paths);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, MachinesFilePathsTable,
    testing::Values(
        PathsCase{"XdgConfigHome",
                  "/home/ann/.cfg",
                  "/home/ann",
                  {"/home/ann/.cfg/magicpacket/machines", "/etc/magicpacket/machines"}},
        PathsCase{"UnsetXdgConfigHome",
                  nullptr,
                  "/home/ann",
                  {"/home/ann/.config/magicpacket/machines", "/etc/magicpacket/machines"}},
        PathsCase{"EmptyXdgConfigHome",
                  "",
                  "/home/ann",
                  {"/home/ann/.config/magicpacket/machines", "/etc/magicpacket/machines"}},
        PathsCase{"RelativeXdgConfigHomeIsIgnored",
                  "cfg",
                  "/home/ann",
                  {"/home/ann/.config/magicpacket/machines", "/etc/magicpacket/machines"}},
        PathsCase{"NoHome", nullptr, nullptr, {"/etc/magicpacket/machines"}}),
    testing_support::CaseName());

// A folder of the test's own with the two machines files, removed at the end.
class MachineFiles {
 public:
  // The user's machines file, the system's, and a file for anything else.
  MachineFiles()
      : paths_{folder_ / "config/magicpacket/machines", folder_ / "etc-machines",
               folder_ / "other"} {}

  void Write(std::size_t which, const std::string& text, mode_t mode = 0600) {
    ::mkdir((folder_ / "config").c_str(), 0700);
    ::mkdir((folder_ / "config/magicpacket").c_str(), 0700);
    std::ofstream(paths_[which]) << text;
    ::chmod(paths_[which].c_str(), mode);
  }
  [[nodiscard]] std::string Read(std::size_t which) const {
    std::ifstream file(paths_[which]);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // All of them: only the first two are machines files.
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }
  [[nodiscard]] std::vector<std::string> machine_files() const { return {paths_[0], paths_[1]}; }
  [[nodiscard]] const std::string& user() const { return paths_[0]; }
  [[nodiscard]] const std::string& system() const { return paths_[1]; }

 private:
  testing_support::TempFolder folder_{"magicpacket-machines"};
  std::vector<std::string> paths_;
};

// The kernel's neighbour table, one listing after the other; the last one stays.
class ScriptedNeighbours final : public network::NeighbourTable {
 public:
  std::deque<std::variant<std::vector<network::NeighbourEntry>, int>> listings;
  std::vector<std::string>* calls = nullptr;  // where each listing is recorded, in order
  platform::Result<std::vector<network::NeighbourEntry>> List() override {
    if (calls != nullptr) calls->emplace_back("neighbours");
    if (listings.empty()) {
      ADD_FAILURE() << "unscripted listing of the neighbour table";
      return network::NeighbourTableFailure(ENOSYS);
    }
    auto listing = listings.front();
    if (listings.size() > 1) listings.pop_front();
    if (const int* error = std::get_if<int>(&listing)) {
      return network::NeighbourTableFailure(*error);
    }
    return std::get<std::vector<network::NeighbourEntry>>(listing);
  }
};

// An /etc/ethers without machines.
class EmptyEthers final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string&) override { return std::nullopt; }
};

// One run with the machines files of `files` and every side effect faked.
struct Harness {
  FakeSocketApi api;
  EmptyEthers names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;
  testing_support::FakeUpProbe probe;
  ScriptedNeighbours neighbours;
  int pauses = 0;
  std::string out;
  std::string err;

  int Run(const std::vector<std::string>& args, const std::vector<std::string>& files) {
    const cli::SendSystem system{api,
                                 names,
                                 link,
                                 interfaces,
                                 probe,
                                 [this](std::chrono::milliseconds) {
                                   ++pauses;
                                   return 0;
                                 },
                                 false,
                                 neighbours.listings.empty() ? nullptr : &neighbours,
                                 &files};
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    const int status = cli::ExitCode(cli::RunSend(args, out_file, err_file, system));
    out = ReadAll(out_file);
    err = ReadAll(err_file);
    return status;
  }
};

struct PrecedenceCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

class MachinePrecedence : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(MachinePrecedence, CommandLineThenTheMachinesLineThenTheDefaults) {
  const PrecedenceCase& c = GetParam();
  MachineFiles files;
  files.Write(0,
              "* interval=0\n"
              "nas 00:1a:2b:3c:4d:5e 10.1.0.5 password=1.2.3.4\n");
  files.Write(1,
              "* 10.9.0.255:7 repeat=2\n"
              "nas 02:00:00:00:00:99 10.9.0.20\n"
              "pc 02:00:00:00:00:07\n");
  files.Write(2, "pc 127.0.0.2\n");
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "RECORDS") arg = files.paths()[2];
  }
  Harness h;
  EXPECT_EQ(h.Run(args, {files.user(), files.system()}), 0) << h.err;
  EXPECT_EQ(h.out, c.out);
  EXPECT_EQ(h.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MachinePrecedence,
    testing::Values(
        PrecedenceCase{"TheUsersLineHidesTheSystemsAndTakesItsDefaults",
                       {"-n", "nas"},
                       "would send 106 bytes for 00-1A-2B-3C-4D-5E to 10.1.0.5 port 7\n"
                       "would send 106 bytes for 00-1A-2B-3C-4D-5E to 10.1.0.5 port 7\n"},
        PrecedenceCase{
            "TheCommandLineOverEveryLine",
            {"-n", "--host=127.0.0.1", "-p", "9", "--repeat=1", "--password=a:b:c:d:e:f", "nas"},
            "would send 108 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"},
        PrecedenceCase{"AMachineWithoutADestinationTakesTheDefaults",
                       {"-n", "--repeat=1", "pc"},
                       "would send 102 bytes for 02-00-00-00-00-07 to 10.9.0.255 port 7\n"},
        PrecedenceCase{"APlainMacTakesNoDefaults",
                       {"-n", "02:00:00:00:00:08"},
                       "would send 102 bytes for 02-00-00-00-00-08 to 255.255.255.255 port 9\n"},
        PrecedenceCase{"ANameInAListIsTheMachinesMacOnly",
                       {"-n", "--repeat=1", "-f", "RECORDS"},
                       "would send 102 bytes for 02-00-00-00-00-07 to 127.0.0.2 port 9\n"}),
    testing_support::CaseName());

// -6 without --host: the group ff02::1 only for a machine without a destination of its own.
struct FamilyCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

class DashSixWithoutHost : public testing::TestWithParam<FamilyCase> {};

TEST_P(DashSixWithoutHost, SendsToEachMachinesOwnDestination) {
  const FamilyCase& c = GetParam();
  MachineFiles files;
  files.Write(0, "pc 00-1a-2b-3c-4d-5f [2001:db8::7]:9\n");
  files.Write(2, "02:00:00:00:00:09 [2001:db8::9]\n02:00:00:00:00:0a 2001:db8::a 7\n");
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "RECORDS") arg = files.paths()[2];
  }
  Harness h;
  EXPECT_EQ(h.Run(args, files.machine_files()), c.status) << h.err;
  EXPECT_EQ(h.out, c.out);
  EXPECT_EQ(h.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DashSixWithoutHost,
    testing::Values(
        FamilyCase{"ANamedMachinesIpv6Destination",
                   {"-n", "-6", "pc"},
                   0,
                   "would send 102 bytes for 00-1A-2B-3C-4D-5F to 2001:db8::7 port 9\n",
                   ""},
        FamilyCase{"TheIpv6DestinationsOfAList",
                   {"-n", "-6", "-f", "RECORDS"},
                   0,
                   "would send 102 bytes for 02-00-00-00-00-09 to 2001:db8::9 port 9\n"
                   "would send 102 bytes for 02-00-00-00-00-0A to 2001:db8::a port 7\n",
                   ""},
        FamilyCase{"AMachineWithoutADestinationStillNeedsALink",
                   {"-n", "-6", "pc", "02:00:00:00:00:01"},
                   2,
                   "",
                   "magicpacket-send: -6 without --host sends to the all-nodes group ff02::1 of "
                   "one link: name it with -I IFACE, or use --all-interfaces\n"
                   "Try 'magicpacket-send --help'.\n"},
        FamilyCase{"AnIpv4DestinationOfAMachineIsRefused",
                   {"-n", "-6", "-f", "RECORDS", "--host=10.1.0.2"},
                   2,
                   "",
                   "magicpacket-send: '10.1.0.2' is an IPv4 address: -6 sends only to IPv6 "
                   "addresses\n"}),
    testing_support::CaseName());

TEST(MachinesFile, ADestinationIsLookedUpOnceForMachinesOnDifferentInterfaces) {
  MachineFiles files;
  files.Write(0,
              "a 02:00:00:00:00:0a pc.lan interface=eth0\n"
              "b 02:00:00:00:00:0b pc.lan interface=eth1\n");
  Harness h;
  h.api.hosts["pc.lan"] = inet_addr("10.1.0.2");
  // Each interface's check that a socket can be bound to it.
  h.api.script = {{Call::kSocket, {0, 0}}, {Call::kSetSockOpt, {0, 0}}, {Call::kClose, {0, 0}}};
  h.interfaces.expect_list = true;
  EXPECT_EQ(h.Run({"-n", "a", "b", "a"}, files.machine_files()), 0) << h.err;
  EXPECT_EQ(h.out,
            "would send 102 bytes for 02-00-00-00-00-0A to 10.1.0.2 port 9 by eth0\n"
            "would send 102 bytes for 02-00-00-00-00-0B to 10.1.0.2 port 9 by eth1\n"
            "would send 102 bytes for 02-00-00-00-00-0A to 10.1.0.2 port 9 by eth0\n");
  std::vector<std::string> lookups;
  for (const std::string& call : h.api.calls) {
    if (call.starts_with("lookup(")) lookups.push_back(call);
  }
  EXPECT_EQ(lookups, std::vector<std::string>{"lookup(pc.lan)"});
}

TEST(MachinesFile, ANameTwiceIsTwoNamingBothLinesAndSendsNothing) {
  MachineFiles files;
  files.Write(0, "nas 00:1a:2b:3c:4d:5e\n# again\nnas 00:1a:2b:3c:4d:5f 10.0.0.9\n");
  Harness h;
  EXPECT_EQ(h.Run({"--host=127.0.0.1", "nas"}, files.machine_files()), 2);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "magicpacket-send: " + files.user() + ":3: 'nas' is named twice: first at " +
                       files.user() + ":1\n");
}

TEST(MachinesFile, APasswordThatOthersCanReadIsWarnedOf) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    MachineFiles files;
    files.Write(0, "nas 00:1a:2b:3c:4d:5e password=1.2.3.4\n", mode);
    Harness h;
    EXPECT_EQ(h.Run({"-n", "nas"}, files.machine_files()), 0);
    EXPECT_EQ(h.err, mode == 0600 ? ""
                                  : "magicpacket-send: the machines file '" + files.user() +
                                        "' holds a SecureOn password but its group or others "
                                        "can read it (chmod go-rw '" +
                                        files.user() + "')\n")
        << std::oct << mode;
  }
}

TEST(MachinesFile, AFileThatIsNoRegularFileIsTwoAndSaysWhy) {
  MachineFiles files;
  ::mkdir(files.system().c_str(), 0700);
  Harness h;
  EXPECT_EQ(h.Run({"-n", "nas"}, files.machine_files()), 2);
  EXPECT_EQ(h.err, "magicpacket-send: the machines file '" + files.system() +
                       "' is not a regular file\n"
                       "magicpacket-send: 'nas' is not a MAC address\n"
                       "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, "
                       "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from the machines files "
                       "(see --list) or /etc/ethers.\n");
}

TEST(MachinesFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  MachineFiles files;
  files.Write(0, "");
  ::unlink(files.user().c_str());
  ASSERT_EQ(::mkfifo(files.user().c_str(), 0600), 0);
  Harness h;
  EXPECT_EQ(h.Run({"-n", "00:1a:2b:3c:4d:5e", "nas"}, files.machine_files()), 2);
  EXPECT_EQ(h.err, "magicpacket-send: the machines file '" + files.user() +
                       "' is not a regular file\n"
                       "magicpacket-send: 'nas' is not a MAC address\n"
                       "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, "
                       "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from the machines files "
                       "(see --list) or /etc/ethers.\n");
}

TEST(MachinesFile, AByteOrderMarkAtItsStartIsSkipped) {
  MachineFiles files;
  files.Write(0, "\xEF\xBB\xBFnas 00:1a:2b:3c:4d:5e 10.1.0.5\n");
  Harness h;
  EXPECT_EQ(h.Run({"-n", "nas"}, files.machine_files()), 0) << h.err;
  EXPECT_EQ(h.out, "would send 102 bytes for 00-1A-2B-3C-4D-5E to 10.1.0.5 port 9\n");
}

// A fault found when a setting is used names the line that set it: the machine's own, or
// the '*' line it took the setting from.
struct WhereSetCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  std::string err;  // USER stands for the user's machines file
};

class WhereSet : public testing::TestWithParam<WhereSetCase> {};

TEST_P(WhereSet, TheFaultNamesTheLineThatSetIt) {
  const WhereSetCase& c = GetParam();
  MachineFiles files;
  files.Write(0, c.file);
  Harness h;
  if (std::string_view(c.file).find("interface=") != std::string_view::npos) {
    // A socket that cannot be bound to an interface that does not exist.
    h.api.script = {{Call::kSocket, {0}}, {Call::kSetSockOpt, {ENODEV}}, {Call::kClose, {0}}};
  }
  EXPECT_EQ(h.Run(c.args, files.machine_files()), 2);
  std::string wanted = "magicpacket-send: " + c.err + "\n";
  wanted.replace(wanted.find("USER"), 4, files.user());
  EXPECT_EQ(h.err, wanted);
  EXPECT_EQ(h.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WhereSet,
    testing::Values(
        WhereSetCase{"ADestinationOfTheDefaults",
                     "* nowhere.lan\nnas 00:1a:2b:3c:4d:5e\n",
                     {"-n", "nas"},
                     "USER:1: no IPv4 or IPv6 address for host 'nowhere.lan'"},
        WhereSetCase{"APortOfTheDefaults",
                     "* 10.9.0.255:bogus\n# nas\nnas 00:1a:2b:3c:4d:5e\n",
                     {"-n", "nas"},
                     "USER:1: 'bogus' is not a port: give a number from 1 to 65535 or a UDP "
                     "service name"},
        WhereSetCase{"AnInterfaceOfTheMachine",
                     "nas 00:1a:2b:3c:4d:5e 10.1.0.5 interface=nosuch0\n",
                     {"-n", "nas"},
                     "USER:1: no network interface named 'nosuch0' (see 'ip link')"},
        WhereSetCase{"AWaitPortOfTheDefaults",
                     "* wait-port=bogus\nnas 00:1a:2b:3c:4d:5e 10.1.0.5\n",
                     {"-n", "--wait=5", "nas"},
                     "USER:1: wait-port: 'bogus' is not a port: give a number from 1 to 65535 or "
                     "a TCP service name"},
        WhereSetCase{"AWaitHostOfTheDefaults",
                     "* wait-host=nowhere.lan\n\nnas 00:1a:2b:3c:4d:5e 10.1.0.5\n",
                     {"-n", "--wait=5", "nas"},
                     "USER:1: wait-host: no IPv4 or IPv6 address for host 'nowhere.lan'"},
        WhereSetCase{"TheUnspecifiedAddressOfTheMachine",
                     "* 10.9.0.255\nnas 00:1a:2b:3c:4d:5e ::\n",
                     {"-n", "nas"},
                     "USER:2: '::' is the unspecified address ::, which names no machine: the "
                     "packet would stay on this machine"}),
    testing_support::CaseName());

TEST(ListMachines, ControlBytesOfAFileAreShownEscaped) {
  MachineFiles files;
  files.Write(0, "nas 00:1a:2b:3c:4d:5e wait-host=x\x1b]0;pwned\x07\n");
  Harness h;
  EXPECT_EQ(h.Run({"--list"}, files.machine_files()), 0) << h.err;
  EXPECT_EQ(h.out,
            "nas 00-1A-2B-3C-4D-5E wait-host=x\\x1B]0;pwned\\x07  # " + files.user() + ":1\n");
}

// Rows that no earlier row caught: what is no machine name, and what no MAC argument.
TEST(MachineName, ABlankOrAStarIsNoName) {
  EXPECT_EQ(cli::MachineNameFault("my nas"),
            "'my nas' cannot name a machine: it holds a blank or a control character");
  EXPECT_EQ(cli::MachineNameFault("nas\x7f"),
            "'nas\x7f' cannot name a machine: it holds a blank or a control character");
  EXPECT_EQ(cli::MachineNameFault("*"), "'*' names the defaults, not a machine");
}

TEST(MachinesFile, TheDefaultsLineIsNoMacArgument) {
  MachineFiles files;
  files.Write(0, "* 10.9.0.255 repeat=2\n");
  Harness h;
  EXPECT_EQ(h.Run({"-n", "*"}, files.machine_files()), 2);
  EXPECT_EQ(
      h.err,
      "magicpacket-send: '*' is not a MAC address\n"
      "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, 001a.2b3c.4d5e "
      "or 001a2b-3c4d5e, or is a name from the machines files (see --list) or /etc/ethers.\n");
  EXPECT_EQ(h.out, "");
}

TEST(ListMachines, AsReadWithWhereEachCameFromAndPasswordsHidden) {
  MachineFiles files;
  files.Write(0, "nas 00:1a:2b:3c:4d:5e [2001:db8::7]:4000 password=1.2.3.4\n");
  files.Write(1, "* 10.9.0.255 repeat=2\nnas 02:00:00:00:00:99\n");
  Harness h;
  EXPECT_EQ(h.Run({"--list"}, files.machine_files()), 0);
  EXPECT_EQ(h.out, "nas 00-1A-2B-3C-4D-5E [2001:db8::7]:4000 password=***  # " + files.user() +
                       ":1\n"
                       "* 10.9.0.255 repeat=2  # " +
                       files.system() +
                       ":1\n"
                       "nas 02-00-00-00-00-99  # " +
                       files.system() + ":2, hidden by " + files.user() + ":1\n");
  EXPECT_EQ(h.Run({"--list", "--json"}, files.machine_files()), 0);
  EXPECT_EQ(h.out,
            "[\n"
            "  {\n"
            "    \"name\": \"nas\",\n"
            "    \"mac\": \"00-1A-2B-3C-4D-5E\",\n"
            "    \"host\": \"2001:db8::7\",\n"
            "    \"port\": \"4000\",\n"
            "    \"password\": \"***\",\n"
            "    \"file\": \"" +
                files.user() +
                "\",\n"
                "    \"line\": 1,\n"
                "    \"hidden_by\": null\n"
                "  },\n"
                "  {\n"
                "    \"name\": \"*\",\n"
                "    \"mac\": null,\n"
                "    \"host\": \"10.9.0.255\",\n"
                "    \"port\": null,\n"
                "    \"repeat\": \"2\",\n"
                "    \"file\": \"" +
                files.system() +
                "\",\n"
                "    \"line\": 1,\n"
                "    \"hidden_by\": null\n"
                "  },\n"
                "  {\n"
                "    \"name\": \"nas\",\n"
                "    \"mac\": \"02-00-00-00-00-99\",\n"
                "    \"host\": null,\n"
                "    \"port\": null,\n"
                "    \"file\": \"" +
                files.system() +
                "\",\n"
                "    \"line\": 2,\n"
                "    \"hidden_by\": \"" +
                files.user() +
                ":1\"\n"
                "  }\n"
                "]\n");
  EXPECT_EQ(h.api.calls, std::vector<std::string>{});
}

network::NeighbourEntry Entry(const char* address, std::uint16_t state,
                              std::optional<packet::MacAddress> mac) {
  return {inet_addr(address), 2, state, mac};
}

const packet::MacAddress kPeer{0x02, 0x00, 0x00, 0x00, 0x00, 0x42};

TEST(Learn, AKnownNeighbourIsAddedToTheUsersFileCreatedPrivate) {
  MachineFiles files;
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16")};
  h.neighbours.listings = {std::vector{Entry("10.1.0.9", NUD_STALE, kPeer)}};
  EXPECT_EQ(h.Run({"--learn", "pc", "10.1.0.9"}, files.machine_files()), 0) << h.err;
  EXPECT_EQ(h.out, "added 'pc 02-00-00-00-00-42 10.1.0.9' to " + files.user() + "\n");
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(files.Read(0), "pc 02-00-00-00-00-42 10.1.0.9\n");
  struct stat status {};
  ASSERT_EQ(::stat(files.user().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(h.pauses, 0);
}

TEST(Learn, WithoutAnEntryOneDatagramGoesToTheDiscardPortThenTheAnswerIsTaken) {
  MachineFiles files;
  files.Write(0, "nas 00:1a:2b:3c:4d:5e");  // no line end
  Harness h;
  h.interfaces.expect_list = true;
  h.interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16")};
  h.api.script = {{Call::kSocket, {0}}, {Call::kSendTo, {0}}, {Call::kClose, {0}}};
  h.neighbours.listings = {std::vector<network::NeighbourEntry>{},
                           std::vector{Entry("10.1.0.9", NUD_INCOMPLETE, std::nullopt)},
                           std::vector{Entry("10.1.0.9", NUD_REACHABLE, kPeer)}};
  h.neighbours.calls = &h.api.calls;
  EXPECT_EQ(h.Run({"--learn", "pc", "10.1.0.9"}, files.machine_files()), 0) << h.err;
  EXPECT_EQ(h.api.calls, (std::vector<std::string>{"neighbours", "socket(AF_INET,SOCK_DGRAM,0)",
                                                   "sendto(3,0,0,10.1.0.9:9)", "close(3)",
                                                   "neighbours", "neighbours"}));
  EXPECT_EQ(files.Read(0), "nas 00:1a:2b:3c:4d:5e\npc 02-00-00-00-00-42 10.1.0.9\n");
}

struct LearnRefusal {
  const char* name;
  std::vector<std::string> args;
  std::vector<network::NeighbourEntry> neighbours;  // every listing
  int status;
  std::string err;
};

class LearnRefusals : public testing::TestWithParam<LearnRefusal> {};

TEST_P(LearnRefusals, SaysWhyAndWritesNothing) {
  const LearnRefusal& c = GetParam();
  MachineFiles files;
  files.Write(1, "nas 00:1a:2b:3c:4d:5e\n");
  Harness h;
  h.interfaces.expect_list = c.status != 2;
  h.interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16")};
  h.neighbours.listings = {c.neighbours};
  // The one probe of a machine that does not answer.
  if (c.status == 1 && c.neighbours.empty() && c.args[2] == "10.1.0.9") {
    h.api.script = {{Call::kSocket, {0}}, {Call::kSendTo, {0}}, {Call::kClose, {0}}};
  }
  EXPECT_EQ(h.Run(c.args, files.machine_files()), c.status);
  EXPECT_EQ(h.out, "");
  std::string err = c.err;
  if (const std::size_t at = err.find("MACHINES"); at != std::string::npos) {
    err.replace(at, 8, files.system());
  }
  EXPECT_EQ(h.err, err);
  struct stat status {};
  EXPECT_NE(::stat(files.user().c_str(), &status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LearnRefusals,
    testing::Values(
        LearnRefusal{"ANameAlreadyTaken",
                     {"--learn", "nas", "10.1.0.9"},
                     {},
                     2,
                     "magicpacket-send: --learn: 'nas' is already named at "
                     "MACHINES:1\n"},
        LearnRefusal{"ANameThatIsAMac",
                     {"--learn", "001a2b3c4d5e", "10.1.0.9"},
                     {},
                     2,
                     "magicpacket-send: --learn: '001a2b3c4d5e' reads as a MAC address, not a "
                     "name\n"},
        LearnRefusal{"ANameWithANewline",
                     {"--learn", "pc\nevil 02:00:00:00:00:01", "10.1.0.9"},
                     {},
                     2,
                     "magicpacket-send: --learn: 'pc\\nevil 02:00:00:00:00:01' cannot name a "
                     "machine: it holds a blank or a control character\n"},
        LearnRefusal{"AHostOffTheLink",
                     {"--learn", "pc", "172.16.0.9"},
                     {},
                     1,
                     "magicpacket-send: --learn: 172.16.0.9 is not a machine on a network of "
                     "this machine's interfaces: only a neighbour's MAC address can be learnt\n"},
        LearnRefusal{"AFailedEntry",
                     {"--learn", "pc", "10.1.0.9"},
                     {{Entry("10.1.0.9", NUD_FAILED, std::nullopt)}},
                     1,
                     "magicpacket-send: --learn: 10.1.0.9 did not answer ARP within 3 seconds: "
                     "is it awake, and on this network?\n"},
        LearnRefusal{"NoAnswerWithinThreeSeconds",
                     {"--learn", "pc", "10.1.0.9"},
                     {},
                     1,
                     "magicpacket-send: --learn: 10.1.0.9 did not answer ARP within 3 seconds: "
                     "is it awake, and on this network?\n"}),
    testing_support::CaseName());

}  // namespace
