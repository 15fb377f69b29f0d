#pragma once

#include <sys/socket.h>

#include <ctime>
#include <string>

#include "cli/listen/receiver.h"
#include "packet/magic_packet.h"

namespace cli {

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

// Appends the line for one arrival:
// "<time> from 192.0.2.7:53012 to port 9, 102 bytes: <description>" for a datagram (from
// "[2001:db8::1]:53012" for an IPv6 sender),
// "<time> from 02-00-00-00-00-01 on eth0, 102 bytes: <description>" for a frame.
void AppendTextLine(const Arrival& arrival, const packet::MagicPacketReading& reading,
                    TimeText& times, std::string& out);

// Appends the same as one JSON object on a line of its own (the fields are in the manual
// page).
void AppendJsonLine(const Arrival& arrival, const packet::MagicPacketReading& reading,
                    TimeText& times, std::string& out);

}  // namespace cli
