#pragma once

#include <string>

#include "network/arrival_text.h"
#include "network/receiver.h"
#include "packet/magic_packet.h"

namespace cli {

// Appends the line for one arrival:
// "<time> from 192.0.2.7:53012 to port 9, 102 bytes: <description>" for a datagram (from
// "[2001:db8::1]:53012" for an IPv6 sender),
// "<time> from 02-00-00-00-00-01 on eth0, 102 bytes: <description>" for a frame.
void AppendTextLine(const network::Arrival& arrival, const packet::MagicPacketReading& reading,
                    network::TimeText& times, std::string& out);

// Appends the same as one JSON object on a line of its own (the fields are in the manual
// page).
void AppendJsonLine(const network::Arrival& arrival, const packet::MagicPacketReading& reading,
                    network::TimeText& times, std::string& out);

}  // namespace cli
