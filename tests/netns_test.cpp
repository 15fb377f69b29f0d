// Sends into a network namespace that this process makes for itself: a veth pair
// veth0 (10.0.0.1) and veth1 (10.0.0.2) with the default route out of veth0, so that the
// limited broadcast address leaves veth0 and arrives on veth1 without touching any real
// network. Needs root; under CI=true a namespace that cannot be made fails the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "recording_log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "udp_listener.h"

namespace {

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
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNET|CLONE_NEWNS) failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mount namespace private";
  }
  // Name look-ups must stay inside the namespace: an empty resolver configuration makes
  // the resolver ask 127.0.0.1, where nothing answers.
  char empty[] = "/tmp/magicpacket-resolv-XXXXXX";
  const int fd = ::mkstemp(empty);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  const bool bound = ::mount(empty, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(empty);
  if (!bound) return "cannot hide /etc/resolv.conf";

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

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespace();
  if (!why.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      std::fprintf(stderr, "FAILED: no network namespace for the broadcast tests: %s\n",
                   why.c_str());
      return 1;
    }
    std::fprintf(stderr, "SKIPPED: no network namespace for the broadcast tests: %s\n",
                 why.c_str());
    return 77;
  }
  return RUN_ALL_TESTS();
}
