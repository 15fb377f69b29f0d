// magicpacket-send's interface choice, raw frames and wait, as a real process inside
// network namespaces that this test makes: a home namespace where the sender runs and a
// peer namespace that plays the other machines, joined by three veth pairs:
//   veth0 10.1.0.1/16 <-> veth1 10.1.0.2/16
//   veth2 10.2.0.1/16 <-> veth3 10.2.0.2/16
//   veth4 10.3.0.1/16 <-> veth5 (no address: a machine asleep, until a test wakes it)
// and, for --all-interfaces, links whose addresses have no directed broadcast or share one:
//   veth6  10.5.0.1/24 (no broadcast set)   <-> veth7
//   veth8  10.5.0.3/24 (the same network)   <-> veth9
//          10.5.1.1/24 labelled veth8:x
//   veth10 10.6.0.0/31                      <-> veth11
//   veth12 10.7.0.1/32                      <-> veth13
//   veth14 10.8.0.1 peer 10.8.0.2           <-> veth15
//   veth16 (down)                           <-> veth17
// The home namespace has no default route, so the limited broadcast leaves only by an
// interface it is bound to. Needs root; with MAGICPACKET_REQUIRE_NETNS=1 a namespace that
// cannot be made fails the run, elsewhere the tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "netns_support.h"
#include "packet/mac_notation.h"
#include "packet/magic_packet.h"
#include "temp_folder.h"

