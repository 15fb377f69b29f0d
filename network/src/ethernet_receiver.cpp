#include "network/ethernet_receiver.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "packet/ethernet_frame.h"

namespace network {
namespace {

using packet::kWakeOnLanEtherType;
constexpr std::uint16_t kCustomerTag = packet::kCustomerVlanTag;
constexpr std::uint16_t kServiceTag = packet::kServiceVlanTag;
constexpr std::size_t kHeaderBytes = packet::kEthernetHeaderSize;
constexpr std::size_t kTypeAt = packet::kEtherTypeOffset;
// The VLAN id is the low twelve bits of a tag's control field; the rest is its priority.
constexpr std::uint16_t kVlanIdMask = 0x0FFF;

// Keeps the Wake-on-LAN frames of an Ethernet or loopback interface, untagged or in one or
// two VLAN tags, and nothing else in the socket. The kernel takes the outer tag out of the
// header before the filter runs (the message's auxiliary data carries it) and leaves an
// inner one after the header, where the filter looks for the Wake-on-LAN EtherType
// behind it.
const sock_filter kWakeOnLanFrames[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_ETHER, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_LOOPBACK, 0, 7),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kTypeAt),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kWakeOnLanEtherType, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCustomerTag, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kServiceTag, 0, 3),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kHeaderBytes + 2),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kWakeOnLanEtherType, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

// A packet socket that takes Wake-on-LAN frames on one interface, and gives their
// payload and VLANs.
class EthernetListener final : public Listener {
 public:
  EthernetListener(int fd, std::string interface)
      : Listener(fd, sizeof(sockaddr_ll)), interface_(std::move(interface)) {}

 public:
  void DescribeSender(const void* name, Arrival& arrival) const override {
    sockaddr_ll from;
    std::memcpy(&from, name, sizeof from);
    arrival.ethernet = true;
    std::memcpy(arrival.from_mac.data(), from.sll_addr, arrival.from_mac.size());
    arrival.interface = interface_;
  }

  void ReadControl(const msghdr& header, Arrival& arrival) const override {
    auto& message = const_cast<msghdr&>(header);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
      tpacket_auxdata aux;
      std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
      if ((aux.tp_status & TP_STATUS_VLAN_VALID) != 0) AddVlan(aux.tp_vlan_tci, arrival);
    }
    // The filter let in whole headers only, and a tagged frame only with the Wake-on-LAN
    // EtherType after its tag.
    const packet::EthernetFrameReading frame =
        packet::ReadEthernetFrame({arrival.data, arrival.length});
    if (frame.vlan_control) AddVlan(*frame.vlan_control, arrival);
    arrival.data += frame.payload_offset;
    arrival.length -= frame.payload_offset;
  }

  // The kernel fails a read once when the interface goes down (or is down when the socket
  // is bound to it), and passes frames again once it comes back up.
  std::optional<std::string> PassingFailure(int error) const override {
    if (error != ENETDOWN) return std::nullopt;
    return "network interface " + interface_ + " is down: its frames are taken again once it is up";
  }

 private:
  static void AddVlan(std::uint16_t control, Arrival& arrival) {
    if (arrival.vlan_count == arrival.vlan_ids.size()) return;
    arrival.vlan_ids[arrival.vlan_count++] = control & kVlanIdMask;
  }

  std::string interface_;
};

// "<where>: <the system's words>", with the call's errno.
platform::Error Failed(const std::string& where, int error) {
  return platform::Fail(where + ": " + std::strerror(error), error);
}

}  // namespace

platform::Result<void> OpenEthernetListener(const std::string& interface, int bytes,
                                            Listeners& listeners, ReceiveBuffer& buffer) {
  const std::string where = "cannot listen for Ethernet frames on " + interface;
  const unsigned index = ::if_nametoindex(interface.c_str());
  if (index == 0) return platform::Fail(where + ": there is no such network interface", ENODEV);
  // Protocol 0 takes no frame before the bind below names the interface and the type.
  // Whole frames, as only the header tells whether a tag stands before the payload.
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    if (error == EPERM || error == EACCES) {
      return platform::Fail(where +
                                ": raw frames need the CAP_NET_RAW capability; run the program "
                                "as root, or give it that capability",
                            error);
    }
    return Failed(where, error);
  }
  listeners.push_back(std::make_unique<EthernetListener>(fd, interface));
  // Frames this machine sends out of the interface are not arrivals.
  const int on = 1;
  ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  // Every EtherType is taken, as a frame's VLAN tag is seen only so; the filter keeps the
  // Wake-on-LAN frames. Both are in place before the bind lets the first frame in.
  const sock_fprog program{static_cast<unsigned short>(std::size(kWakeOnLanFrames)),
                           const_cast<sock_filter*>(kWakeOnLanFrames)};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
      ::setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0) {
    return Failed(where, errno);
  }
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return Failed(where, errno);
  }
  TakeSmaller(buffer, PrepareReceiving(fd, bytes));
  return platform::Ok();
}

}  // namespace network
