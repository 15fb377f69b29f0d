#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testing_support {

// A numeric IPv4 or IPv6 address ("fe80::1%veth0" with its interface) and port, as the
// kernel takes it; the interface is looked up in the calling thread's network namespace.
inline sockaddr_storage NumericAddress(const std::string& address, std::uint16_t port,
                                       socklen_t& size) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    throw std::runtime_error("not a numeric address: " + address);
  }
  sockaddr_storage at{};
  std::memcpy(&at, found->ai_addr, found->ai_addrlen);
  size = found->ai_addrlen;
  ::freeaddrinfo(found);
  return at;
}

// A UDP socket bound to one address at an ephemeral port, which sends datagrams from there,
// so that a test knows the source a receiver should name. It stays in the network
// namespace it was made in.
class UdpSender {
 public:
  explicit UdpSender(const std::string& address) {
    socklen_t size = 0;
    sockaddr_storage at = NumericAddress(address, 0, size);
    fd_ = ::socket(at.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      const std::string why = std::strerror(errno);
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot bind a sender to " + address + ": " + why);
    }
    // Both families keep the port at the same place.
    port_ = ntohs(reinterpret_cast<const sockaddr_in&>(at).sin_port);
  }
  ~UdpSender() { ::close(fd_); }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  std::uint16_t Port() const { return port_; }

  void SendTo(const std::string& address, std::uint16_t port, const std::string& payload) {
    socklen_t size = 0;
    const sockaddr_storage to = NumericAddress(address, port, size);
    if (::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 size) != static_cast<ssize_t>(payload.size())) {
      throw std::runtime_error("cannot send to " + address + ": " + std::strerror(errno));
    }
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