namespace {

using testing_support::ChildProcess;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const std::string kSend = MAGICPACKET_SEND_BINARY;
const char* const kMac = "00-1a-2b-3c-4d-5e";
const char* const kSleeperMac = "02:00:00:00:00:05";  // veth5's address

int home_ns = -1;
int peer_ns = -1;

bool Enter(int ns) { return ::setns(ns, CLONE_NEWNET) == 0; }

// Runs a shell command in the peer namespace.
bool InPeer(const std::string& command) {
  if (!Enter(peer_ns)) return false;
  const int rc = std::system(("PATH=$PATH:/usr/sbin:/sbin; " + command).c_str());
  return Enter(home_ns) && rc == 0;
}

bool WriteFile(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::string MakeNamespaces() {
  // Name look-ups must stay inside the namespace.
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;

  home_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make the peer namespace";
  peer_ns = ::open("/proc/self/ns/net", O_RDONLY);  // inherited by ip, which names it by path
  if (home_ns < 0 || peer_ns < 0 || !Enter(home_ns)) return "cannot switch namespaces";

  const std::string peer = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(peer_ns);
  const std::string home_setup =
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add veth0 type veth peer name veth1 netns " +
      peer +
      ";"
      " ip link add veth2 type veth peer name veth3 netns " +
      peer +
      ";"
      " ip link add veth4 type veth peer name veth5 netns " +
      peer +
      ";"
      " ip addr add 10.1.0.1/16 brd + dev veth0; ip addr add 10.2.0.1/16 brd + dev veth2;"
      " ip addr add 10.3.0.1/16 brd + dev veth4;"
      " ip link set veth0 up; ip link set veth2 up; ip link set veth4 up;"
      " for n in 6 8 10 12 14 16; do"
      "   ip link add veth$n type veth peer name veth$((n + 1)) netns " +
      peer +
      ";"
      " done;"
      " ip addr add 10.5.0.1/24 dev veth6; ip addr add 10.5.0.3/24 brd + dev veth8;"
      " ip addr add 10.5.1.1/24 brd + label veth8:x dev veth8;"
      " ip addr add 10.6.0.0/31 dev veth10; ip addr add 10.7.0.1/32 dev veth12;"
      " ip addr add 10.8.0.1 peer 10.8.0.2 dev veth14;"
      " for n in 6 8 10 12 14; do ip link set veth$n up; done";
  if (std::system(home_setup.c_str()) != 0) {
    return "ip could not build the veth pairs (is iproute2 installed?)";
  }
  if (!InPeer("set -e; ip link set lo up; ip link set veth5 address " + std::string(kSleeperMac) +
              "; ip addr add 10.1.0.2/16 brd + dev veth1; ip addr add 10.2.0.2/16 brd + dev veth3;"
              " ip link set veth1 up; ip link set veth3 up; ip link set veth5 up;"
              " for n in 7 9 11 13 15 17; do ip link set veth$n up; done")) {
    return "ip could not set up the peer namespace";
  }
  // The sleeping machine answers no ARP; its address is known, as a switch would know it.
  if (std::system("PATH=$PATH:/usr/sbin:/sbin; set -e;"
                  " ip neigh add 10.3.0.2 lladdr 02:00:00:00:00:05 dev veth4 nud permanent;"
                  " ip neigh add 10.3.0.9 lladdr 02:00:00:00:00:05 dev veth4 nud permanent") != 0) {
    return "ip could not add the neighbour entries";
  }
  for (const char* path :
       {"/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/default/rp_filter"}) {
    if (!WriteFile(path, "0")) return std::string("cannot write ") + path;
  }
  return {};
}

// What one peer interface received at the link layer.
struct Frame {
  std::uint16_t ether_type = 0;
  Bytes destination;
  Bytes source;
  Bytes payload;  // after the Ethernet header
};

// A packet socket on one interface of the peer namespace that keeps every frame that
// arrives there (none that leave it).
class PeerTap {
 public:
  explicit PeerTap(const char* device) {
    if (!Enter(peer_ns)) throw std::runtime_error("setns");
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(device));
    const bool ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    Enter(home_ns);
    if (!ok) throw std::runtime_error(std::string("packet socket on ") + device);
  }
  ~PeerTap() { ::close(fd_); }

  // Every frame that arrives within `quiet_ms` of the last one.
  std::vector<Frame> Collect(int quiet_ms = 300) {
    std::vector<Frame> frames;
    pollfd p{fd_, POLLIN, 0};
    std::uint8_t data[2048];
    while (::poll(&p, 1, quiet_ms) == 1) {
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
      Frame frame;
      frame.destination.assign(data, data + 6);
      frame.source.assign(data + 6, data + 12);
      frame.ether_type = static_cast<std::uint16_t>(data[12] << 8 | data[13]);
      frame.payload.assign(data + 14, data + n);
      frames.push_back(frame);
    }
    return frames;
  }

 private:
  int fd_ = -1;
};

// The UDP datagrams to `port` among `frames`, as (destination address, payload).
std::vector<std::pair<std::string, Bytes>> UdpTo(const std::vector<Frame>& frames,
                                                 std::uint16_t port) {
  std::vector<std::pair<std::string, Bytes>> found;
  for (const Frame& f : frames) {
    if (f.ether_type != ETH_P_IP || f.payload.size() < sizeof(iphdr)) continue;
    iphdr ip;
    std::memcpy(&ip, f.payload.data(), sizeof ip);
    const std::size_t header = ip.ihl * 4u;
    if (ip.protocol != IPPROTO_UDP || f.payload.size() < header + sizeof(udphdr)) continue;
    udphdr udp;
    std::memcpy(&udp, f.payload.data() + header, sizeof udp);
    if (ntohs(udp.dest) != port) continue;
    char to[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip.daddr, to, sizeof to);
    found.emplace_back(
        to, Bytes(f.payload.begin() + static_cast<std::ptrdiff_t>(header + 8), f.payload.end()));
  }
  return found;
}

Bytes Magic(std::size_t password_size = 0) {
  packet::MagicPacketBuffer buffer;
  packet::SecureOnPassword password{{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, password_size};
  const std::size_t size =
      packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, password, buffer);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// The hardware address of an interface of the home namespace.
Bytes HardwareAddress(const char* device) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
  const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  ::close(fd);
  if (!ok) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
  return Bytes(bytes, bytes + 6);
}

const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";
const char* const kBroadcastSent =
    "##### Error #####\nsetsockopt = 0\n##### Connect #####\nSendTo = 102\n"
    "##### Disconnect #####\n";

// Has the machine at `address` (home namespace's view) answer ARP, as a machine that is up
// does once anyone sends to it, and waits until the kernel holds a usable entry for it.
bool Answered(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = inet_addr(address.c_str());
  ::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  const std::string check = "PATH=$PATH:/usr/sbin:/sbin; ip neigh show " + address +
                            " | grep -q -E 'REACHABLE|STALE|DELAY'";
  for (int i = 0; i < 100; ++i) {
    if (std::system(check.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(AllInterfaces, EachLinkGetsItsNetworksDirectedBroadcastAndNoOneElseGetsAnything) {
  std::map<std::string, std::unique_ptr<PeerTap>> taps;
  for (const char* peer : {"veth1", "veth3", "veth5", "veth7", "veth9", "veth11", "veth13",
                           "veth15", "veth17", "lo"}) {
    taps[peer] = std::make_unique<PeerTap>(peer);
  }
  ChildProcess send({kSend, "--all-interfaces", "--port=40009", kMac});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), "===== veth0 10.1.255.255 =====\n" + std::string(kBroadcastSent) +
                            "===== veth2 10.2.255.255 =====\n" + kBroadcastSent +
                            "===== veth4 10.3.255.255 =====\n" + kBroadcastSent +
                            "===== veth6 10.5.0.255 =====\n" + kBroadcastSent +
                            "===== veth8 10.5.0.255 =====\n" + kBroadcastSent +
                            "===== veth8 10.5.1.255 =====\n" + kBroadcastSent);
  EXPECT_EQ(send.Err(),
            "magicpacket-send: --all-interfaces: skipping veth10 (10.6.0.0/31): a /31 link has "
            "no broadcast address\n"
            "magicpacket-send: --all-interfaces: skipping veth12 (10.7.0.1/32): a /32 address has "
            "no network to broadcast to\n"
            "magicpacket-send: --all-interfaces: skipping veth14 (10.8.0.1/32 peer 10.8.0.2): a "
            "point-to-point link has no broadcast address\n");
  using Datagrams = std::vector<std::pair<std::string, Bytes>>;
  const std::map<std::string, Datagrams> expected = {
      {"veth1", {{"10.1.255.255", Magic()}}},
      {"veth3", {{"10.2.255.255", Magic()}}},
      {"veth5", {{"10.3.255.255", Magic()}}},
      {"veth7", {{"10.5.0.255", Magic()}}},
      {"veth9", {{"10.5.0.255", Magic()}, {"10.5.1.255", Magic()}}}};
  for (const auto& [peer, tap] : taps) {
    const auto found = expected.find(peer);
    EXPECT_EQ(UdpTo(tap->Collect(), 40009), found == expected.end() ? Datagrams{} : found->second)
        << "on " << peer;
  }
}

TEST(Interface, LimitedBroadcastLeavesByTheNamedInterfaceOnly) {
  PeerTap veth1("veth1"), veth3("veth3"), veth5("veth5");
  ChildProcess send({kSend, "-I", "veth2", "--port=40010", "--password=a1:b2:c3:d4:e5:f6", kMac});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(),
            "##### Error #####\nsetsockopt = 0\n##### Connect #####\nSendTo = 108\n"
            "##### Disconnect #####\n");
  using Datagrams = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(UdpTo(veth3.Collect(), 40010), (Datagrams{{"255.255.255.255", Magic(6)}}));
  EXPECT_TRUE(UdpTo(veth1.Collect(), 40010).empty());
  EXPECT_TRUE(UdpTo(veth5.Collect(), 40010).empty());
}

TEST(Interface, WithoutItTheLimitedBroadcastHasNoRouteHere) {
  // The control for the test above: this namespace has no default route.
  ChildProcess send({kSend, "--port=40011", kMac});
  EXPECT_EQ(send.Wait(), 1);
  EXPECT_NE(send.Out().find("SendTo = -1"), std::string::npos) << send.Out();
}

TEST(Interface, ALinkThatIsDownIsSaidOnceAndNothingIsSent) {
  PeerTap veth17("veth17");
  ChildProcess send({kSend, "-I", "veth16", "--port=40012", kMac});
  EXPECT_EQ(send.Wait(), 1);
  EXPECT_EQ(send.Err(),
            "magicpacket-send: interface 'veth16' is down: nothing can leave by it (ip link set "
            "veth16 up)\n");
  EXPECT_EQ(send.Out(), "");
  EXPECT_TRUE(UdpTo(veth17.Collect(), 40012).empty());
}

TEST(Interface, UnknownInterfaceIsTwoAndOneLine) {
  ChildProcess send({kSend, "--interface=nosuch0", "--host=10.1.0.2", kMac});
  EXPECT_EQ(send.Wait(), 2);
  EXPECT_EQ(send.Err(), "magicpacket-send: no network interface named 'nosuch0' (see 'ip link')\n");
  EXPECT_EQ(send.Out(), "");
}

TEST(Ethernet, PeerSeesEtherType0842WithTheExactPayload) {
  PeerTap veth1("veth1"), veth3("veth3");
  ChildProcess send({kSend, "--ethernet=veth0", "--repeat=2", "--interval=0", kMac});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), "Ethernet frame via veth0 = 102\nEthernet frame via veth0 = 102\n");
  std::vector<Frame> wol;
  for (const Frame& f : veth1.Collect()) {
    if (f.ether_type == 0x0842) wol.push_back(f);
  }
  ASSERT_EQ(wol.size(), 2u);
  for (const Frame& f : wol) {
    EXPECT_EQ(f.destination, Bytes(6, 0xFF));
    EXPECT_EQ(f.source, HardwareAddress("veth0"));
    EXPECT_EQ(f.payload, Magic());
  }
  for (const Frame& f : veth3.Collect()) EXPECT_NE(f.ether_type, 0x0842);
}

