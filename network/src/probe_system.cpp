#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "network/probe.h"

namespace network {
namespace {

// The bytes after an echo's header: what ping sends too, so that a reply is easy to tell.
constexpr std::size_t kEchoPayload = 16;

socklen_t LengthOf(const sockaddr_storage& to) {
  return to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The address with port 0, as an ICMP socket is connected to it.
sockaddr_storage WithoutPort(const sockaddr_storage& to) {
  sockaddr_storage copy = to;
  if (copy.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&copy)->sin6_port = 0;
  } else {
    reinterpret_cast<sockaddr_in*>(&copy)->sin_port = 0;
  }
  return copy;
}

platform::Error SystemError(const char* call, int error) {
  return platform::Fail(std::string(call) + ": " + std::strerror(error), error);
}

// The internet checksum of `bytes` (RFC 1071).
std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  if (size % 2 == 1) sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// socket(2); when this process's descriptors have run out, once more after raising its soft
// limit to the hard one, as a program that needs a descriptor per machine should.
int OpenSocket(int family, int type, int protocol) {
  const int fd = ::socket(family, type, protocol);
  if (fd >= 0 || errno != EMFILE) return fd;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    errno = EMFILE;
    return -1;
  }
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    errno = EMFILE;
    return -1;
  }
  return ::socket(family, type, protocol);
}

// Opens an ICMP socket of `type` connected to `to`: the descriptor, or errno.
std::pair<int, int> OpenConnected(const sockaddr_storage& to, int type) {
  const bool v6 = to.ss_family == AF_INET6;
  const int fd = OpenSocket(to.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP));
  if (fd < 0) return {-1, errno};
  if (v6 && type == SOCK_RAW) {
    // Only echo replies: a raw ICMPv6 socket would get every ICMPv6 message of the address.
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    static_cast<void>(::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter));
  }
  const sockaddr_storage address = WithoutPort(to);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), LengthOf(address)) != 0) {
    const int error = errno;
    ::close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

bool Refused(int error) {
  return error == EACCES || error == EPERM || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT;
}

}  // namespace

SystemProbeSystem::SystemProbeSystem(
    std::function<platform::Result<bool>(const sockaddr_storage&)> neighbour_reachable)
    : neighbour_reachable_(std::move(neighbour_reachable)),
      identifier_(static_cast<std::uint16_t>(::getpid() & 0xFFFF)) {}

platform::Result<ProbeSocket> SystemProbeSystem::OpenEcho(const sockaddr_storage& to) {
  const std::size_t family = to.ss_family == AF_INET6 ? 1 : 0;
  int last = EACCES;
  if (!datagram_refused_[family]) {
    const auto [fd, error] = OpenConnected(to, SOCK_DGRAM);
    if (fd >= 0) return ProbeSocket{fd, ProbeMethod::kIcmp, false, family == 1, to};
    if (!Refused(error)) return SystemError("socket", error);
    datagram_refused_[family] = true;
    last = error;
  }
  if (!raw_refused_[family]) {
    const auto [fd, error] = OpenConnected(to, SOCK_RAW);
    if (fd >= 0) return ProbeSocket{fd, ProbeMethod::kIcmp, true, family == 1, to};
    if (!Refused(error)) return SystemError("socket", error);
    raw_refused_[family] = true;
    last = error;
  }
  return platform::Fail("no ICMP socket is allowed here", last);
}

platform::Result<void> SystemProbeSystem::SendEcho(const ProbeSocket& socket,
                                                   std::uint16_t sequence) {
  const bool v6 = socket.ipv6;
  std::array<std::uint8_t, 8 + kEchoPayload> echo{};
  echo[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  echo[4] = static_cast<std::uint8_t>(identifier_ >> 8);
  echo[5] = static_cast<std::uint8_t>(identifier_ & 0xFF);
  echo[6] = static_cast<std::uint8_t>(sequence >> 8);
  echo[7] = static_cast<std::uint8_t>(sequence & 0xFF);
  for (std::size_t i = 8; i < echo.size(); ++i) echo[i] = static_cast<std::uint8_t>(i);
  // The kernel sums a datagram socket's echo and every ICMPv6 message itself.
  if (socket.raw && !v6) {
    const std::uint16_t sum = Checksum(echo.data(), echo.size());
    echo[2] = static_cast<std::uint8_t>(sum >> 8);
    echo[3] = static_cast<std::uint8_t>(sum & 0xFF);
  }
  if (::send(socket.fd, echo.data(), echo.size(), MSG_NOSIGNAL) < 0) {
    return SystemError("send", errno);
  }
  return platform::Ok();
}

platform::Result<std::optional<std::uint16_t>> SystemProbeSystem::ReadEcho(
    const ProbeSocket& socket) {
  const bool v6 = socket.ipv6;
  std::optional<std::uint16_t> answered;
  // Enough for an IPv4 header with options and an echo reply of ours.
  std::array<std::uint8_t, 256> bytes{};
  for (;;) {
    // The kernel matches a datagram ICMP socket's replies by their identifier alone, not by
    // the address it is connected to: the sender is checked here.
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t size = ::recvfrom(socket.fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &from_length);
    if (size < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK || answered) return answered;
      return platform::Fail(std::strerror(error), error);
    }
    if (const auto sequence = EchoReplySequence(
            std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(size)), from,
            socket.to, v6, socket.raw, identifier_)) {
      answered = sequence;
    }
  }
}

platform::Result<ProbeSocket> SystemProbeSystem::StartConnect(const sockaddr_storage& to) {
  const int fd = OpenSocket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket", errno);
  // A refusal counts only when the machine itself made it, not a router or a firewall.
  KeepIcmpSenders(fd, to.ss_family);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), LengthOf(to)) != 0 &&
      errno != EINPROGRESS) {
    const int error = errno;
    ::close(fd);
    return platform::Fail(std::strerror(error), error);
  }
  // A connect that ended at once is seen at the first poll, as one that takes longer.
  return ProbeSocket{fd, ProbeMethod::kTcp, false, to.ss_family == AF_INET6, to};
}

ConnectEnd SystemProbeSystem::ConnectError(const ProbeSocket& socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return ReadConnectEnd(socket.fd, error);
}

platform::Result<int> SystemProbeSystem::Poll(std::span<pollfd> fds,
                                              std::chrono::milliseconds wait) {
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  if (ready < 0) return SystemError("poll", errno);
  return ready;
}

void SystemProbeSystem::Close(const ProbeSocket& socket) { ::close(socket.fd); }

ProbeSystem::TimePoint SystemProbeSystem::Now() { return std::chrono::steady_clock::now(); }

platform::Result<bool> SystemProbeSystem::NeighbourReachable(const sockaddr_storage& address) {
  if (!neighbour_reachable_) return false;
  return neighbour_reachable_(address);
}

}  // namespace network
