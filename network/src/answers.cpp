#include "network/answers.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace network {

namespace {

// The sender of the ICMP error that one control message of the error queue carries; nullopt
// for a message of another kind or an error of another origin.
std::optional<sockaddr_storage> IcmpSender(const cmsghdr& c) {
  const bool v4 = c.cmsg_level == IPPROTO_IP && c.cmsg_type == IP_RECVERR;
  const bool v6 = c.cmsg_level == IPPROTO_IPV6 && c.cmsg_type == IPV6_RECVERR;
  if (!v4 && !v6) return std::nullopt;
  sock_extended_err queued{};
  // The sender's address follows the error in the message (SO_EE_OFFENDER).
  const std::size_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (c.cmsg_len < CMSG_LEN(sizeof queued + length)) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(CMSG_DATA(&c));
  std::memcpy(&queued, data, sizeof queued);
  if (queued.ee_origin != SO_EE_ORIGIN_ICMP && queued.ee_origin != SO_EE_ORIGIN_ICMP6) {
    return std::nullopt;
  }
  sockaddr_storage from{};
  std::memcpy(&from, data + sizeof queued, length);
  if (from.ss_family != AF_INET && from.ss_family != AF_INET6) return std::nullopt;
  return from;
}

}  // namespace

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return a.ss_family == AF_INET && reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
                                       reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
}

std::string HostText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
              sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
              sizeof text);
  }
  return text;
}

std::optional<std::uint16_t> EchoReplySequence(std::span<const std::uint8_t> bytes,
                                               const sockaddr_storage& from,
                                               const sockaddr_storage& to, bool v6, bool raw,
                                               std::uint16_t identifier) {
  if (!SameHost(from, to)) return std::nullopt;
  if (raw && !v6) {
    if (bytes.size() < sizeof(iphdr)) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (header < sizeof(iphdr) || bytes.size() < header) return std::nullopt;
    bytes = bytes.subspan(header);
  }
  if (bytes.size() < 8) return std::nullopt;
  const std::uint8_t reply = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
  if (bytes[0] != reply || bytes[1] != 0) return std::nullopt;
  // A datagram socket's identifier is the kernel's, which hands it only replies that carry it.
  if (raw && static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]) != identifier) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
}

bool AnsweredBy(const ConnectEnd& end, const sockaddr_storage& to) {
  if (end.error == 0) return true;
  if (end.error != ECONNREFUSED) return false;
  return !end.icmp_from || SameHost(*end.icmp_from, to);
}

std::string ConnectEndText(const ConnectEnd& end, const sockaddr_storage& to) {
  std::string text = std::strerror(end.error);
  if (end.error == ECONNREFUSED && end.icmp_from && !SameHost(*end.icmp_from, to)) {
    text += " by " + HostText(*end.icmp_from) + ", not by the machine";
  }
  return text;
}

void KeepIcmpSenders(int fd, int family) {
  const int on = 1;
  const int level = family == AF_INET6 ? static_cast<int>(IPPROTO_IPV6) : IPPROTO_IP;
  const int name = family == AF_INET6 ? IPV6_RECVERR : IP_RECVERR;
  static_cast<void>(::setsockopt(fd, level, name, &on, sizeof on));
}

ConnectEnd ReadConnectEnd(int fd, int error) {
  ConnectEnd end{error, std::nullopt};
  if (error == 0) return end;
  // The queue holds the errors of this connect alone: the last ICMP one is what ended it.
  for (int i = 0; i < 8; ++i) {
    std::array<char, 512> control{};
    std::array<std::uint8_t, 64> data{};
    iovec part{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (auto from = IcmpSender(*c)) end.icmp_from = from;
    }
  }
  return end;
}

}  // namespace network