TEST(Ethernet, TheLoopbackIsNoEthernetInterface) {
  ChildProcess send({kSend, "--ethernet=lo", kMac});
  EXPECT_EQ(send.Wait(), 2);
  EXPECT_EQ(send.Err(), "magicpacket-send: 'lo' is not an Ethernet interface\n");
  EXPECT_EQ(send.Out(), "");
}

TEST(Ethernet, WithoutCapNetRawIsTwoAndSaysSo) {
  PeerTap veth1("veth1");
  ChildProcess send({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     "--inh-caps=-all", "--bounding-set=-all", kSend, "--ethernet=veth0", kMac});
  EXPECT_EQ(send.Wait(), 2);
  EXPECT_EQ(send.Err(),
            "magicpacket-send: raw Ethernet frames need the CAP_NET_RAW capability: run as root, "
            "or give the program the capability (setcap cap_net_raw+ep)\n");
  EXPECT_EQ(send.Out(), "");
  for (const Frame& f : veth1.Collect()) EXPECT_NE(f.ether_type, 0x0842);
}

// A folder of the test's own, removed at the end.
using Folder = testing_support::TempFolder;

// Runs magicpacket-send with `args` in a mount namespace of its own where an overlay on
// /etc (its upper layer on a tmpfs in `folder`) holds /etc/magicpacket/machines with
// `machines` in mode `mode` and an /etc/ethers that names "printer"; as user 65534 with
// `folder`/config as its XDG_CONFIG_HOME when `as_user`, else as root.
ChildProcess RunWithSystemMachines(const Folder& folder, const std::string& machines,
                                   const char* mode, bool as_user,
                                   const std::vector<std::string>& args) {
  const std::string config = folder.path() + "/config";
  std::filesystem::create_directories(config + "/magicpacket");
  std::ofstream(config + "/magicpacket/machines") << "nas 00:1a:2b:3c:4d:5e 127.0.0.1\n";
  for (const std::string& path :
       {config, config + "/magicpacket", config + "/magicpacket/machines"}) {
    if (::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << path;
  }
  ::chmod(folder.path().c_str(), 0755);
  const std::string script =
      "set -e; d=$1; shift; mkdir \"$d/layers\"; mount -t tmpfs none \"$d/layers\"; "
      "mkdir \"$d/layers/upper\" \"$d/layers/work\"; "
      "mount -t overlay overlay -o "
      "\"lowerdir=/etc,upperdir=$d/layers/upper,workdir=$d/layers/work\" "
      "/etc; mkdir -p /etc/magicpacket; printf '%s' \"$MACHINES\" >/etc/magicpacket/machines; "
      "chmod \"$MODE\" /etc/magicpacket/machines; "
      "printf '02:00:00:00:00:07 printer\\n' >/etc/ethers; chmod 644 /etc/ethers; "
      "if [ \"$AS_USER\" = 1 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups "
      "env XDG_CONFIG_HOME=\"$d/config\" \"$@\"; fi; exec env XDG_CONFIG_HOME=\"$d/config\" \"$@\"";
  std::vector<std::string> argv{"env",
                                "MACHINES=" + machines,
                                std::string("MODE=") + mode,
                                std::string("AS_USER=") + (as_user ? "1" : "0"),
                                "unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                script,
                                "sh",
                                folder.path(),
                                kSend};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(argv);
}

TEST(SystemMachinesFile, OneThatTheUserMayNotReadIsLeftOutWithOneWarning) {
  const Folder folder;
  ChildProcess send = RunWithSystemMachines(folder, "office 02:00:00:00:00:08 127.0.0.1\n", "600",
                                            true, {"-n", "nas", "printer"});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(),
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 102 bytes for 02-00-00-00-00-07 to 255.255.255.255 port 9\n");
  EXPECT_EQ(send.Err(),
            "magicpacket-send: cannot read the machines file '/etc/magicpacket/machines' "
            "(Permission denied): its machines are left out\n");
}

TEST(SystemMachinesFile, APasswordIsWarnedOfOnlyWhenEveryUserCanReadIt) {
  for (const char* mode : {"640", "644"}) {
    const Folder folder;
    ChildProcess send =
        RunWithSystemMachines(folder, "office 02:00:00:00:00:08 127.0.0.1 password=1.2.3.4\n", mode,
                              false, {"-n", "office"});
    EXPECT_EQ(send.Wait(), 0) << send.Err();
    EXPECT_EQ(send.Out(), "would send 106 bytes for 02-00-00-00-00-08 to 127.0.0.1 port 9\n");
    EXPECT_EQ(send.Err(), std::string(mode) == "640"
                              ? ""
                              : "magicpacket-send: the machines file '/etc/magicpacket/machines' "
                                "holds a SecureOn password but every user can read it (chgrp "
                                "GROUP '/etc/magicpacket/machines' and chmod 640 "
                                "'/etc/magicpacket/machines': only root and GROUP can then read "
                                "it)\n")
        << mode;
  }
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Wait, AMachineThatWakesAfterOneSecondIsFoundWithinOneAndAHalf) {
  const auto start = Clock::now();
  ChildProcess send({kSend, "--host=10.3.0.2", "--wait=10", "--wait-port=2222", kMac});
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  // The machine wakes: it gets its address and starts listening.
  ASSERT_TRUE(InPeer("ip addr add 10.3.0.2/16 brd + dev veth5"));
  ASSERT_TRUE(Enter(peer_ns));
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(2222);
  at.sin_addr.s_addr = inet_addr("10.3.0.2");
  const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                         ::listen(listener, 4) == 0;
  ASSERT_TRUE(Enter(home_ns));
  const int status = send.Wait();
  const double elapsed = SecondsSince(start);
  ::close(listener);
  InPeer("ip addr del 10.3.0.2/16 brd + dev veth5");
  ASSERT_TRUE(listening);
  EXPECT_EQ(status, 0) << send.Err();
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 1.5);
}

