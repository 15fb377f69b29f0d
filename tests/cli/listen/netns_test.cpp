// magicpacket-listen --ethernet in a network namespace that this process makes for itself,
// with a veth pair veth0 (hardware address 02:00:00:00:00:0a) and veth1: the test, or
// magicpacket-send --ethernet, writes Ethernet frames out of veth0 and the monitor takes
// them on veth1, without touching any real network. IPv4 and IPv6 datagrams come from a
// second namespace, joined to the first by a veth pair of its own. Needs root; with
// MAGICPACKET_REQUIRE_NETNS=1 a namespace that cannot be made fails the run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "netns_support.h"
#include "udp_listener.h"
#include "udp_sender.h"

namespace {

using testing_support::ChildProcess;

const std::string kListen = MAGICPACKET_LISTEN_BINARY;
const std::string kSend = MAGICPACKET_SEND_BINARY;

// Waits until `device` is up and passes frames: the kernel takes a link into use a moment
// after it is set up, and drops what is sent before. False when that never comes.
bool WaitForLinkUp(const char* device) {
  const std::string command = std::string("PATH=$PATH:/usr/sbin:/sbin ip -o link show dev ") +
                              device + " | grep -q 'state UP'";
  for (int i = 0; i < 100; ++i) {
    if (std::system(command.c_str()) == 0) return true;
    ::usleep(50000);
  }
  return false;
}

// Builds the veth pair in fresh network and mount namespaces; returns why not.
std::string MakeNamespace() {
  // Name look-ups must stay inside the namespace.
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;
  const int rc = std::system(
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add veth0 type veth peer name veth1;"
      " ip link set veth0 address 02:00:00:00:00:0a;"
      " ip link set veth0 up; ip link set veth1 up;"
      // Until the kernel has marked both ends up (and given them their queues), it drops
      // the frames written to them; that happens a moment later, on a loaded machine a
      // long moment.
      " for try in $(seq 100); do"
      "   ip link show veth0 | grep -q 'state UP' && ip link show veth1 | grep -q 'state UP' &&"
      "   exit 0; sleep 0.05;"
      " done; exit 3");
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 3) return "the veth pair did not come up within 5 s";
  if (rc != 0) return "ip could not build the veth pair (is iproute2 installed?)";
  if (!WaitForLinkUp("veth0") || !WaitForLinkUp("veth1")) return "the veth pair did not come up";
  return {};
}

// The magic packet for 00-1A-2B-3C-4D-5E, with `tail` after it.
std::string MagicPacket(const std::string& tail = "") {
  std::string bytes(6, '\xFF');
  for (int copy = 0; copy < 16; ++copy) bytes += std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6);
  return bytes + tail;
}

// Writes whole Ethernet frames out of one interface.
class FrameWriter {
 public:
  explicit FrameWriter(const char* device)
      : fd_(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)),
        index_(static_cast<int>(::if_nametoindex(device))) {
    if (fd_ < 0 || index_ == 0) throw std::runtime_error("packet socket");
  }
  ~FrameWriter() { ::close(fd_); }

  // A broadcast frame from 02-00-00-00-00-01 of `ether_type` carrying `payload`.
  void Write(std::uint16_t ether_type, const std::string& payload) {
    std::string frame(6, '\xFF');
    frame += std::string("\x02\x00\x00\x00\x00\x01", 6);
    frame += static_cast<char>(ether_type >> 8);
    frame += static_cast<char>(ether_type & 0xFF);
    frame += payload;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index_;
    to.sll_halen = 6;
    std::fill(to.sll_addr, to.sll_addr + 6, 0xFF);
    if (::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(frame.size())) {
      throw std::runtime_error("sendto");
    }
  }

 private:
  int fd_;
  int index_;
};

// The time stamp that starts each line of the monitor.
const char* const kTimeStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

std::uint16_t FreePort() { return testing_support::UdpListener("127.0.0.1").Port(); }

