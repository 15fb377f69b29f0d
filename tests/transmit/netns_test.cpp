// Sends into a network namespace that this process makes for itself: a veth pair
// veth0 (10.0.0.1) and veth1 (10.0.0.2) with the default route out of veth0, so that the
// limited broadcast address leaves veth0 and arrives on veth1 without touching any real
// network. Needs root; with MAGICPACKET_REQUIRE_NETNS=1 a namespace that cannot be made
// fails the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "netns_support.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "recording_log.h"
#include "temp_folder.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "udp_listener.h"

namespace {

using testing_support::kSentLines;
using testing_support::RecordingLog;
using testing_support::UdpListener;
using Lines = std::vector<std::string>;

const char* const kMac = "00-1a-2B-3c-4D-5e";

bool WriteFile(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Enters fresh network and mount namespaces and builds the veth pair; returns why not.
std::string MakeNamespace() {
  // Name look-ups must stay inside the namespace.
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;

  const int rc = std::system(
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add veth0 type veth peer name veth1;"
      " ip addr add 10.0.0.1/8 dev veth0; ip addr add 10.0.0.2/8 dev veth1;"
      " ip link set veth0 up; ip link set veth1 up;"
      " ip route add default dev veth0");
  if (rc != 0) return "ip could not build the veth pair (is iproute2 installed?)";
  // Both ends are ours, so veth1 must accept datagrams whose source is a local address.
  for (const char* path :
       {"/proc/sys/net/ipv4/conf/all/accept_local", "/proc/sys/net/ipv4/conf/veth1/accept_local"}) {
    if (!WriteFile(path, "1")) return std::string("cannot write ") + path;
  }
  for (const char* path :
       {"/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/veth1/rp_filter"}) {
    if (!WriteFile(path, "0")) return std::string("cannot write ") + path;
  }
  return {};
}

// Sees every IPv4 frame that arrives on one interface, whatever its destination.
class FrameCounter {
 public:
  explicit FrameCounter(const char* device)
      : fd_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))) {
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(device));
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("packet socket");
    }
  }
  ~FrameCounter() { ::close(fd_); }

  int CountFor(int wait_ms) {
    int count = 0;
    pollfd p{fd_, POLLIN, 0};
    char frame[2048];
    while (::poll(&p, 1, wait_ms) == 1) {
      if (::recv(fd_, frame, sizeof frame, 0) >= 0) ++count;
    }
    return count;
  }

 private:
  int fd_;
};

TEST(NamespaceSend, LimitedBroadcastIsRefusedFirstThenArrivesOnThePeer) {
  UdpListener peer("0.0.0.0", 0, "veth1");
  FrameCounter frames("veth1");
  RecordingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);

  transmit::SendMagicPacket(kMac, std::to_string(peer.Port()), "255.255.255.255", socket, log);

  EXPECT_EQ(log.lines, (Lines{"##### Error #####", "setsockopt = 0", "##### Connect #####",
                              "SendTo = 102", "##### Disconnect #####"}));
  const auto received = peer.Receive();
  ASSERT_TRUE(received.has_value()) << "the broadcast did not arrive on veth1";
  packet::MagicPacket magic;
  packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, magic);
  EXPECT_EQ(*received, std::vector<unsigned char>(magic.begin(), magic.end()));
  EXPECT_GE(frames.CountFor(100), 1) << "the frame counter saw nothing";
}

TEST(NamespaceSend, UnresolvableHostSendsNothingAtAll) {
  FrameCounter frames("veth1");
  RecordingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);

  for (const char* host : {"no-such-host.invalid", "1.2.3.4.5", "256.0.0.1"}) {
    log.lines.clear();
    transmit::SendMagicPacket(kMac, "9", host, socket, log);
    EXPECT_EQ(log.lines, (Lines{"##### Error #####", "setsockopt = 0", "##### Error #####",
                                "##### Error #####", "SendTo = -1"}))
        << "host " << host;
  }
  EXPECT_EQ(frames.CountFor(300), 0) << "an IPv4 frame reached the peer";
}

// Bind-mounts a file holding `text` over `target` for as long as it lives.
class FileOverlay {
 public:
  FileOverlay(const char* target, const char* text) : target_(target) {
    const testing_support::TempFile file(text, "magicpacket-overlay");
    if (::mount(file.path().c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      throw std::runtime_error(std::string("cannot bind a file over ") + target);
    }
  }
  ~FileOverlay() { ::umount2(target_, MNT_DETACH); }
  FileOverlay(const FileOverlay&) = delete;
  FileOverlay& operator=(const FileOverlay&) = delete;

 private:
  const char* target_;
};

TEST(NamespaceSend, HostLookUpTakesTheFirstAddressInTheResolversOrder) {
  // Sorted by RFC 6724, the loopback address would come first; the hosts file says 10.0.0.2.
  FileOverlay hosts("/etc/hosts", "10.0.0.2 multi\n127.0.0.5 multi\n");
  UdpListener first("10.0.0.2");
  UdpListener second("127.0.0.5", first.Port());
  RecordingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);