TEST(Wait, ARefusedConnectCountsAsAnAnswer) {
  // Nothing listens at 10.1.0.2 port 2223: its kernel answers with a reset at once.
  ASSERT_TRUE(Answered("10.1.0.2"));
  const auto start = Clock::now();
  ChildProcess send({kSend, "--host=10.1.0.2", "--wait=5", "--wait-port=2223", kMac});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "");
}

TEST(Wait, APollThatFailsStopsTheWaitWithItsReason) {
  const auto start = Clock::now();
  ChildProcess send({"env", "LD_PRELOAD=" FAILING_CALLS_SHIM, "MAGICPACKET_FAIL=poll",
                     "ASAN_OPTIONS=verify_asan_link_order=0", kSend, "--host=10.3.0.9", "--wait=3",
                     kMac});
  EXPECT_EQ(send.Wait(), 1);
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(),
            "magicpacket-send: the wait for 10.3.0.9 port 22 stopped: poll: Cannot allocate "
            "memory\n");
}

TEST(Wait, OnATerminalASignalEndsTheWaitLineFirst) {
  int terminal = -1;
  int program_side = -1;
  ASSERT_EQ(::openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(program_side, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(kSend.c_str(), kSend.c_str(), "--host=10.3.0.9", "--wait=20", kMac, nullptr);
    ::_exit(127);
  }
  ::close(program_side);
  std::string seen;
  const auto read_some = [&](int wait_ms) {
    pollfd p{terminal, POLLIN, 0};
    char chunk[256];
    while (::poll(&p, 1, wait_ms) == 1) {
      const ssize_t n = ::read(terminal, chunk, sizeof chunk);
      if (n <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(n));
      if (seen.find("waiting for") != std::string::npos) break;
    }
  };
  read_some(3000);
  ASSERT_NE(seen.find("waiting for 10.3.0.9 port 22: 0 s"), std::string::npos) << seen;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  read_some(200);
  ::close(terminal);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), '\n') << seen;
}

