// magicpacket-send over IPv6, as a real process inside network namespaces that this test
// makes: a home namespace where the sender runs and a peer namespace that plays the other
// machines, joined by three veth pairs:
//   veth0 10.1.0.1/24 2001:db8::1/64 <-> veth1 10.1.0.2/24 2001:db8::2/64
//   veth2 (IPv6 disabled)            <-> veth3
//   veth4 (link-local IPv6 only)     <-> veth5
// and an /etc/hosts of its own (in a mount namespace) where sixonly.test has only an
// IPv6 address, both.test one of each family and fouronly.test only an IPv4 one. Needs
// root; with MAGICPACKET_REQUIRE_NETNS=1 a namespace that cannot be made fails the run,
// elsewhere the tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "netns_support.h"
#include "packet/magic_packet.h"
#include "temp_folder.h"

namespace {

using testing_support::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

const std::string kSend = MAGICPACKET_SEND_BINARY;
const char* const kMac = "00-1a-2b-3c-4d-5e";
const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";

int home_ns = -1;
int peer_ns = -1;

bool Enter(int ns) { return ::setns(ns, CLONE_NEWNET) == 0; }

bool Shell(const std::string& command) {
  return std::system(("PATH=$PATH:/usr/sbin:/sbin; set -e; " + command).c_str()) == 0;
}

// Runs a shell command in the peer namespace.
bool InPeer(const std::string& command) {
  if (!Enter(peer_ns)) return false;
  const bool ok = Shell(command);
  return Enter(home_ns) && ok;
}

bool WriteFile(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Addresses take effect at once, without duplicate address detection, in the namespace
// entered last.
bool WithoutDad() {
  return WriteFile("/proc/sys/net/ipv6/conf/all/accept_dad", "0") &&
         WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
}

std::string MakeNamespaces() {
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;
  const testing_support::TempFile hosts(
      "2001:db8::2 sixonly.test\n"
      "10.1.0.2 both.test\n2001:db8::2 both.test\n"
      "10.1.0.2 fouronly.test\n",
      "magicpacket-hosts");
  if (::mount(hosts.path().c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return "cannot put an /etc/hosts of the test's own in place";
  }

  home_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make the peer namespace";
  peer_ns = ::open("/proc/self/ns/net", O_RDONLY);  // inherited by ip, which names it by path
  if (home_ns < 0 || peer_ns < 0 || !WithoutDad() || !Enter(home_ns) || !WithoutDad()) {
    return "cannot switch namespaces or turn duplicate address detection off";
  }
  const std::string peer = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(peer_ns);
  if (!Shell("ip link set lo up;"
             " for n in 0 2 4; do ip link add veth$n type veth peer name veth$((n + 1)) netns " +
             peer +
             "; done;"
             " sysctl -qw net.ipv6.conf.veth2.disable_ipv6=1;"
             " ip addr add 10.1.0.1/24 dev veth0; ip -6 addr add 2001:db8::1/64 dev veth0 nodad;"
             " for n in 0 2 4; do ip link set veth$n up; done")) {
    return "ip could not build the veth pairs (is iproute2 installed?)";
  }
  if (!InPeer("ip link set lo up; ip addr add 10.1.0.2/24 dev veth1;"
              " ip -6 addr add 2001:db8::2/64 dev veth1 nodad;"
              " for n in 1 3 5; do ip link set veth$n up; done")) {
    return "ip could not set up the peer namespace";
  }
  // A link is ready when its carrier is up and it has its link-local address: the first
  // multicast before that would find no one.
  const std::string ready =
      "for i in $(seq 100); do ok=1; for d in $LINKS; do"
      " ip -o link show $d | grep -q 'state UP' && ip -6 addr show dev $d scope link | grep -q "
      "inet6"
      " && [ -z \"$(ip -6 addr show dev $d tentative)\" ] || ok=0; done;"
      " [ $ok = 1 ] && exit 0; sleep 0.05; done; exit 1";
  if (!Shell("LINKS='veth0 veth4'; " + ready) || !InPeer("LINKS='veth1 veth5'; " + ready)) {
    return "the veth links did not come up";
  }
  return {};
}

// A socket of the peer namespace, made there and used from anywhere.
int PeerSocket(int family, int type, int protocol) {
  if (!Enter(peer_ns)) throw std::runtime_error("setns");
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  Enter(home_ns);
  if (fd < 0) throw std::runtime_error("socket");
  return fd;
}

// A UDP socket on [::] of the peer namespace, IPv4 and IPv6 alike, at a port of the
// system's choice.
class PeerListener {
 public:
  PeerListener() : fd_(PeerSocket(AF_INET6, SOCK_DGRAM, 0)) {
    const int off = 0;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    socklen_t length = sizeof at;
    if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(at.sin6_port);
  }
  ~PeerListener() { ::close(fd_); }
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  std::string Port() const { return std::to_string(port_); }

  // The next datagram within a second, with its source address: nullopt when none came.
  std::optional<std::pair<std::string, Bytes>> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return std::nullopt;
    std::uint8_t data[512];
    sockaddr_in6 from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
    return std::make_pair(std::string(text), Bytes(data, data + n));
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// An IPv6 frame that one peer interface received.
struct Ipv6Frame {
  Bytes destination_mac;
  int hop_limit = 0;
  std::string destination;
  std::uint16_t port = 0;  // UDP destination port
};

// A packet socket on one interface of the peer namespace that keeps the IPv6 UDP frames
// that arrive there.
class PeerTap {
 public:
  explicit PeerTap(const char* device) : fd_(PeerSocket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL))) {
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    if (!Enter(peer_ns)) throw std::runtime_error("setns");
    at.sll_ifindex = static_cast<int>(::if_nametoindex(device));
    Enter(home_ns);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error(std::string("packet socket on ") + device);
    }
  }
  ~PeerTap() { ::close(fd_); }
  PeerTap(const PeerTap&) = delete;
  PeerTap& operator=(const PeerTap&) = delete;

  std::vector<Ipv6Frame> Collect() {
    std::vector<Ipv6Frame> frames;
    pollfd p{fd_, POLLIN, 0};
    std::uint8_t data[2048];
    while (::poll(&p, 1, 300) == 1) {
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
      constexpr std::size_t kUdpAt = 14 + sizeof(ip6_hdr);
      if (n < static_cast<ssize_t>(kUdpAt + 8) || from.sll_pkttype == PACKET_OUTGOING) continue;
      if ((data[12] << 8 | data[13]) != ETH_P_IPV6) continue;
      ip6_hdr header;
      std::memcpy(&header, data + 14, sizeof header);
      if (header.ip6_nxt != IPPROTO_UDP) continue;
      Ipv6Frame frame;
      frame.destination_mac.assign(data, data + 6);
      frame.hop_limit = header.ip6_hlim;
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, &header.ip6_dst, text, sizeof text);
      frame.destination = text;
      frame.port = static_cast<std::uint16_t>(data[kUdpAt + 2] << 8 | data[kUdpAt + 3]);
      frames.push_back(frame);
    }
    return frames;
  }

