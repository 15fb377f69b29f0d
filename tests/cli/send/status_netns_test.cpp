// magicpacket-send --status as a real process inside network namespaces that this test
// makes: a home namespace where the sender runs and a peer namespace that plays the
// machines, joined by one veth pair:
//   veth0 10.9.0.1/24, 2001:db8:9::1/64 <-> veth1 10.9.0.2/24, 2001:db8:9::2/64
// 10.9.0.2 answers; 10.9.0.3 and 10.9.0.4 are on the link but no machine holds them, nor
// 10.9.0.5, whose frames go to veth1 (a permanent neighbour entry) where an impostor answers
// for it from 10.9.0.2. The
// machines file is the test's own, in a folder given as HOME and XDG_CONFIG_HOME, and
// /etc/magicpacket is hidden, so the machine's own files are never read. Needs root; with
// MAGICPACKET_REQUIRE_NETNS=1 a namespace that cannot be made fails the run, elsewhere the
// tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "netns_support.h"
#include "temp_folder.h"

namespace {

using testing_support::ChildProcess;

const std::string kSend = MAGICPACKET_SEND_BINARY;

std::string config_home;  // the test's HOME and XDG_CONFIG_HOME
int peer_ns = -1;         // the peer namespace, held open for the whole run

bool WriteFile(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::string MakeNamespaces() {
  // Name look-ups must stay inside the namespace.
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;
  // The system's machines file, where there is one, is not this test's.
  if (std::filesystem::exists("/etc/magicpacket") &&
      ::mount("none", "/etc/magicpacket", "tmpfs", 0, nullptr) != 0) {
    return "cannot hide /etc/magicpacket";
  }
  const int home_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make the peer namespace";
  // Held open for the whole run (the peer lives as long as it does), named to ip by its path.
  peer_ns = ::open("/proc/self/ns/net", O_RDONLY);
  if (home_ns < 0 || peer_ns < 0 || ::setns(home_ns, CLONE_NEWNET) != 0) {
    return "cannot switch namespaces";
  }
  const std::string peer = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(peer_ns);
  const std::string setup =
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add veth0 type veth peer name veth1 netns " +
      peer +
      ";"
      " ip addr add 10.9.0.1/24 brd + dev veth0; ip -6 addr add 2001:db8:9::1/64 nodad dev veth0;"
      " ip link set veth0 up;"
      " ip neigh add 10.9.0.5 lladdr 02:00:00:00:09:99 dev veth0 nud permanent;"
      " nsenter --net=" +
      peer +
      " sh -c 'set -e; ip link set lo up;"
      " ip link set veth1 address 02:00:00:00:09:99;"
      " ip addr add 10.9.0.2/24 brd + dev veth1; ip -6 addr add 2001:db8:9::2/64 nodad dev veth1;"
      " ip link set veth1 up'";
  if (std::system(setup.c_str()) != 0)
    return "ip could not build the veth pair (is iproute2 installed?)";

  static const testing_support::TempFolder folder("magicpacket-status-netns");
  config_home = folder.path();
  std::filesystem::create_directories(config_home + "/magicpacket");
  std::ofstream(config_home + "/magicpacket/machines")
      << "awake 02:00:00:00:09:02 10.9.0.2\n"
         "asleep 02:00:00:00:09:03 10.9.0.255 wait-host=10.9.0.3\n"
         "hall 02:00:00:00:09:04 10.9.0.255\n"
         "awake6 02:00:00:00:09:06 2001:db8:9::2\n";
  // Readable by the user that the unprivileged runs take.
  ::chmod(config_home.c_str(), 0755);
  return {};
}

// Runs magicpacket-send with `args` and the test's machines file; as user 65534 without
// capabilities when `unprivileged`.
ChildProcess Status(const std::vector<std::string>& args, bool unprivileged = false) {
  std::vector<std::string> argv{"env", "HOME=" + config_home, "XDG_CONFIG_HOME=" + config_home};
  if (unprivileged) {
    argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "--inh-caps=-all", "--bounding-set=-all"});
  }
  argv.push_back(kSend);
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(argv);
}

