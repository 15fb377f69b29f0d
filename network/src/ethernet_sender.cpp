#include "network/ethernet_sender.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace network {

SystemEthernetLink::~SystemEthernetLink() { Close(); }

int SystemEthernetLink::Open(const std::string& interface, packet::MacAddress& address) {
  Close();
  if (interface.empty() || interface.size() >= IFNAMSIZ) return ENODEV;
  errno = 0;
  const unsigned index = ::if_nametoindex(interface.c_str());
  // if_nametoindex needs a socket of its own: it fails for other reasons than the name.
  if (index == 0) return errno != 0 ? errno : ENODEV;
  // Protocol 0: the socket sends only and receives nothing.
  platform::FileDescriptor fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!fd.IsOpen()) return errno;
  ifreq request{};
  std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
  if (::ioctl(fd.Get(), SIOCGIFHWADDR, &request) != 0) return errno;
  if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return kLinkNotEthernet;
  std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
  fd_ = std::move(fd);
  ifindex_ = static_cast<int>(index);
  return 0;
}

long SystemEthernetLink::Send(std::span<const std::uint8_t> frame) {
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = ifindex_;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  const ssize_t sent = ::sendto(fd_.Get(), frame.data(), frame.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0) last_error_ = errno;
  return sent;
}

int SystemEthernetLink::LastError() { return last_error_; }

void SystemEthernetLink::Close() { fd_.Reset(); }

std::string EthernetOpenFailure(const std::string& interface, int error) {
  switch (error) {
    case ENODEV:
      return "no network interface named '" + interface + "' (see 'ip link')";
    case EPERM:
    case EACCES:
      return "raw Ethernet frames need the CAP_NET_RAW capability: run as root, or give the "
             "program the capability (setcap cap_net_raw+ep)";
    case kLinkNotEthernet:
      return "'" + interface + "' is not an Ethernet interface";
    case EAFNOSUPPORT:
      return "raw Ethernet frames need an AF_PACKET socket, which this system refuses (" +
             std::string(std::strerror(error)) + "), as a service's RestrictAddressFamilies does";
    default:
      return "cannot send raw frames on '" + interface + "': " + std::strerror(error);
  }
}

std::string EthernetLogLine(const std::string& interface, long payload_sent) {
  return "Ethernet frame via " + interface + " = " + std::to_string(payload_sent);
}

EthernetSender::EthernetSender(EthernetLink& link, std::string interface,
                               const packet::MacAddress& source, transmit::Log* log, SayError say)
    : link_(link),
      interface_(std::move(interface)),
      source_(source),
      log_(log),
      say_(std::move(say)) {}

bool EthernetSender::Send(const packet::MacAddress& mac, const packet::SecureOnPassword& password) {
  packet::MagicPacketBuffer payload;
  const std::size_t size = packet::BuildMagicPacket(mac, password, payload);
  const std::vector<std::uint8_t> frame =
      packet::BuildWakeOnLanFrame(source_, std::span(payload.data(), size));
  const long sent = link_.Send(frame);
  if (sent < 0) {
    const int error = link_.LastError();
    if (log_ != nullptr) log_->Append(EthernetLogLine(interface_, -1));
    say_("send on " + interface_ + ": " + std::strerror(error));
    return false;
  }
  const long payload_sent = std::max(0L, sent - static_cast<long>(packet::kEthernetHeaderSize));
  if (log_ != nullptr) log_->Append(EthernetLogLine(interface_, payload_sent));
  return payload_sent == static_cast<long>(size);
}

}  // namespace network