TEST(Wait, AMachineThatDropsEverythingTimesOutWithFour) {
  const auto start = Clock::now();
  ChildProcess send({kSend, "--host=10.3.0.9", "--wait=1", kMac});
  EXPECT_EQ(send.Wait(), 4);
  const double elapsed = SecondsSince(start);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "magicpacket-send: no answer from 10.3.0.9 port 22 within 1.0 s\n");
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 5.0);
}

TEST(Records, EachRecordPipedInArrivesWhereItSays) {
  ASSERT_TRUE(Answered("10.1.0.2"));
  ASSERT_TRUE(Answered("10.2.0.2"));
  PeerTap first("veth1");
  PeerTap second("veth3");
  ChildProcess send({"sh", "-c",
                     "printf '%s\\r\\n' '# wakeonlan, wol and our own' "
                     "'00:1a:2b:3c:4d:5e 10.1.0.2 4001' "
                     "'001a2b3c4d5e 10.2.0.2:4002 a1:b2:c3:d4:e5:f6  # with a password' "
                     "'00-1a-2b-3c-4d-5e 10.1.255.255' | " +
                         kSend + " --port=4003 -f -"});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Err(), "");
  const std::vector<Frame> on_first = first.Collect();
  const std::vector<Frame> on_second = second.Collect();
  using Arrivals = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(UdpTo(on_first, 4001), (Arrivals{{"10.1.0.2", Magic()}}));
  EXPECT_EQ(UdpTo(on_first, 4003), (Arrivals{{"10.1.255.255", Magic()}}));
  EXPECT_EQ(UdpTo(on_second, 4002), (Arrivals{{"10.2.0.2", Magic(6)}}));
  EXPECT_EQ(UdpTo(on_second, 4001), Arrivals{});
  EXPECT_EQ(UdpTo(on_second, 4003), Arrivals{});
}