// The output with each round trip ("0.05 ms") written as "T ms".
std::string WithoutTimes(const std::string& out) {
  return std::regex_replace(out, std::regex("[0-9]+\\.[0-9]{2} ms"), "T ms");
}

TEST(Status, AMachineThatAnswersIsUpAndOneThatDoesNotIsDownWithinTheTimeout) {
  ChildProcess send = Status({"--status", "awake", "asleep", "hall"});
  EXPECT_EQ(send.Wait(), 4) << send.Err();
  EXPECT_EQ(WithoutTimes(send.Out()),
            "awake   up       10.9.0.2  icmp  T ms\n"
            "asleep  down     10.9.0.3  icmp  no answer\n"
            "hall    unknown  -         -     10.9.0.255 is a broadcast address: nothing sent\n");
  EXPECT_EQ(send.Err(), "");
}

TEST(Status, AsJsonOneObjectALine) {
  ChildProcess send = Status({"--status", "--json", "--timeout=0.5", "awake", "asleep"});
  EXPECT_EQ(send.Wait(), 4) << send.Err();
  std::istringstream lines(send.Out());
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 2u) << send.Out();
  EXPECT_EQ(objects[0]["name"], "awake");
  EXPECT_EQ(objects[0]["mac"], "02-00-00-00-09-02");
  EXPECT_EQ(objects[0]["host"], "10.9.0.2");
  EXPECT_EQ(objects[0]["state"], "up");
  EXPECT_EQ(objects[0]["by"], "icmp");
  EXPECT_TRUE(objects[0]["ms"].is_number()) << objects[0];
  EXPECT_EQ(objects[1].dump(),
            R"({"by":"icmp","host":"10.9.0.3","mac":"02-00-00-00-09-03","ms":null,)"
            R"("name":"asleep","state":"down"})");
}

TEST(Status, EveryMachineUpIsZeroAndIPv6IsProbedByICMPv6) {
  ChildProcess send = Status({"--status", "awake", "awake6", "10.9.0.2"});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(WithoutTimes(send.Out()),
            "awake     up  10.9.0.2       icmp  T ms\n"
            "awake6    up  2001:db8:9::2  icmp  T ms\n"
            "10.9.0.2  up  10.9.0.2       icmp  T ms\n");
}

TEST(Status, WithoutICMPTheConnectAsksAndARefusalIsUp) {
  // A new namespace lets no group have unprivileged ICMP sockets, and this run has no
  // CAP_NET_RAW: nothing listens at 10.9.0.2 port 22, so its kernel refuses the connect.
  ChildProcess send = Status({"--status", "awake", "asleep"}, true);
  EXPECT_EQ(send.Wait(), 4) << send.Err();
  EXPECT_EQ(WithoutTimes(send.Out()),
            "awake   up    10.9.0.2  tcp  T ms\n"
            "asleep  down  10.9.0.3  tcp  no answer\n");
}

TEST(Status, WhereTheSystemAllowsItAnUnprivilegedRunUsesICMP) {
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
  ChildProcess send = Status({"--status", "awake", "asleep"}, true);
  const int status = send.Wait();
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0"));
  EXPECT_EQ(status, 4) << send.Err();
  EXPECT_EQ(WithoutTimes(send.Out()),
            "awake   up    10.9.0.2  icmp  T ms\n"
            "asleep  down  10.9.0.3  icmp  no answer\n");
}