 private:
  int fd_;
};

Bytes Magic() {
  packet::MagicPacketBuffer buffer;
  const std::size_t size =
      packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {}, buffer);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(AllNodes, DashSixOnAnInterfaceReachesTheLinkWithHopLimitOne) {
  PeerListener listener;
  PeerTap tap("veth1");
  ChildProcess send({kSend, "-6", "-I", "veth0", "--port=" + listener.Port(), kMac});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "");
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->first.substr(0, 6), "fe80::");  // from veth0's link-local address
  EXPECT_EQ(received->second, Magic());
  const auto frames = tap.Collect();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].destination_mac, (Bytes{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(frames[0].hop_limit, 1);
  EXPECT_EQ(frames[0].destination, "ff02::1");
  EXPECT_EQ(frames[0].port, std::stoi(listener.Port()));
}

TEST(AllNodes, AllInterfacesSendsOnEveryLinkThatHasIpv6) {
  PeerTap veth1("veth1"), veth3("veth3"), veth5("veth5");
  ChildProcess send({kSend, "-6", "--all-interfaces", "--port=40019", kMac});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), "===== veth0 ff02::1 =====\n" + std::string(kSent) +
                            "===== veth4 ff02::1 =====\n" + kSent);
  EXPECT_EQ(veth1.Collect().size(), 1u);
  EXPECT_EQ(veth3.Collect().size(), 0u);
  const auto on_veth5 = veth5.Collect();
  ASSERT_EQ(on_veth5.size(), 1u);
  EXPECT_EQ(on_veth5[0].hop_limit, 1);
}

// Where each way of naming the peer makes the datagram go: its source address at the
// peer tells the family it travelled by.
struct ReachCase {
  const char* name;
  std::vector<std::string> args;  // "PORT" stands for the listener's port
  const char* source;
};

class Reach : public testing::TestWithParam<ReachCase> {};