std::vector<std::string> ListenArgs(std::vector<std::string> more) {
  std::vector<std::string> argv = {kListen, "--bind=127.0.0.1",
                                   "--port=" + std::to_string(FreePort())};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

TEST(EthernetListen, WakeOnLanFramesAreReportedWithTheSourceMac) {
  ChildProcess listen(ListenArgs({"--ethernet=veth1", "--count=2", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("and for Wake-on-LAN frames on veth1\n")) << listen.Err();
  FrameWriter writer("veth0");
  writer.Write(0x0800, MagicPacket());  // an IPv4 frame: none of the monitor's business
  writer.Write(0x0842, MagicPacket());
  writer.Write(0x0842, "abc" + MagicPacket());
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  const std::string time = kTimeStamp;
  const std::regex lines(time +
                         " from 02-00-00-00-00-01 on veth1, 102 bytes: magic packet for "
                         "00-1A-2B-3C-4D-5E\n" +
                         time +
                         " from 02-00-00-00-00-01 on veth1, 105 bytes: magic packet for "
                         "00-1A-2B-3C-4D-5E at offset 3\n");
  EXPECT_TRUE(std::regex_match(listen.Out(), lines)) << listen.Out();
}

TEST(EthernetListen, JsonNamesTheInterfaceAndNoPort) {
  ChildProcess listen(ListenArgs({"--ethernet=veth1", "--json", "--count=1", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("and for Wake-on-LAN frames on veth1\n")) << listen.Err();
  FrameWriter("veth0").Write(0x0842, MagicPacket());
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  const nlohmann::json line = nlohmann::json::parse(listen.Out());
  EXPECT_EQ(line["source"], "02-00-00-00-00-01");
  EXPECT_TRUE(line["source_port"].is_null());
  EXPECT_TRUE(line["port"].is_null());
  EXPECT_EQ(line["interface"], "veth1");
  EXPECT_EQ(line["mac"], "00-1A-2B-3C-4D-5E");
}

// What magicpacket-send --ethernet sends out of veth0, and the one line the monitor
// prints for it on veth1.
struct SenderCase {
  const char* name;
  std::vector<std::string> send_options;
  std::string sent;    // the sender's log line
  std::string report;  // the monitor's line after its time stamp
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class SenderFramesTest : public testing::TestWithParam<SenderCase> {};

TEST_P(SenderFramesTest, ReportedWithVeth0sAddressTheMacAndThePassword) {
  const SenderCase& c = GetParam();
  ChildProcess listen(ListenArgs({"--ethernet=veth1", "--count=1", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("and for Wake-on-LAN frames on veth1\n")) << listen.Err();
  std::vector<std::string> send_argv = {kSend, "--ethernet=veth0"};
  send_argv.insert(send_argv.end(), c.send_options.begin(), c.send_options.end());
  send_argv.push_back("00:1a:2b:3c:4d:5e");
  ChildProcess send(send_argv);
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), c.sent);
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  const std::string out = listen.Out();
  const std::size_t space = out.find(' ');
  ASSERT_NE(space, std::string::npos) << out;
  EXPECT_TRUE(std::regex_match(out.substr(0, space), std::regex(kTimeStamp))) << out;
  EXPECT_EQ(out.substr(space + 1), c.report + "\n");
}

const SenderCase kSenderCases[] = {
    {"NoPassword",
     {},
     "Ethernet frame via veth0 = 102\n",
     "from 02-00-00-00-00-0A on veth1, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E"},
    {"SixBytePassword",
     {"--password=a1:b2:c3:d4:e5:f6"},
     "Ethernet frame via veth0 = 108\n",
     "from 02-00-00-00-00-0A on veth1, 108 bytes: magic packet for 00-1A-2B-3C-4D-5E with "
     "SecureOn password A1-B2-C3-D4-E5-F6"},
    {"FourBytePassword",
     {"--password=192.168.1.7"},
     "Ethernet frame via veth0 = 106\n",
     "from 02-00-00-00-00-0A on veth1, 106 bytes: magic packet for 00-1A-2B-3C-4D-5E with "
     "SecureOn password 192.168.1.7"},
};

INSTANTIATE_TEST_SUITE_P(EthernetListen, SenderFramesTest, testing::ValuesIn(kSenderCases),
                         testing_support::CaseName());

// The monitor's lines without their time stamps; a line whose stamp is missing is kept
// whole, and fails the comparison.
std::vector<std::string> LinesAfterTheTime(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::size_t space = line.find(' ');
    const bool stamped = space != std::string::npos &&
                         std::regex_match(line.substr(0, space), std::regex(kTimeStamp));
    lines.push_back(stamped ? line.substr(space + 1) : line);
  }
  if (start != out.size()) lines.push_back("unfinished line: " + out.substr(start));
  return lines;
}

// Two bytes in network order: a VLAN tag's control field (priority and id) or an EtherType.
std::string Field(std::uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

const std::string kWakeOnLan = "\x08\x42";
const std::string kIpv4 = "\x08\x00";
// The frame that closes each try; the monitor is ended once it shows it.
const std::string kLastFrame = "last frame";
const std::string kLastLine =
    "from 02-00-00-00-00-01 on veth1, 10 bytes: not a magic packet: wrong length 10 (a magic "
    "packet has 102 bytes, or 106 or 108 with a password)";

// A frame written out of veth0 with `ether_type`, `payload` after it, and what the monitor
// on veth1 shows of it.
struct TaggedCase {
  const char* name;
  std::uint16_t ether_type;
  std::string payload;
  std::string line;  // after the time stamp
  nlohmann::json vlans;
};

using testing_support::PrintTo;

class TaggedFramesTest : public testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedFramesTest, ShownWithTheirVlansAndNothingElseShown) {
  const TaggedCase& c = GetParam();
  ChildProcess text(ListenArgs({"--ethernet=veth1", "--timeout=20"}));
  ChildProcess json(ListenArgs({"--ethernet=veth1", "--json", "--timeout=20"}));
  ASSERT_TRUE(text.WaitForError("and for Wake-on-LAN frames on veth1\n")) << text.Err();
  ASSERT_TRUE(json.WaitForError("and for Wake-on-LAN frames on veth1\n")) << json.Err();
  FrameWriter writer("veth0");
  // Magic packets in IPv4 frames, tagged once and twice: none of the monitor's business.
  writer.Write(0x8100, Field(10) + kIpv4 + MagicPacket());
  writer.Write(0x88A8, Field(100) + Field(0x8100) + Field(10) + kIpv4 + MagicPacket());
  writer.Write(c.ether_type, c.payload);
  writer.Write(0x0842, kLastFrame);
  ASSERT_TRUE(text.WaitForOutput(kLastLine)) << text.Out();
  ASSERT_TRUE(json.WaitForOutput("\"length\":10,")) << json.Out();
  text.Signal(SIGINT);
  json.Signal(SIGINT);
  EXPECT_EQ(text.Wait(), 130) << text.Err();
  EXPECT_EQ(json.Wait(), 130) << json.Err();
  EXPECT_EQ(LinesAfterTheTime(text.Out()), (std::vector<std::string>{c.line, kLastLine}));
  std::istringstream lines(json.Out());
  std::string first;
  std::getline(lines, first);
  const nlohmann::json line = nlohmann::json::parse(first);
  EXPECT_EQ(line["vlans"], c.vlans) << first;
  EXPECT_EQ(line["interface"], "veth1") << first;
}

const TaggedCase kTaggedCases[] = {
    {"Untagged", 0x0842, MagicPacket(),
     "from 02-00-00-00-00-01 on veth1, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     nlohmann::json()},
    {"CustomerTag", 0x8100, Field(10) + kWakeOnLan + MagicPacket(),
     "from 02-00-00-00-00-01 on veth1 VLAN 10, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     nlohmann::json::array({10})},
    {"PriorityBitsAreNoPartOfTheId", 0x8100, Field(0xB000 | 4094) + kWakeOnLan + MagicPacket(),
     "from 02-00-00-00-00-01 on veth1 VLAN 4094, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     nlohmann::json::array({4094})},
    {"ServiceTagAroundCustomerTag", 0x88A8,
     Field(0x2000 | 100) + Field(0x8100) + Field(0xE000 | 10) + kWakeOnLan + MagicPacket(),
     "from 02-00-00-00-00-01 on veth1 VLAN 100.10, 102 bytes: magic packet for "
     "00-1A-2B-3C-4D-5E",
     nlohmann::json::array({100, 10})},
    {"TwoCustomerTags", 0x8100,
     Field(200) + Field(0x8100) + Field(20) + kWakeOnLan + MagicPacket("\xC0\xA8\x01\x01"),
     "from 02-00-00-00-00-01 on veth1 VLAN 200.20, 106 bytes: magic packet for "
     "00-1A-2B-3C-4D-5E with SecureOn password 192.168.1.1",
     nlohmann::json::array({200, 20})},
    {"TwoServiceTags", 0x88A8, Field(300) + Field(0x88A8) + Field(30) + kWakeOnLan + MagicPacket(),
     "from 02-00-00-00-00-01 on veth1 VLAN 300.30, 102 bytes: magic packet for "
     "00-1A-2B-3C-4D-5E",
     nlohmann::json::array({300, 30})},
    // Only a network adapter pads a short frame; a virtual interface delivers it as sent.
    {"ShortPayloadArrivesAsSent", 0x0842, std::string(25, 'x'),
     "from 02-00-00-00-00-01 on veth1, 25 bytes: not a magic packet: wrong length 25 (a magic "
     "packet has 102 bytes, or 106 or 108 with a password)",
     nlohmann::json()},
};

INSTANTIATE_TEST_SUITE_P(EthernetListen, TaggedFramesTest, testing::ValuesIn(kTaggedCases),
                         testing_support::CaseName());

// Frames that this machine writes out of an interface, and which of them the monitor on
// that interface shows.
struct OwnFrameCase {
  const char* name;
  std::string interface;  // the monitor's, and the one the frame goes out of
  std::vector<std::string> lines;
};

class OwnFramesTest : public testing::TestWithParam<OwnFrameCase> {};

TEST_P(OwnFramesTest, ShownOnlyWhereTheyAlsoArrive) {
  const OwnFrameCase& c = GetParam();
  ChildProcess listen(ListenArgs({"--ethernet=" + c.interface, "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("and for Wake-on-LAN frames on " + c.interface + "\n"))
      << listen.Err();
  FrameWriter(c.interface.c_str()).Write(0x0842, "sent here");
  // Closes the try: loopback takes its own frames back, veth1 takes veth0's.
  FrameWriter(c.interface == "lo" ? "lo" : "veth0").Write(0x0842, kLastFrame);
  ASSERT_TRUE(listen.WaitForOutput(", 10 bytes:")) << listen.Out();
  listen.Signal(SIGINT);
  EXPECT_EQ(listen.Wait(), 130) << listen.Err();
  EXPECT_EQ(LinesAfterTheTime(listen.Out()), c.lines);
}

const OwnFrameCase kOwnFrameCases[] = {
    {"SentOutOfTheWatchedInterfaceIsNotShown", "veth1", {kLastLine}},
    {"LoopbackShowsWhatItTakesBackOnce",
     "lo",
     {"from 02-00-00-00-00-01 on lo, 9 bytes: not a magic packet: wrong length 9 (a magic "
      "packet has 102 bytes, or 106 or 108 with a password)",
      "from 02-00-00-00-00-01 on lo, 10 bytes: not a magic packet: wrong length 10 (a magic "
      "packet has 102 bytes, or 106 or 108 with a password)"}},
};

INSTANTIATE_TEST_SUITE_P(EthernetListen, OwnFramesTest, testing::ValuesIn(kOwnFrameCases),
                         testing_support::CaseName());

using testing_support::SendDatagram;

void SetLink(const char* device, const char* state) {
  const std::string command =
      std::string("PATH=$PATH:/usr/sbin:/sbin ip link set ") + device + " " + state;
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
}

// The interface goes down while the monitor listens, or is down when it starts: it says
// so, keeps its UDP port, and takes frames again once the interface is back up.
struct LinkCase {
  const char* name;
  bool down_at_start;
};

class EthernetLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(EthernetLinkTest, ADownInterfaceIsSaidAndFramesComeAgainOnceItIsUp) {
  const LinkCase& c = GetParam();
  if (c.down_at_start) SetLink("veth1", "down");
  const std::uint16_t port = FreePort();
  ChildProcess listen({kListen, "--bind=127.0.0.1", "--port=" + std::to_string(port),
                       "--ethernet=veth1", "--count=2", "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("and for Wake-on-LAN frames on veth1\n")) << listen.Err();
  if (!c.down_at_start) SetLink("veth1", "down");
  const bool said = listen.WaitForError(
      "magicpacket-listen: network interface veth1 is down: its frames are taken again once "
      "it is up\n");
  SetLink("veth1", "up");
  ASSERT_TRUE(said) << listen.Err();
  SendDatagram(port, MagicPacket());
  ASSERT_TRUE(listen.WaitForOutput(" to port " + std::to_string(port) + ", 102 bytes"))
      << listen.Out() << listen.Err();
  ASSERT_TRUE(WaitForLinkUp("veth1"));
  FrameWriter("veth0").Write(0x0842, MagicPacket());
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  EXPECT_NE(listen.Out().find(" from 02-00-00-00-00-01 on veth1, 102 bytes: magic packet"),
            std::string::npos)
      << listen.Out();
}

const LinkCase kLinkCases[] = {
    {"GoesDownWhileListening", false},
    {"DownAtTheStart", true},
};

INSTANTIATE_TEST_SUITE_P(EthernetListen, EthernetLinkTest, testing::ValuesIn(kLinkCases),
                         testing_support::CaseName());

struct RefusalCase {
  const char* name;
  std::vector<std::string> prefix;  // what the monitor is started under
  std::string interface;
  std::string error;
};

class EthernetRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(EthernetRefusalTest, ExitsTwoWithOneLine) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> argv = c.prefix;
  const auto listen_args = ListenArgs({"--ethernet=" + c.interface, "--timeout=5"});
  argv.insert(argv.end(), listen_args.begin(), listen_args.end());
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err(), "magicpacket-listen: " + c.error + "\n");
  EXPECT_EQ(listen.Out(), "");
}

const RefusalCase kRefusalCases[] = {
    {"WithoutCapNetRaw",
     {"setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"},
     "veth1",
     "cannot listen for Ethernet frames on veth1: raw frames need the CAP_NET_RAW capability; "
     "run the program as root, or give it that capability"},
    {"NoSuchInterface",
     {},
     "nosuch0",
     "cannot listen for Ethernet frames on nosuch0: there is no such network interface"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, EthernetRefusalTest, testing::ValuesIn(kRefusalCases),
                         testing_support::CaseName());

// A second network namespace, held by a child process, joined to this one by the veth
// pair veth2 (here: fe80::2 and 192.0.2.2) and veth3 (there: fe80::3 and 192.0.2.3). It
// lasts as long as this process: the holder ends when this process closes its pipe.
class PeerNamespace {
 public:
  PeerNamespace() {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    holder_ = ::fork();
    if (holder_ < 0) throw std::runtime_error("fork");
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char ok = 'n';
    const bool read = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!read || ok != 'y') throw std::runtime_error("the second namespace could not be made");
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    peer_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (own_ < 0 || peer_ < 0) throw std::runtime_error("cannot open the namespaces");
    Run("ip link add veth2 address 02:00:00:00:00:02 type veth peer name veth3 netns " +
        std::to_string(holder_) +
        "; ip addr add fe80::2/64 dev veth2 nodad; ip addr add 192.0.2.2/24 dev veth2;"
        " ip link set veth2 up");
    Inside([] {
      // Known neighbours: a datagram waiting for its neighbour to answer (the first of
      // each family) could arrive after one sent behind it.
      Run("ip link set lo up; ip addr add fe80::3/64 dev veth3 nodad;"
          " ip addr add 192.0.2.3/24 dev veth3; ip link set veth3 up;"
          " ip neigh add fe80::2 lladdr 02:00:00:00:00:02 dev veth3 nud permanent;"
          " ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev veth3 nud permanent");
      if (!WaitForLinkUp("veth3")) throw std::runtime_error("veth3 did not come up");
    });
    if (!WaitForLinkUp("veth2")) throw std::runtime_error("veth2 did not come up");
  }
  ~PeerNamespace() {
    ::close(hold_);
    ::waitpid(holder_, nullptr, 0);
    ::close(own_);
    ::close(peer_);
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // Runs `action` in the second namespace: the sockets it makes stay there.
  template <typename Action>
  void Inside(Action action) {
    if (::setns(peer_, CLONE_NEWNET) != 0) throw std::runtime_error("setns to the second one");
    try {
      action();
    } catch (...) {
      ::setns(own_, CLONE_NEWNET);
      throw;
    }
    if (::setns(own_, CLONE_NEWNET) != 0) throw std::runtime_error("setns back");
  }

 private:
  static void Run(const std::string& commands) {
    const std::string command = "set -e; PATH=$PATH:/usr/sbin:/sbin; " + commands;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + commands);
  }

  pid_t holder_ = -1;
  int hold_ = -1;
  int own_ = -1;
  int peer_ = -1;
};

// The second namespace, made once for every test that needs it; nullptr and the reason
// when it cannot be.
PeerNamespace* Peer(std::string& why) {
  static std::string failure;
  static const std::unique_ptr<PeerNamespace> peer = []() -> std::unique_ptr<PeerNamespace> {
    try {
      return std::make_unique<PeerNamespace>();
    } catch (const std::exception& e) {
      failure = e.what();
      return nullptr;
    }
  }();
  why = failure;
  return peer.get();
}

// Datagrams from the second namespace, sent in turn to the monitor's link-local address
// and to its IPv4 address, and the lines (after the time) that a monitor started with
// `args` prints for them in text and their sources in JSON.
struct FamilyCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> sent;  // "ipv6", "ipv4", in the order sent
  // "{port}": the monitor's port; "{ipv6}", "{ipv4}": the ports the datagrams came from.
  std::vector<std::string> lines;
  std::vector<std::string> sources;
};

class FamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTest, EachSenderIsNamedInItsFamilysText) {
  const FamilyCase& c = GetParam();
  if (::access("/proc/sys/net/ipv6", F_OK) != 0) {
    GTEST_SKIP() << "this kernel has no IPv6 (/proc/sys/net/ipv6 is missing)";
  }
  std::string why;
  PeerNamespace* peer = Peer(why);
  ASSERT_NE(peer, nullptr) << "no second network namespace: " << why;
  const std::uint16_t text_port = FreePort();
  const std::uint16_t json_port = FreePort();
  const std::string count = "--count=" + std::to_string(c.lines.size());
  std::vector<std::string> text_argv = {kListen, "--port=" + std::to_string(text_port), count,
                                        "--timeout=20"};
  text_argv.insert(text_argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> json_argv = {kListen, "--port=" + std::to_string(json_port), count,
                                        "--timeout=20", "--json"};
  json_argv.insert(json_argv.end(), c.args.begin(), c.args.end());
  ChildProcess text(text_argv);
  ChildProcess json(json_argv);
  ASSERT_TRUE(text.WaitForError("listening on")) << text.Err();
  ASSERT_TRUE(json.WaitForError("listening on")) << json.Err();
  std::uint16_t from[2] = {};
  peer->Inside([&] {
    testing_support::UdpSender ipv6("fe80::3%veth3");
    testing_support::UdpSender ipv4("192.0.2.3");
    from[0] = ipv6.Port();
    from[1] = ipv4.Port();
    for (const std::uint16_t port : {text_port, json_port}) {
      for (const std::string& family : c.sent) {
        if (family == "ipv6") {
          ipv6.SendTo("fe80::2%veth3", port, MagicPacket());
        } else {
          ipv4.SendTo("192.0.2.2", port, MagicPacket());
        }
      }
    }
  });
  EXPECT_EQ(text.Wait(), 0) << text.Err();
  EXPECT_EQ(json.Wait(), 0) << json.Err();
  std::vector<std::string> lines;
  for (std::string line : c.lines) {
    for (const auto& [mark, value] : {std::pair<std::string, std::uint16_t>{"{port}", text_port},
                                      {"{ipv6}", from[0]},
                                      {"{ipv4}", from[1]}}) {
      if (const std::size_t at = line.find(mark); at != std::string::npos) {
        line.replace(at, mark.size(), std::to_string(value));
      }
    }
    lines.push_back(line);
  }
  EXPECT_EQ(LinesAfterTheTime(text.Out()), lines);
  std::istringstream json_lines(json.Out());
  std::vector<std::string> sources;
  for (std::string line; std::getline(json_lines, line);) {
    const nlohmann::json fields = nlohmann::json::parse(line);
    sources.push_back(fields["source"]);
    EXPECT_EQ(fields["port"], json_port) << line;
  }
  EXPECT_EQ(sources, c.sources) << json.Out();
}

const std::string kMagicTail = ", 102 bytes: magic packet for 00-1A-2B-3C-4D-5E";
const std::string kFromIpv6 = "from [fe80::3%veth2]:{ipv6} to port {port}" + kMagicTail;
const std::string kFromIpv4 = "from 192.0.2.3:{ipv4} to port {port}" + kMagicTail;

const FamilyCase kFamilyCases[] = {
    {"EveryAddressTakesBoth",
     {},
     {"ipv6", "ipv4"},
     {kFromIpv6, kFromIpv4},
     {"fe80::3%veth2", "192.0.2.3"}},
    // The datagram of the other family goes first: shown, it would take the count.
    {"Ipv6OnlyLeavesIpv4Out", {"-6"}, {"ipv4", "ipv6"}, {kFromIpv6}, {"fe80::3%veth2"}},
    {"Ipv4OnlyLeavesIpv6Out", {"--ipv4"}, {"ipv6", "ipv4"}, {kFromIpv4}, {"192.0.2.3"}},
    {"LinkLocalAddressTakesItsOwn",
     {"--bind=fe80::2%veth2"},
     {"ipv4", "ipv6"},
     {kFromIpv6},
     {"fe80::3%veth2"}},
    {"Ipv4AddressTakesItsOwn", {"--bind=192.0.2.2"}, {"ipv6", "ipv4"}, {kFromIpv4}, {"192.0.2.3"}},
};

INSTANTIATE_TEST_SUITE_P(Ipv6Listen, FamilyTest, testing::ValuesIn(kFamilyCases),
                         testing_support::CaseName());

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespace();
  if (!why.empty()) return testing_support::NoNamespace("Ethernet", why);
  return RUN_ALL_TESTS();
}
