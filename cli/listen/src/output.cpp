#include "cli/listen/output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace cli {

std::string DescribeMagicPacket(const packet::MagicPacketReading& reading) {
  using Kind = packet::MagicPacketReading::Kind;
  switch (reading.kind) {
    case Kind::kMagicPacket: {
      std::string line = "magic packet for " + packet::FormatMacText(reading.mac);
      if (reading.offset != 0) line += " at offset " + std::to_string(reading.offset);
      if (reading.password_size > 0) {
        line += " with SecureOn password " + packet::FormatPasswordText(std::span(
                                                 reading.password.data(), reading.password_size));
      }
      return line;
    }
    case Kind::kWrongLength:
      return "not a magic packet: wrong length " + std::to_string(reading.length) +
             " (a magic packet has 102 bytes, or 106 or 108 with a password)";
    case Kind::kNoSyncStream:
      return "not a magic packet: no sync stream of six 0xFF bytes";
    case Kind::kCopyDiffers: {
      std::string line = "not a magic packet: copy " + std::to_string(reading.differing_copy) +
                         " of the MAC differs from the first";
      if (reading.offset != 0) {
        line += " (sync stream at offset " + std::to_string(reading.offset) + ")";
      }
      return line;
    }
  }
  return {};
}
namespace {

// The name of interface `index`, or its number where it has none. A flood from one
// link-local sender asks the kernel once a second, not once a datagram; a renamed
// interface shows its new name from then on.
std::string ScopeName(std::uint32_t index) {
  using Clock = std::chrono::steady_clock;
  static std::uint32_t last_index = 0;
  static std::string last_name;
  static Clock::time_point asked_at;
  const Clock::time_point now = Clock::now();
  if (index != last_index || now - asked_at >= std::chrono::seconds(1)) {
    char name[IF_NAMESIZE] = {};
    last_name = if_indextoname(index, name) != nullptr ? name : std::to_string(index);
    last_index = index;
    asked_at = now;
  }
  return last_name;
}

// The sender's address, and whether it is IPv6 (written in brackets before a port).
std::string AddressText(const sockaddr_storage& address, bool& ipv6) {
  char text[INET6_ADDRSTRLEN] = "?";
  ipv6 = false;
  if (address.ss_family == AF_INET) {
    const auto& from = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return text;
  const auto& from = reinterpret_cast<const sockaddr_in6&>(address);
  if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr)) {
    inet_ntop(AF_INET, &from.sin6_addr.s6_addr[12], text, sizeof text);
    return text;
  }
  ipv6 = true;
  inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
  // The kernel gives a scope to link-local senders only: the interface they came in on.
  if (from.sin6_scope_id == 0) return text;
  return std::string(text) + "%" + ScopeName(from.sin6_scope_id);
}

std::string SenderText(const Arrival& arrival, bool& ipv6) {
  ipv6 = false;
  if (arrival.ethernet) {
    return packet::FormatMacText(arrival.from_mac);
  }
  return AddressText(arrival.from_address, ipv6);
}

// "100.10" for a frame in VLAN 10 inside VLAN 100, as Linux names the interface that
// takes it (eth0.100.10).
std::string VlanText(const Arrival& arrival) {
  std::string text;
  for (std::size_t i = 0; i < arrival.vlan_count; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(arrival.vlan_ids[i]);
  }
  return text;
}

const char* VerdictText(packet::MagicPacketReading::Kind kind) {
  using Kind = packet::MagicPacketReading::Kind;
  switch (kind) {
    case Kind::kMagicPacket:
      return "magic-packet";
    case Kind::kWrongLength:
      return "wrong-length";
    case Kind::kNoSyncStream:
      return "no-sync-stream";
    case Kind::kCopyDiffers:
      return "copy-differs";
  }
  return "";
}

}  // namespace

std::string SourceAddressText(const sockaddr_storage& address) {
  bool ipv6 = false;
  return AddressText(address, ipv6);
}

void TimeText::Append(const timespec& time, std::string& out) {
  if (time.tv_sec != second_) {
    std::tm local{};
    localtime_r(&time.tv_sec, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    second_ = time.tv_sec;
    date_ = date;
    zone_ = std::string(zone, 3) + ":" + std::string(zone + 3, 2);
  }
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(time.tv_nsec / 1000000));
  out += date_;
  out += millis;
  out += zone_;
}

void AppendTextLine(const Arrival& arrival, const packet::MagicPacketReading& reading,
                    TimeText& times, std::string& out) {
  times.Append(arrival.time, out);
  out += " from ";
  bool ipv6 = false;
  const std::string sender = SenderText(arrival, ipv6);
  if (ipv6) out += '[';
  out += sender;
  if (ipv6) out += ']';
  if (arrival.ethernet) {
    out += " on ";
    out += arrival.interface;
    if (arrival.vlan_count > 0) {
      out += " VLAN ";
      out += VlanText(arrival);
    }
  } else {
    out += ':';
    out += std::to_string(arrival.from_port);
    out += " to port ";
    out += std::to_string(arrival.port);
  }
  out += ", ";
  out += std::to_string(arrival.length);
  out += " bytes: ";
  out += DescribeMagicPacket(reading);
  out += '\n';
}

void AppendJsonLine(const Arrival& arrival, const packet::MagicPacketReading& reading,
                    TimeText& times, std::string& out) {
  using Kind = packet::MagicPacketReading::Kind;
  using Json = nlohmann::ordered_json;
  const auto value_or_null = [](bool present, auto value) {
    return present ? Json(value) : Json();
  };
  const bool magic = reading.kind == Kind::kMagicPacket;
  std::string time;
  times.Append(arrival.time, time);
  Json line;
  line["time"] = time;
  bool ipv6 = false;
  line["source"] = SenderText(arrival, ipv6);
  line["source_port"] = value_or_null(!arrival.ethernet, arrival.from_port);
  line["port"] = value_or_null(!arrival.ethernet, arrival.port);
  line["interface"] = value_or_null(arrival.ethernet, arrival.interface);
  line["vlans"] =
      arrival.vlan_count > 0
          ? Json(std::vector<std::uint16_t>(
                arrival.vlan_ids.begin(),
                arrival.vlan_ids.begin() + static_cast<std::ptrdiff_t>(arrival.vlan_count)))
          : Json();
  line["length"] = arrival.length;
  line["verdict"] = VerdictText(reading.kind);
  line["mac"] = value_or_null(magic, packet::FormatMacText(reading.mac));
  line["password"] = value_or_null(
      reading.password_size > 0,
      packet::FormatPasswordText(std::span(reading.password.data(), reading.password_size)));
  line["offset"] = value_or_null(magic || reading.kind == Kind::kCopyDiffers, reading.offset);
  line["description"] = DescribeMagicPacket(reading);
  // An interface name is whatever bytes its owner chose: never let one stop the output.
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

}  // namespace cli