TEST_P(Reach, TheListenerGetsThePacket) {
  PeerListener listener;
  std::vector<std::string> argv{kSend};
  for (std::string arg : GetParam().args) {
    if (const std::size_t at = arg.find("PORT"); at != std::string::npos) {
      arg.replace(at, 4, listener.Port());
    }
    argv.push_back(arg);
  }
  argv.emplace_back(kMac);
  ChildProcess send(argv);
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), kSent);
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->first, GetParam().source);
  EXPECT_EQ(received->second, Magic());
}

const ReachCase kReachCases[] = {
    {"GlobalUnicast", {"-i", "2001:db8::2", "-p", "PORT"}, "2001:db8::1"},
    {"GlobalUnicastWithPortInBrackets", {"--host=[2001:db8::2]:PORT"}, "2001:db8::1"},
    {"NameWithOnlyAnIpv6Address", {"-i", "sixonly.test", "-p", "PORT"}, "2001:db8::1"},
    {"NameWithBothFamiliesIsIpv4First", {"-i", "both.test", "-p", "PORT"}, "::ffff:10.1.0.1"},
    {"NameWithBothFamiliesUnderDashSix", {"-6", "-i", "both.test:PORT"}, "2001:db8::1"},
};

INSTANTIATE_TEST_SUITE_P(Ipv6, Reach, testing::ValuesIn(kReachCases), testing_support::CaseName());

// -6 without --host and without -I: a list's lines and a named machine keep their own
// IPv6 destinations; only a machine without one would need the link of ff02::1.
TEST(DashSix, TheDestinationsOfAListLineAndANamedMachineNeedNoLink) {
  PeerListener listener;
  const testing_support::TempFolder folder("magicpacket-six");
  const std::string list =
      folder.Write("list", std::string(kMac) + " [2001:db8::2]:" + listener.Port() + "\n");
  ::mkdir((folder / "magicpacket").c_str(), 0700);
  folder.Write("magicpacket/machines",
               "pc " + std::string(kMac) + " sixonly.test:" + listener.Port() + "\n");
  ChildProcess send({"env", "XDG_CONFIG_HOME=" + folder.path(), kSend, "-6", "pc", "-f", list});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(send.Out(), std::string(kSent) + kSent);
  EXPECT_EQ(send.Err(), "");
  for (int i = 0; i < 2; ++i) {
    const auto received = listener.Receive();
    ASSERT_TRUE(received.has_value()) << i;
    EXPECT_EQ(received->first, "2001:db8::1");
  }
}

