#include "cli/listen/output.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace cli {
namespace {

using network::Arrival;

std::string SenderText(const Arrival& arrival, bool& ipv6) {
  ipv6 = false;
  if (arrival.ethernet) {
    return packet::FormatMacText(arrival.from_mac);
  }
  return network::SourceAddressText(arrival.from_address, ipv6);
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

void AppendTextLine(const network::Arrival& arrival, const packet::MagicPacketReading& reading,
                    network::TimeText& times, std::string& out) {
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
  out += network::DescribeMagicPacket(reading);
  out += '\n';
}

void AppendJsonLine(const network::Arrival& arrival, const packet::MagicPacketReading& reading,
                    network::TimeText& times, std::string& out) {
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
  line["description"] = network::DescribeMagicPacket(reading);
  // An interface name is whatever bytes its owner chose: never let one stop the output.
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

}  // namespace cli