TEST(Records, ABadRecordSendsNothingAtAll) {
  ASSERT_TRUE(Answered("10.1.0.2"));
  PeerTap tap("veth1");
  ChildProcess send({"sh", "-c",
                     "printf '00:1a:2b:3c:4d:5e 10.1.0.2\\n00:1a:2b:3c:4d 10.1.0.2\\n' | " + kSend +
                         " -f - 00:1a:2b:3c:4d:5e"});
  EXPECT_EQ(send.Wait(), 2);
  EXPECT_EQ(send.Out(), "");
  EXPECT_EQ(send.Err(),
            "magicpacket-send: standard input:2: '00:1a:2b:3c:4d' is not a MAC address\n");
  EXPECT_TRUE(tap.Collect().empty());
}

std::string NoNeighbourLine(const std::string& address,
                            const char* state = "has no neighbour entry") {
  return "magicpacket-send: " + address + " is on the network of veth0 but " + state +
         ": a machine asleep cannot answer ARP, so the packet will probably not leave this "
         "machine; send to the network's broadcast address 10.1.255.255 or use --ethernet=veth0\n";
}

TEST(NeighbourWarning, SaidBeforeASendToAnOnLinkAddressWithoutAUsableEntry) {
  ChildProcess send({kSend, "--host=10.1.0.77", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), NoNeighbourLine("10.1.0.77"));
  // The kernel now asks for it, and nobody answers.
  ChildProcess again({kSend, "--dry-run", "--host=10.1.0.77", kMac});
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(again.Out(), "would send 102 bytes for 00-1A-2B-3C-4D-5E to 10.1.0.77 port 9\n");
  EXPECT_EQ(again.Err(), NoNeighbourLine("10.1.0.77", "has a neighbour entry in state INCOMPLETE"));
}

TEST(NeighbourWarning, NotSaidForAMachineThatAnsweredABroadcastOrAPermanentEntry) {
  ASSERT_TRUE(Answered("10.2.0.2"));
  for (const char* host : {"--host=10.2.0.2", "--host=10.1.255.255", "--host=10.3.0.2"}) {
    ChildProcess send({kSend, host, kMac});
    EXPECT_EQ(send.Wait(), 0) << host;
    EXPECT_EQ(send.Err(), "") << host;
  }
}