std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  if (size % 2 == 1) sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// While it lives, answers in the peer namespace for 10.9.0.5, which no machine holds, from
// the peer's own address 10.9.0.2: an echo reply to each echo request, and an ICMP port
// unreachable to each TCP SYN, as another machine or a router might.
class Impostor {
 public:
  Impostor() : thread_([this] { Run(); }) {
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Impostor() {
    stop_ = true;
    thread_.join();
  }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;

 private:
  void Run() {
    // Only this thread moves into the peer namespace. Frames are read without their link
    // header: the IP packet alone.
    const bool moved = ::setns(peer_ns, CLONE_NEWNET) == 0;
    const int frames = moved ? ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)) : -1;
    const int icmp = moved ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1;
    const timeval tick{0, 50000};
    ::setsockopt(frames, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    if (frames < 0 || icmp < 0) ADD_FAILURE() << "the impostor has no sockets";
    ready_ = true;
    std::array<std::uint8_t, 2048> frame{};
    while (!stop_ && frames >= 0 && icmp >= 0) {
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t size = ::recvfrom(frames, frame.data(), frame.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
      Answer(icmp, frame.data(), static_cast<std::size_t>(size));
    }
    if (frames >= 0) ::close(frames);
    if (icmp >= 0) ::close(icmp);
  }

  static void Answer(int icmp, const std::uint8_t* ip, std::size_t size) {
    const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    in_addr target{};
    ::inet_pton(AF_INET, "10.9.0.5", &target);
    if (header < 20 || size < header + 8 || std::memcmp(ip + 16, &target, 4) != 0) return;
    std::vector<std::uint8_t> message;
    if (ip[9] == IPPROTO_ICMP && ip[header] == 8) {
      message.assign(ip + header, ip + size);
      message[0] = 0;  // the echo request's reply
    } else if (ip[9] == IPPROTO_TCP) {
      message = {3, 3, 0, 0, 0, 0, 0, 0};  // port unreachable, with what it is about
      message.insert(message.end(), ip, ip + header + 8);
    } else {
      return;
    }
    message[2] = message[3] = 0;
    const std::uint16_t sum = Checksum(message.data(), message.size());
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum & 0xFF);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, ip + 12, 4);
    static_cast<void>(::sendto(icmp, message.data(), message.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to));
  }

  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Status, AnEchoReplyThatAnotherHostSendsLeavesAnAbsentMachineDown) {
  const Impostor impostor;
  // An unprivileged ICMP socket is handed every reply that carries its identifier.
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
  ChildProcess send = Status({"--status", "10.9.0.5"}, true);
  const int status = send.Wait();
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0"));
  EXPECT_EQ(status, 4) << send.Err();
  EXPECT_EQ(send.Out(), "10.9.0.5  down  10.9.0.5  icmp  no answer\n");
}

TEST(Status, ARefusalThatAnotherHostSendsLeavesAnAbsentMachineDownAndSaysWho) {
  const Impostor impostor;
  ChildProcess send = Status({"--status", "10.9.0.5"}, true);
  EXPECT_EQ(send.Wait(), 4) << send.Err();
  EXPECT_EQ(send.Out(),
            "10.9.0.5  down  10.9.0.5  tcp  Connection refused by 10.9.0.2, not by the machine\n");
}

TEST(Wait, ARefusalThatAnotherHostSendsIsNoAnswer) {
  const Impostor impostor;
  ChildProcess send = Status({"--host", "10.9.0.5", "--wait=1", "02:00:00:00:09:05"});
  EXPECT_EQ(send.Wait(), 4) << send.Err();
  EXPECT_EQ(send.Err(),
            "magicpacket-send: no answer from 10.9.0.5 port 22 within 1.0 s (last: Connection "
            "refused)\n");
}

TEST(Status, ANameThatIsNoMachineAndNoHostIsTwo) {
  ChildProcess send = Status({"--status", "awake", "nosuch"});
  EXPECT_EQ(send.Wait(), 2);
  EXPECT_EQ(send.Out(), "");
  EXPECT_EQ(send.Err(), "magicpacket-send: --status: no IPv4 or IPv6 address for host 'nosuch'\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespaces();
  if (!why.empty()) return testing_support::NoNamespace("status", why);
  return RUN_ALL_TESTS();
}
