#include "network/arrival_text.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace network {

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

}  // namespace

std::string Dotted(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "?";
  const in_addr value{address};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

std::string SourceAddressText(const sockaddr_storage& address) {
  bool ipv6 = false;
  return AddressText(address, ipv6);
}

std::string SourceAddressText(const sockaddr_storage& address, bool& ipv6) {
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

}  // namespace network
