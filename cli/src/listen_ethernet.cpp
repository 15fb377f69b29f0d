#include "cli/listen_ethernet.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace cli {
namespace {

// A packet socket that takes the payload of Wake-on-LAN frames on one interface.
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

  // The kernel fails a read once when the interface goes down (or is down when the socket
  // is bound to it), and passes frames again once it comes back up.
  std::string PassingFailure(int error) const override {
    if (error != ENETDOWN) return {};
    return "network interface " + interface_ + " is down: its frames are taken again once it is up";
  }

 private:
  std::string interface_;
};

}  // namespace

std::string OpenEthernetListener(const std::string& interface, int bytes, Listeners& listeners,
                                 ReceiveBuffer& buffer) {
  const std::string where = "cannot listen for Ethernet frames on " + interface;
  const unsigned index = ::if_nametoindex(interface.c_str());
  if (index == 0) return where + ": there is no such network interface";
  // Protocol 0 takes no frame before the bind below names the interface and the type.
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == EPERM || errno == EACCES) {
      return where +
             ": raw frames need the CAP_NET_RAW capability; run the program as root, or "
             "give it that capability";
    }
    return where + ": " + std::strerror(errno);
  }
  listeners.push_back(std::make_unique<EthernetListener>(fd, interface));
  // Frames this machine sends out of the interface are not arrivals.
  const int on = 1;
  ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(kWakeOnLanEtherType);
  at.sll_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return where + ": " + std::strerror(errno);
  }
  TakeSmaller(buffer, PrepareReceiving(fd, bytes));
  return {};
}

}  // namespace cli
