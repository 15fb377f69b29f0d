#include "cli/relay/lines.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/common/program.h"

namespace cli {
namespace {

using network::Arrival;
using network::SourceAddressText;

// The sender's address as the lines show it: an IPv4 sender's dotted, and a ::ffff:
// address that came over IPv6 as the IPv6 address it is.
std::string SenderAddressText(const Arrival& arrival) {
  if (arrival.from_address.ss_family == AF_INET6 && !arrival.over_ipv4) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &arrival.from_address, sizeof ipv6);
    if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
      char text[INET6_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
      return text;
    }
  }
  return SourceAddressText(arrival.from_address);
}

std::string SourceText(const Arrival& arrival) {
  if (arrival.ethernet) {
    return packet::FormatMacText(arrival.from_mac) + " on " + std::string(arrival.interface);
  }
  const std::string address = SenderAddressText(arrival);
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(arrival.from_port) +
         " to port " + std::to_string(arrival.port);
}

void AppendDecisionText(const Arrival& arrival, const Decision& decision, const Sent* sent,
                        std::string_view verdict, const RelayOptions& options,
                        network::TimeText& times, std::string& out) {
  times.Append(arrival.time, out);
  out += " from ";
  out += EscapeControls(SourceText(arrival));
  out += ", ";
  out += decision.magic ? packet::FormatMacText(decision.mac)
                        : std::to_string(arrival.length) + " bytes";
  out += ": ";
  out += verdict;
  if (sent != nullptr && sent->to.empty()) {
    out += ": nothing went out";
  } else if (sent != nullptr) {
    out += options.copies > 1 ? " " + std::to_string(options.copies) + " copies to " : " to ";
    for (std::size_t i = 0; i < sent->to.size(); ++i) {
      if (i > 0) out += ", ";
      out += sent->to[i].interface;
      out += ' ';
      out += sent->to[i].address.empty()
                 ? "as raw frames"
                 : sent->to[i].address + ":" + std::to_string(options.to_port);
    }
  } else {
    out += ": ";
    out += decision.reason;
  }
  out += '\n';
}

void AppendDecisionJson(const Arrival& arrival, const Decision& decision, const Sent* sent,
                        std::string_view verdict, const RelayOptions& options,
                        network::TimeText& times, std::string& out) {
  using Json = nlohmann::ordered_json;
  std::string time;
  times.Append(arrival.time, time);
  Json line;
  line["time"] = time;
  if (arrival.ethernet) {
    line["source"] = packet::FormatMacText(arrival.from_mac);
    line["source_port"] = nullptr;
    line["port"] = nullptr;
    line["interface"] = arrival.interface;
  } else {
    line["source"] = SenderAddressText(arrival);
    line["source_port"] = arrival.from_port;
    line["port"] = arrival.port;
    line["interface"] = nullptr;
  }
  line["length"] = arrival.length;
  line["mac"] = decision.magic ? Json(packet::FormatMacText(decision.mac)) : Json();
  line["relay"] = verdict;
  if (!decision.reason.empty()) {
    line["reason"] = decision.reason;
  } else if (sent != nullptr && !sent->whole) {
    line["reason"] = sent->reason.empty() ? Json("the send failed") : Json(sent->reason);
  } else {
    line["reason"] = nullptr;
  }
  Json to = Json();
  if (sent != nullptr && !sent->to.empty()) {
    to = Json::array();
    for (const Target& target : sent->to) {
      Json place;
      place["interface"] = target.interface;
      place["address"] = target.address.empty() ? Json() : Json(target.address);
      place["port"] = target.address.empty() ? Json() : Json(options.to_port);
      to.push_back(place);
    }
  }
  line["to"] = to;
  line["copies"] = sent != nullptr ? Json(options.copies) : Json();
  // An interface name is whatever bytes its owner chose: never let one stop the output.
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

}  // namespace

std::string_view VerdictWord(const Decision& decision, bool failed) {
  switch (decision.kind) {
    case Decision::Kind::kRelay:
      return failed ? "failed" : "sent";
    case Decision::Kind::kDenied:
      return "denied";
    case Decision::Kind::kDuplicate:
      return "duplicate";
    case Decision::Kind::kLimited:
      return "limited";
    case Decision::Kind::kEcho:
    case Decision::Kind::kIgnored:
      return "";
  }
  return "";
}

std::string FoldKey(const Arrival& arrival, const Decision& decision, std::string_view verdict) {
  std::string key = arrival.ethernet ? packet::FormatMacText(arrival.from_mac) + " on " +
                                           std::string(arrival.interface)
                                     : SourceAddressText(arrival.from_address);
  key += '\n';
  key += verdict;
  key += '\n';
  key += decision.reason;
  return key;
}

void AppendDecisionLine(const Arrival& arrival, const Decision& decision, const Sent* sent,
                        std::string_view verdict, const RelayOptions& options,
                        network::TimeText& times, std::string& out) {
  if (options.json) {
    AppendDecisionJson(arrival, decision, sent, verdict, options, times, out);
  } else {
    AppendDecisionText(arrival, decision, sent, verdict, options, times, out);
  }
}

void AppendFoldedLine(const LineFolder::Folded& f, bool json, network::TimeText& times,
                      std::string& out) {
  const std::size_t first = f.key.find('\n');
  const std::size_t second = f.key.find('\n', first + 1);
  const std::string source = f.key.substr(0, first);
  const std::string verdict = f.key.substr(first + 1, second - first - 1);
  const std::string reason = f.key.substr(second + 1);
  std::string time;
  times.Append(network::RealNow(), time);
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = time;
    line["source"] = source;
    line["relay"] = verdict;
    line["reason"] = reason;
    line["more"] = f.count;
    out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    out += time + " from " + EscapeControls(source) + ": " + verdict + ": " + reason +
           " \u2026 and " + std::to_string(f.count) + " more like it";
  }
  out += '\n';
}

void AppendDroppedLines(std::uint64_t dropped, bool json, network::TimeText& times,
                        std::string& out) {
  std::string time;
  times.Append(network::RealNow(), time);
  const std::string count = std::to_string(dropped);
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = time;
    line["dropped"] = dropped;
    line["reason"] = "output blocked";
    out += line.dump();
  } else {
    out += time + " " + count + " log lines dropped (output blocked)";
  }
  out += '\n';
}

std::string AnnounceText(const RelayOptions& options, const std::string& listening_on,
                         const OutNetworks& networks) {
  std::string text = "relaying from " + listening_on + " port";
  text += options.listen.ports.size() > 1 ? "s " : " ";
  for (const std::uint16_t port : options.listen.ports) {
    if (port != options.listen.ports.front()) text += ", ";
    text += std::to_string(port);
  }
  if (options.ethernet_in) text += " and Wake-on-LAN frames on " + *options.ethernet_in;
  text += " to ";
  for (std::size_t i = 0; i < networks.targets.size(); ++i) {
    const Target& target = networks.targets[i];
    if (i > 0) text += ", ";
    text += target.interface + " " +
            (target.address.empty() ? std::string("as raw frames")
                                    : target.address + " port " + std::to_string(options.to_port));
  }
  return text;
}

}  // namespace cli
