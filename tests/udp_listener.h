#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Sends `payload` as one datagram to `port` at 127.0.0.1, as a peer on this machine would.
inline void SendDatagram(std::uint16_t port, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// A UDP socket that tests bind to receive what the tool sends.
class UdpListener {
 public:
  // Binds `address` at an ephemeral port (or `port`), optionally to one interface only.
  explicit UdpListener(const char* address, std::uint16_t port = 0, const char* device = nullptr)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (device != nullptr &&
        ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device,
                     static_cast<socklen_t>(std::string(device).size())) != 0) {
      throw std::runtime_error("SO_BINDTODEVICE");
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("bind");
    }
    socklen_t length = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
  }
  ~UdpListener() { ::close(fd_); }
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  std::uint16_t Port() const { return port_; }

  // The next datagram, or nullopt when none arrives within `wait_ms`.
  std::optional<std::vector<unsigned char>> Receive(int wait_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return std::nullopt;
    std::vector<unsigned char> data(65536);
    const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(n));
    return data;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