// Runs a shell command here and gives its standard output.
std::string HomeOutput(const std::string& command) {
  ChildProcess shell({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin; " + command});
  return shell.Wait() == 0 ? shell.Out() : "";
}

const char* const kCannotLeave =
    ": a machine asleep cannot answer ARP, so the packet will probably not leave this "
    "machine; ";

TEST(NeighbourWarning, NotSaidWhereAMoreSpecificRouteGoesThroughAGateway) {
  ASSERT_EQ(std::system("PATH=$PATH:/usr/sbin:/sbin; ip route add 10.1.7.0/24 via 10.2.0.2"), 0);
  ChildProcess send({kSend, "--dry-run", "--host=10.1.7.9", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Err(), "");
  // The network's own route, beside it, still warns.
  ChildProcess beside({kSend, "--dry-run", "--host=10.1.8.9", kMac});
  EXPECT_EQ(beside.Wait(), 0);
  EXPECT_EQ(beside.Err(), NoNeighbourLine("10.1.8.9"));
  ASSERT_EQ(std::system("PATH=$PATH:/usr/sbin:/sbin; ip route del 10.1.7.0/24"), 0);
}

TEST(NeighbourWarning, SaidForThePeerOfAPointToPointAddressWithoutAnEntry) {
  ChildProcess send({kSend, "--dry-run", "--host=10.8.0.2", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Err(), std::string("magicpacket-send: 10.8.0.2 is the peer of veth14 but has no "
                                    "neighbour entry") +
                            kCannotLeave + "use --ethernet=veth14\n");
}

TEST(NeighbourWarning, SaidWhenTheOnlyUsableEntryIsOnAnotherLinkThanTheRoutes) {
  // veth6 and veth8 share 10.5.0.0/24: the kernel's route takes one of them.
  std::string route = HomeOutput("ip route get 10.5.0.9 | grep -o 'dev [a-z0-9]*' | cut -c5-");
  ASSERT_FALSE(route.empty());
  route.pop_back();
  const std::string other = route == "veth6" ? "veth8" : "veth6";
  ASSERT_EQ(std::system(("PATH=$PATH:/usr/sbin:/sbin; ip neigh add 10.5.0.9 lladdr "
                         "02:00:00:00:00:09 dev " +
                         other + " nud permanent")
                            .c_str()),
            0);
  ChildProcess send({kSend, "--dry-run", "--host=10.5.0.9", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Err(), "magicpacket-send: 10.5.0.9 is on the network of " + route +
                            " but has no neighbour entry on " + route + " (its entry on " + other +
                            " is no use to a packet that leaves by " + route + ")" + kCannotLeave +
                            "send to the network's broadcast address 10.5.0.255 or use "
                            "--ethernet=" +
                            route + "\n");
  ASSERT_EQ(std::system(("PATH=$PATH:/usr/sbin:/sbin; ip neigh del 10.5.0.9 dev " + other).c_str()),
            0);
}

TEST(NeighbourWarning, SaidForTheLinkThatDashIBindsTheSendTo) {
  // veth6 and veth8 share 10.5.0.0/24: whichever the table picks, -I takes the other.
  std::string route = HomeOutput("ip route get 10.5.0.19 | grep -o 'dev [a-z0-9]*' | cut -c5-");
  ASSERT_FALSE(route.empty());
  route.pop_back();
  const std::string other = route == "veth6" ? "veth8" : "veth6";
  ChildProcess send({kSend, "--dry-run", "-I", other, "--host=10.5.0.19", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Err(), "magicpacket-send: 10.5.0.19 is on the network of " + other +
                            " but has no neighbour entry" + kCannotLeave +
                            "send to the network's broadcast address 10.5.0.255 or use "
                            "--ethernet=" +
                            other + "\n");
}

TEST(NeighbourWarning, AnUnreadableNeighbourTableSaysNothingAndTheSendGoesOut) {
  ChildProcess send({"env", "LD_PRELOAD=" FAILING_CALLS_SHIM, "MAGICPACKET_FAIL=socket_netlink",
                     "ASAN_OPTIONS=verify_asan_link_order=0", kSend, "--host=10.1.0.78", kMac});
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "");
}

TEST(Learn, RecordsThePeersMacAfterOneProbeAndRefusesTheNameTwice) {
  // The kernel knows nothing of the peer yet: --learn has to ask.
  ASSERT_EQ(std::system("PATH=$PATH:/usr/sbin:/sbin; ip neigh flush dev veth2"), 0);
  const testing_support::TempFolder folder("magicpacket-learn");
  const std::string& config = folder.path();
  ASSERT_TRUE(InPeer("ip -o link show veth3 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2 > " +
                     config + "/mac"));
  std::string mac;
  std::ifstream(config + "/mac") >> mac;
  for (char& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(c));
  const std::string file = config + "/magicpacket/machines";

  ChildProcess learn({"env", "XDG_CONFIG_HOME=" + config, kSend, "--learn", "peer", "10.2.0.2"});
  EXPECT_EQ(learn.Wait(), 0) << learn.Err();
  EXPECT_EQ(learn.Out(), "added 'peer " + mac + " 10.2.0.2' to " + file + "\n");
  EXPECT_EQ(learn.Err(), "");
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), "peer " + mac + " 10.2.0.2\n");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  ChildProcess again({"env", "XDG_CONFIG_HOME=" + config, kSend, "--learn", "peer", "10.2.0.2"});
  EXPECT_EQ(again.Wait(), 2);
  EXPECT_EQ(again.Err(), "magicpacket-send: --learn: 'peer' is already named at " + file + ":1\n");
  // And the name now wakes the machine where it is.
  PeerTap tap("veth3");
  ChildProcess wake({"env", "XDG_CONFIG_HOME=" + config, kSend, "peer"});
  EXPECT_EQ(wake.Wait(), 0) << wake.Err();
  packet::MagicPacketBuffer buffer;
  const auto peer_mac = packet::ParseMacNotation(mac);
  ASSERT_TRUE(peer_mac);
  const std::size_t size = packet::BuildMagicPacket(*peer_mac, {}, buffer);
  using Arrivals = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(UdpTo(tap.Collect(), 9),
            (Arrivals{{"10.2.0.2", Bytes(buffer.begin(),
                                         buffer.begin() + static_cast<std::ptrdiff_t>(size))}}));
}

TEST(Learn, AMachineThatDoesNotAnswerIsOneAndNothingIsWritten) {
  const testing_support::TempFolder folder("magicpacket-learn");
  const std::string& config = folder.path();
  ChildProcess learn({"env", "XDG_CONFIG_HOME=" + config, kSend, "--learn", "ghost", "10.1.0.66"});
  EXPECT_EQ(learn.Wait(), 1);
  EXPECT_EQ(learn.Err(),
            "magicpacket-send: --learn: 10.1.0.66 did not answer ARP within 3 seconds: is it "
            "awake, and on this network?\n");
  struct stat status {};
  EXPECT_NE(::stat((config + "/magicpacket/machines").c_str(), &status), 0);
}

// A folder of the test's own for a machines file, removed at the end.
class ConfigFolder {
 public:
  ConfigFolder() = default;
  ~ConfigFolder() {
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;
  // A tmpfs of `bytes` over the folder, in this test's own mount namespace.
  bool MountTmpfs(std::size_t bytes) {
    mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", 0,
                       ("size=" + std::to_string(bytes)).c_str()) == 0;
    return mounted_;
  }
  [[nodiscard]] const std::string& path() const { return folder_.path(); }
  [[nodiscard]] std::string file() const { return folder_ / "magicpacket/machines"; }
  [[nodiscard]] std::string Read() const {
    std::stringstream text;
    text << std::ifstream(file()).rdbuf();
    return text.str();
  }

 private:
  testing_support::TempFolder folder_{"magicpacket-learn"};
  bool mounted_ = false;
};

std::string PeerMac(const char* device) {
  const ConfigFolder scratch;
  if (!InPeer(std::string("ip -o link show ") + device +
              " | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2 > " + scratch.path() + "/mac")) {
    return "";
  }
  std::string mac;
  std::ifstream(scratch.path() + "/mac") >> mac;
  for (char& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(c));
  return mac;
}

TEST(Learn, TwoAtOnceAddTheNameOnceAndTheSecondIsRefused) {
  // Neither knows the peer yet: both look, ask and wait, so that their checks overlap.
  ASSERT_EQ(std::system("PATH=$PATH:/usr/sbin:/sbin; ip neigh flush dev veth2"), 0);
  const ConfigFolder config;
  const std::string mac = PeerMac("veth3");
  ASSERT_FALSE(mac.empty());
  const std::vector<std::string> args = {
      "env", "XDG_CONFIG_HOME=" + config.path(), kSend, "--learn", "racer", "10.2.0.2"};
  ChildProcess first(args);
  ChildProcess second(args);
  const int first_status = first.Wait();
  const int second_status = second.Wait();
  const std::string added = "added 'racer " + mac + " 10.2.0.2' to " + config.file() + "\n";
  const std::string refused =
      "magicpacket-send: --learn: 'racer' is already named at " + config.file() + ":1\n";
  EXPECT_EQ(std::min(first_status, second_status), 0);
  EXPECT_EQ(std::max(first_status, second_status), 2);
  EXPECT_EQ(first.Out() + second.Out(), added);
  EXPECT_EQ(first.Err() + second.Err(), refused);
  EXPECT_EQ(config.Read(), "racer " + mac + " 10.2.0.2\n");
}

TEST(Learn, OnAFullDiskTheFileIsCutBackToItsOldLength) {
  ASSERT_TRUE(Answered("10.2.0.2"));
  ConfigFolder config;
  ASSERT_TRUE(config.MountTmpfs(64 * 1024));
  ASSERT_EQ(::mkdir((config.path() + "/magicpacket").c_str(), 0700), 0);
  // Six bytes short of a page: the line's first bytes fit in it, then the disk is full.
  std::string before = "nas 00:1a:2b:3c:4d:5e\n";
  while (before.size() < 4090 - 11) before += "# padding\n";
  before += std::string(4090 - before.size() - 1, '#') + "\n";
  ASSERT_EQ(before.size(), 4090u);
  { std::ofstream(config.file()) << before; }
  const std::string filler = config.path() + "/filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  ChildProcess learn(
      {"env", "XDG_CONFIG_HOME=" + config.path(), kSend, "--learn", "full", "10.2.0.2"});
  EXPECT_EQ(learn.Wait(), 1);
  EXPECT_EQ(learn.Out(), "");
  EXPECT_EQ(learn.Err(), "magicpacket-send: --learn: cannot write '" + config.file() +
                             "': No space left on device: the file is left as it was\n");
  EXPECT_EQ(config.Read(), before);
  // And the file still reads: a name in it wakes its machine.
  ChildProcess list({"env", "XDG_CONFIG_HOME=" + config.path(), kSend, "--list"});
  EXPECT_EQ(list.Wait(), 0) << list.Err();
}

TEST(Learn, ADanglingLinkInTheFilesPlaceMakesNothing) {
  ASSERT_TRUE(Answered("10.2.0.2"));
  const ConfigFolder config;
  ASSERT_EQ(::mkdir((config.path() + "/magicpacket").c_str(), 0700), 0);
  const std::string target = config.path() + "/chosen-by-someone";
  ASSERT_EQ(::symlink(target.c_str(), config.file().c_str()), 0);
  ChildProcess learn(
      {"env", "XDG_CONFIG_HOME=" + config.path(), kSend, "--learn", "pc", "10.2.0.2"});
  EXPECT_EQ(learn.Wait(), 1);
  EXPECT_EQ(learn.Err(), "magicpacket-send: --learn: '" + config.file() +
                             "' is a symbolic link to nothing, and nothing is made through a "
                             "link\n");
  struct stat status {};
  EXPECT_NE(::lstat(target.c_str(), &status), 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespaces();
  if (!why.empty()) return testing_support::NoNamespace("send", why);
  return RUN_ALL_TESTS();
}
