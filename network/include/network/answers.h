#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace network {

// Whether `a` and `b` are the same host: the same family and address, ports and scopes
// aside.
[[nodiscard]] bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// The address alone, as written: "10.1.0.2", "2001:db8::5".
[[nodiscard]] std::string HostText(const sockaddr_storage& address);

// The sequence number of one datagram read from an echo socket (ICMPv6 when `v6`) when it
// is an echo reply to one of our requests and it came from `to`; nullopt for anything
// else. The kernel hands a datagram ICMP socket every reply that carries its identifier,
// whoever sent it, so the sender `from` is what tells. A raw IPv4 socket (`raw`) reads the
// IP header too, and on a raw socket the identifier is ours to check (`identifier`).
[[nodiscard]] std::optional<std::uint16_t> EchoReplySequence(std::span<const std::uint8_t> bytes,
                                                             const sockaddr_storage& from,
                                                             const sockaddr_storage& to, bool v6,
                                                             bool raw, std::uint16_t identifier);

// How a TCP connect ended: its error (0: accepted) and, when an ICMP error ended it, the
// host that sent that error.
struct ConnectEnd {
  int error = 0;
  std::optional<sockaddr_storage> icmp_from;
};

// Whether the machine at `to` answered a connect that ended as `end`: it accepted, or it
// refused itself (a reset, or an ICMP error it sent). A refusal that another host sent (a
// router's port unreachable, a firewall's REJECT) says nothing of the machine.
[[nodiscard]] bool AnsweredBy(const ConnectEnd& end, const sockaddr_storage& to);

// Why a connect that was no answer ended, in words: "No route to host", "Connection
// refused by 10.77.0.2, not by the machine".
[[nodiscard]] std::string ConnectEndText(const ConnectEnd& end, const sockaddr_storage& to);

// Asks the kernel to queue the ICMP errors a TCP connect on `fd` (of `family`) meets with
// their sender (IP_RECVERR, IPV6_RECVERR), for ReadConnectEnd. Where that cannot be set,
// a refusal counts as the machine's, as before.
void KeepIcmpSenders(int fd, int family);

// The end of a connect on `fd` that ended with `error`: the sender of the ICMP error
// queued on the socket, if one is.
[[nodiscard]] ConnectEnd ReadConnectEnd(int fd, int error);

}  // namespace network