// Every refusal, before anything is sent, with its exact line.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* err;
  const char* fail = nullptr;  // the call the shim makes fail, if any
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndSendsNothing) {
  const RefusalCase& c = GetParam();
  PeerTap tap("veth1");
  std::vector<std::string> argv;
  if (c.fail != nullptr) {
    argv = {"env", "LD_PRELOAD=" FAILING_CALLS_SHIM, std::string("MAGICPACKET_FAIL=") + c.fail,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  argv.push_back(kSend);
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.emplace_back(kMac);
  ChildProcess send(argv);
  EXPECT_EQ(send.Wait(), c.status);
  EXPECT_EQ(send.Err(), c.err);
  EXPECT_EQ(send.Out(), "");
  EXPECT_TRUE(tap.Collect().empty());
}

const RefusalCase kRefusalCases[] = {
    {"DashSixWithAnIpv4Address",
     {"-6", "-i", "10.1.0.2"},
     2,
     "magicpacket-send: '10.1.0.2' is an IPv4 address: -6 sends only to IPv6 addresses\n"},
    {"DashFourWithAnIpv6Address",
     {"-4", "-i", "2001:db8::2"},
     2,
     "magicpacket-send: '2001:db8::2' is an IPv6 address: -4 sends only to IPv4 addresses\n"},
    {"DashSixWithANameWithoutIpv6",
     {"-6", "-i", "fouronly.test"},
     2,
     "magicpacket-send: no IPv6 address for host 'fouronly.test'\n"},
    {"DashFourWithANameWithoutIpv4",
     {"-4", "-i", "sixonly.test"},
     2,
     "magicpacket-send: no IPv4 address for host 'sixonly.test'\n"},
    {"LinkLocalWithoutScope",
     {"-i", "fe80::2"},
     2,
     "magicpacket-send: 'fe80::2' is a link-local address: add %IFACE or -I IFACE\n"},
    {"MulticastWithoutScope",
     {"-i", "ff02::1"},
     2,
     "magicpacket-send: 'ff02::1' is a multicast address: add %IFACE or -I IFACE\n"},
    {"UnknownScopeInterface",
     {"-i", "fe80::2%nosuch0"},
     2,
     "magicpacket-send: no network interface named 'nosuch0' in 'fe80::2%nosuch0' (see 'ip "
     "link')\n"},
    {"InterfaceWithoutIpv6",
     {"-6", "-I", "veth2"},
     2,
     "magicpacket-send: interface 'veth2' has no IPv6 address: nothing can be sent over IPv6 by "
     "it (is IPv6 disabled on it?)\n"},
    {"ScopeWithoutIpv6",
     {"-i", "ff02::1%veth2"},
     2,
     "magicpacket-send: interface 'veth2' has no IPv6 address: nothing can be sent over IPv6 by "
     "it (is IPv6 disabled on it?)\n"},
    {"DashFourAndDashSix",
     {"-4", "-6", "-I", "veth0"},
     2,
     "magicpacket-send: -4 and -6 cannot go together\nTry 'magicpacket-send --help'.\n"},
    {"DashSixWithoutHostNeedsAnInterface",
     {"-6"},
     2,
     "magicpacket-send: -6 without --host sends to the all-nodes group ff02::1 of one link: name "
     "it with -I IFACE, or use --all-interfaces\nTry 'magicpacket-send --help'.\n"},
    {"WaitForTheAllNodesGroup",
     {"-6", "-I", "veth0", "--wait=1"},
     2,
     "magicpacket-send: --wait needs --wait-host: with -6 and without --host the packet goes to "
     "the group ff02::1\nTry 'magicpacket-send --help'.\n"},
    {"ScopeIndexLookUpFails",
     {"-i", "ff02::1%veth0"},
     2,
     "magicpacket-send: cannot look up network interface 'veth0' in 'ff02::1%veth0': Too many "
     "open files\n",
     "if_nametoindex"},
    {"NameLookUpFails",
     {"-6", "-i", "sixonly.test"},
     2,
     "magicpacket-send: no IPv6 address for host 'sixonly.test'\n",
     "getaddrinfo"},
};

TEST(Wait, ARefusedConnectOverIpv6CountsAsAnAnswer) {
  // Nothing listens at [2001:db8::2] port 2223: its kernel answers with a reset at once.
  const auto start = std::chrono::steady_clock::now();
  ChildProcess send({kSend, "--host=[2001:db8::2]:40021", "--wait=5", "--wait-port=2223", kMac});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "");
}

TEST(Wait, ASilentIpv6HostTimesOutWithItsName) {
  // No one has that address: neighbour discovery gives up after the second has passed.
  ChildProcess send({kSend, "-i", "2001:db8::99", "--wait=1", kMac});
  EXPECT_EQ(send.Wait(), 4);
  EXPECT_EQ(send.Out(), kSent);
  EXPECT_EQ(send.Err(), "magicpacket-send: no answer from 2001:db8::99 port 22 within 1.0 s\n");
}

INSTANTIATE_TEST_SUITE_P(Ipv6, Refusal, testing::ValuesIn(kRefusalCases),
                         testing_support::CaseName());

// A call of the send that fails: the log keeps its lines, standard error says why once.
struct FailureCase {
  const char* name;
  const char* fail;
  std::vector<std::string> args;
  const char* out;
  const char* err;
};

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, TheLogKeepsItsLinesAndTheReasonIsSaidOnce) {
  const FailureCase& c = GetParam();
  std::vector<std::string> argv{"env", "LD_PRELOAD=" FAILING_CALLS_SHIM,
                                std::string("MAGICPACKET_FAIL=") + c.fail,
                                "ASAN_OPTIONS=verify_asan_link_order=0", kSend};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.emplace_back(kMac);
  ChildProcess send(argv);
  EXPECT_EQ(send.Wait(), 1);
  EXPECT_EQ(send.Out(), c.out);
  EXPECT_EQ(send.Err(), c.err);
}

const FailureCase kFailureCases[] = {
    {"NoIpv6Socket",
     "socket_inet6",
     {"-i", "2001:db8::2", "--port=40020"},
     "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\nSendTo = -1\n",
     "magicpacket-send: socket: Address family not supported by protocol\n"},
    {"MulticastInterfaceCannotBeChosen",
     "ipv6_multicast",
     {"-6", "-I", "veth0", "--port=40020"},
     "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\nSendTo = -1\n",
     "magicpacket-send: cannot choose the interface of the multicast (setsockopt "
     "IPV6_MULTICAST_IF): Protocol not available\n"},
};

INSTANTIATE_TEST_SUITE_P(Ipv6, Failure, testing::ValuesIn(kFailureCases),
                         testing_support::CaseName());

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespaces();
  if (!why.empty()) return testing_support::NoNamespace("IPv6 send", why);
  return RUN_ALL_TESTS();
}
