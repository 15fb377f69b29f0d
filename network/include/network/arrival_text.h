#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>
#include <string>

#include "packet/magic_packet.h"

namespace network {

// An IPv4 address (network byte order) in dotted decimal, "192.0.2.7".
[[nodiscard]] std::string Dotted(in_addr_t address);

// One line for a monitor: "magic packet for XX-..." (with "at offset K" when K is not 0)
// or "not a magic packet: <why>".
[[nodiscard]] std::string DescribeMagicPacket(const packet::MagicPacketReading& reading);

// Receive times as local time with milliseconds and the UTC offset,
// "2026-12-16T09:30:00.123+09:00"; the date and zone of the last second are kept, as a
// flood brings many datagrams within one.
class TimeText {
 public:
  void Append(const timespec& time, std::string& out);

 private:
  std::time_t second_ = -1;
  std::string date_;
  std::string zone_;
};

// The text of a UDP sender's address: "192.0.2.7" (also for an IPv4 sender on a socket
// that takes IPv6, where it arrives as ::ffff:192.0.2.7), "2001:db8::1", and for a
// link-local address the interface it came in on, "fe80::1%eth0" (its index where the
// interface has no name).
[[nodiscard]] std::string SourceAddressText(const sockaddr_storage& address);
// The same, and whether it is an IPv6 address (which a line writes in brackets before a
// port).
[[nodiscard]] std::string SourceAddressText(const sockaddr_storage& address, bool& ipv6);

}  // namespace network