  transmit::SendMagicPacket(kMac, std::to_string(first.Port()), "multi", socket, log);

  EXPECT_EQ(log.lines, kSentLines);
  EXPECT_TRUE(first.Receive().has_value()) << "nothing arrived at 10.0.0.2";
  EXPECT_FALSE(second.Receive(200).has_value()) << "the packet went to 127.0.0.5";
}

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

// Runs `command` under bash, with magicpacket-send's path in $SEND; the command holds no
// single quote.
ProgramRun RunProgram(const std::string& command) {
  const testing_support::TempFolder folder("magicpacket-netns");
  const std::string out = folder / "out";
  const std::string err = folder / "err";
  const int status = std::system(
      ("SEND=" MAGICPACKET_SEND_BINARY " bash -c '(" + command + ") >" + out + " 2>" + err + "'")
          .c_str());
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

const char* const kBroadcastLog =
    "##### Error #####\nsetsockopt = 0\n##### Connect #####\nSendTo = 102\n"
    "##### Disconnect #####\n";
TEST(NamespaceCommand, DefaultsBroadcastToPortNineAndIsQuietOnStandardError) {
  UdpListener peer("0.0.0.0", 9, "veth1");
  const ProgramRun run = RunProgram("$SEND 00:1a:2b:3c:4d:5e");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBroadcastLog);
  EXPECT_EQ(run.err, "");
  const auto received = peer.Receive();
  ASSERT_TRUE(received.has_value()) << "the broadcast did not arrive on port 9 of veth1";
  EXPECT_EQ(received->size(), 102u);
  EXPECT_EQ((*received)[101], 0x5E);
}

TEST(NamespaceCommand, BroadcastThatCannotBePermittedSaysWhy) {
  UdpListener peer("0.0.0.0", 9, "veth1");
  const ProgramRun run =
      RunProgram("LD_PRELOAD=" FAILING_CALLS_SHIM
                 " MAGICPACKET_FAIL=so_broadcast "
                 "ASAN_OPTIONS=verify_asan_link_order=0 $SEND 00:1a:2b:3c:4d:5e");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "##### Error #####\nsetsockopt = -1\n##### Error #####\n##### Error #####\n"
            "SendTo = -1\n");
  EXPECT_EQ(run.err,
            "magicpacket-send: connect to 255.255.255.255:9: Permission denied (expected before "
            "broadcast is permitted; tried again after)\n"
            "magicpacket-send: cannot permit broadcast (setsockopt SO_BROADCAST): Operation not "
            "permitted\n");
  EXPECT_FALSE(peer.Receive(200).has_value());
}

TEST(NamespaceCommand, NoRouteIsSaidOnce) {
  // A namespace of its own with no interface up: nothing is routable.
  const ProgramRun run = RunProgram("unshare -n $SEND --host=10.9.9.9 00-1a-2b-3c-4d-5e");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "##### Error #####\nsetsockopt = 0\n##### Error #####\n##### Error #####\n"
            "SendTo = -1\n");
  EXPECT_EQ(run.err, "magicpacket-send: connect to 10.9.9.9:9: Network is unreachable\n");
}

TEST(NamespaceCommand, UnknownHostIsSaidOnceAndNothingSent) {
  FrameCounter frames("veth1");
  const ProgramRun run = RunProgram(
      "$SEND --host=nosuch.example --repeat=3 --interval=0 00-1a-2b-3c-4d-5e 1-2-3-4-5-6");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "magicpacket-send: no IPv4 or IPv6 address for host 'nosuch.example'\n");
  EXPECT_EQ(frames.CountFor(300), 0) << "an IPv4 frame reached the peer";
}

TEST(NamespaceCommand, NameFromEthersIsSentAsItsMac) {
  // /etc/ethers through an overlay on /etc in a mount namespace of the command's own.
  const testing_support::TempFolder folder("magicpacket-ethers");
  const std::string& top = folder.path();
  ASSERT_EQ(::mkdir((top + "/upper").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((top + "/work").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile((top + "/upper/ethers").c_str(), "00:1a:2b:3c:4d:5e printer\n"));
  UdpListener peer("0.0.0.0", 9, "veth1");
  const ProgramRun run = RunProgram(
      "unshare -m sh -c \"mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,"
      "upperdir=" +
      top + "/upper,workdir=" + top +
      "/work /etc && mount --bind /dev/null "
      "/etc/resolv.conf && exec $SEND printer\"");
  const std::error_code removed = folder.Remove();
  EXPECT_FALSE(removed) << "cannot remove " << top << ": " << removed.message();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kBroadcastLog);
  const auto received = peer.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ((*received)[6], 0x00);
  EXPECT_EQ((*received)[11], 0x5E);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespace();
  if (!why.empty()) return testing_support::NoNamespace("broadcast", why);
  return RUN_ALL_TESTS();
}
