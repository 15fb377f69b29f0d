#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testing_support {

// Why a datagram cannot go from 127.0.0.1 to 127.0.0.1 here, or empty when it can. A package
// build may run in a network namespace of its own whose loopback interface is down.
inline std::string LoopbackUnusable() {
  static const std::string why = []() -> std::string {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    std::string failure;
    const char byte = 'x';
    pollfd ready{fd, POLLIN, 0};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      failure = std::string("bind to 127.0.0.1: ") + std::strerror(errno);
    } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      failure = std::string("getsockname: ") + std::strerror(errno);
    } else if (::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) != 1) {
      failure = std::string("sendto 127.0.0.1: ") + std::strerror(errno);
    } else if (::poll(&ready, 1, 2000) != 1) {
      failure = "a datagram sent to 127.0.0.1 did not arrive within 2 s";
    }
    ::close(fd);
    return failure;
  }();
  return why;
}

}  // namespace testing_support

// Skips the test that sends over loopback, saying why, where loopback cannot carry a datagram.
#define SKIP_WITHOUT_LOOPBACK()                                                                    \
  if (const std::string loopback_why = testing_support::LoopbackUnusable(); !loopback_why.empty()) \
  GTEST_SKIP() << "loopback is unusable here (" << loopback_why << "); this test needs it"
