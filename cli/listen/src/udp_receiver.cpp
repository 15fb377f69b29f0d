#include "cli/listen/udp_receiver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace cli {
namespace {

// A UDP socket bound to one port.
class UdpListener final : public Listener {
 public:
  UdpListener(int fd, std::uint16_t port) : Listener(fd, sizeof(sockaddr_in)), port_(port) {}

 public:
  void DescribeSender(const void* name, Arrival& arrival) const override {
    sockaddr_in from;
    std::memcpy(&from, name, sizeof from);
    arrival.from_address = from.sin_addr;
    arrival.from_port = ntohs(from.sin_port);
    arrival.port = port_;
  }

 private:
  std::uint16_t port_;
};

std::string BindFailure(int error, const ListenOptions& options, std::uint16_t port) {
  const std::string where =
      "cannot listen on " + options.bind_text + " port " + std::to_string(port);
  switch (error) {
    case EACCES:
      return where +
             ": a port below 1024 needs privilege; use a port from 1024 up, or give the "
             "program the CAP_NET_BIND_SERVICE capability";
    case EADDRINUSE:
      return where + ": the port is already in use";
    case EADDRNOTAVAIL:
      return where + ": the address is not one of this machine's";
    default:
      return where + ": " + std::strerror(error);
  }
}

}  // namespace

std::string OpenUdpListeners(const ListenOptions& options, Listeners& listeners,
                             ReceiveBuffer& buffer) {
  for (const std::uint16_t port : options.ports) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
    listeners.push_back(std::make_unique<UdpListener>(fd, port));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr = options.bind_address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      return BindFailure(errno, options, port);
    }
    TakeSmaller(buffer, PrepareReceiving(fd, options.receive_buffer));
  }
  return {};
}

}  // namespace cli
