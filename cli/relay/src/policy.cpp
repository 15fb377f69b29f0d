#include "cli/relay/policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "network/arrival_text.h"

namespace cli {

using network::Arrival;
using network::DescribeMagicPacket;
using network::Dotted;
using network::RouteTable;
using network::SourceAddressText;

namespace {

bool SamePassword(const packet::SecureOnPassword& secret,
                  const packet::MagicPacketReading& reading) {
  return secret.size == reading.password_size &&
         std::equal(secret.bytes.begin(), secret.bytes.begin() + static_cast<long>(secret.size),
                    reading.password.begin());
}

std::string NameOf(const LocalView& local, int index) {
  const auto found =
      std::find_if(local.names.begin(), local.names.end(),
                   [index](const std::pair<int, std::string>& n) { return n.first == index; });
  if (found != local.names.end()) return found->second;
  return "interface " + std::to_string(index);
}

// Its own broadcast come back: from an own address and the port of a sending socket, on
// an out interface (an echo comes back by the interface it went out of; the address and
// port alone can be forged from any network that sees the relay's packets).
bool IsOwnEcho(const Arrival& arrival, const SourceAddress& from, const LocalView& local) {
  if (arrival.ethernet || from.ipv6 || arrival.in_interface == 0) return false;
  if (std::none_of(local.outs.begin(), local.outs.end(), [&arrival](const LocalView::Out& out) {
        return out.index == arrival.in_interface;
      })) {
    return false;
  }
  if (std::find(local.own_ports.begin(), local.own_ports.end(), arrival.from_port) ==
      local.own_ports.end()) {
    return false;
  }
  return std::find(local.own_addresses.begin(), local.own_addresses.end(), from.ipv4) !=
         local.own_addresses.end();
}

}  // namespace

RelayPolicy::RelayPolicy(const RelayOptions& options, std::optional<AllowList> allow,
                         RouteTable& routes)
    : options_(options),
      allow_(std::move(allow)),
      gate_(options.rate_per_mac, options.rate_total, options.rate_source),
      reverse_path_(routes) {}

std::string RelayPolicy::LoopReason(const Arrival& arrival, const LocalView& local) const {
  if (arrival.ethernet) {
    for (const LocalView::Out& out : local.outs) {
      if (out.mac && *out.mac == arrival.from_mac) return "sent by this machine's " + out.name;
    }
    return {};
  }
  for (const LocalView::Out& out : local.outs) {
    if (out.index != 0 && out.index == arrival.in_interface) {
      return "arrived on " + out.name + ", an interface it relays to";
    }
  }
  const SourceAddress from = ReadSourceAddress(arrival.from_address, arrival.over_ipv4);
  if (!from.ipv6 &&
      (IsLoopback(from.ipv4) || std::find(local.own_addresses.begin(), local.own_addresses.end(),
                                          from.ipv4) != local.own_addresses.end())) {
    return "sent by this machine (" + Dotted(from.ipv4) + ")";
  }
  if (from.ipv6 &&
      (IN6_IS_ADDR_LOOPBACK(&from.address6) ||
       std::any_of(local.own_ipv6.begin(), local.own_ipv6.end(), [&from](const in6_addr& own) {
         return IN6_ARE_ADDR_EQUAL(&own, &from.address6);
       }))) {
    return "sent by this machine (" + SourceAddressText(arrival.from_address) + ")";
  }
  return {};
}

std::string RelayPolicy::ReversePathReason(const Arrival& arrival, const LocalView& local,
                                           RelayGate::Clock::time_point now) {
  sockaddr_storage sender = arrival.from_address;
  const SourceAddress from = ReadSourceAddress(arrival.from_address, arrival.over_ipv4);
  if (from.ipv6 && IN6_IS_ADDR_LINKLOCAL(&from.address6)) {
    // A link-local sender is on the link it arrived by: no router passes its datagrams on.
    return {};
  }
  if (!from.ipv6) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = from.ipv4;
    sender = {};
    std::memcpy(&sender, &ipv4, sizeof ipv4);
  }
  const ReversePath::Way way = reverse_path_.Back(sender, now);
  if (way.error == 0 && way.interface_index == arrival.in_interface) return {};
  const std::string who = from.ipv6 ? SourceAddressText(arrival.from_address) : Dotted(from.ipv4);
  if (way.error != 0) {
    return "no route back to " + who + " (" + std::strerror(way.error) + ")";
  }
  return "arrived on " + NameOf(local, arrival.in_interface) + ", but the route back to " + who +
         " leaves by " + NameOf(local, way.interface_index);
}

std::string RelayPolicy::SourceReason(const Arrival& arrival, const LocalView& local,
                                      RelayGate::Clock::time_point now) {
  if (!options_.from.empty()) {
    const bool listed = arrival.ethernet
                            ? std::find(options_.from.begin(), options_.from.end(),
                                        arrival.interface) != options_.from.end()
                            : arrival.in_interface != 0 &&
                                  std::find(local.from_indexes.begin(), local.from_indexes.end(),
                                            arrival.in_interface) != local.from_indexes.end();
    if (!listed) {
      const std::string on =
          arrival.ethernet ? std::string(arrival.interface) : NameOf(local, arrival.in_interface);
      return "arrived on " + on + ", not a --from interface";
    }
  }
  // A raw frame has no address: it comes only from --ethernet's interface.
  if (arrival.ethernet) return {};
  const SourceAddress from = ReadSourceAddress(arrival.from_address, arrival.over_ipv4);
  if (from.mapped) {
    return "an IPv6 datagram from an IPv4-mapped address: it is no IPv4 sender";
  }
  if (options_.reverse_path) {
    if (std::string why = ReversePathReason(arrival, local, now); !why.empty()) return why;
  }
  if (!options_.allow_from.empty() &&
      std::none_of(options_.allow_from.begin(), options_.allow_from.end(),
                   [&from](const Network& n) { return n.Contains(from); })) {
    return "source not in --allow-from";
  }
  return {};
}

void RelayPolicy::GateDecision(const packet::MacAddress& mac, const LocalView& local,
                               RelayGate::Clock::time_point now, Decision& decision) {
  const auto packets = static_cast<unsigned>(options_.copies * local.places);
  switch (gate_.Check(decision.source, mac, packets, now)) {
    case RelayGate::Verdict::kRelay:
      decision.kind = Decision::Kind::kRelay;
      break;
    case RelayGate::Verdict::kDuplicate:
      decision.kind = Decision::Kind::kDuplicate;
      decision.reason = "relayed less than a second ago";
      break;
    case RelayGate::Verdict::kLimitedSource:
      decision.kind = Decision::Kind::kLimited;
      decision.reason =
          "more than " + std::to_string(options_.rate_source) + " relays from this sender a minute";
      break;
    case RelayGate::Verdict::kLimitedMac:
      decision.kind = Decision::Kind::kLimited;
      decision.reason =
          "more than " + std::to_string(options_.rate_per_mac) + " relays of this MAC a minute";
      break;
    case RelayGate::Verdict::kLimitedTotal:
      decision.kind = Decision::Kind::kLimited;
      decision.reason =
          "more than " + std::to_string(options_.rate_total) + " packets a minute in all";
      break;
  }
}

Decision RelayPolicy::Decide(const Arrival& arrival, const LocalView& local,
                             RelayGate::Clock::time_point now) {
  Decision decision;
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  decision.magic = reading.kind == packet::MagicPacketReading::Kind::kMagicPacket;
  decision.mac = reading.mac;
  decision.source = KeyOf(arrival);
  if (IsOwnEcho(arrival, ReadSourceAddress(arrival.from_address, arrival.over_ipv4), local)) {
    decision.kind = Decision::Kind::kEcho;
    return decision;
  }
  if (decision.reason = LoopReason(arrival, local); !decision.reason.empty()) return decision;
  if (decision.reason = SourceReason(arrival, local, now); !decision.reason.empty()) {
    return decision;
  }
  if (options_.secret.size > 0 && guesses_.LockedOut(decision.source, now)) {
    decision.kind = Decision::Kind::kIgnored;
    return decision;
  }
  if (!decision.magic) {
    decision.reason = DescribeMagicPacket(reading);
    return decision;
  }
  const Machine* machine = allow_ ? allow_->Find(reading.mac) : nullptr;
  if (allow_ && machine == nullptr) {
    decision.reason = "not in the allow list";
    return decision;
  }
  if (options_.secret.size > 0 && !SamePassword(options_.secret, reading)) {
    decision.reason = "without the SecureOn password that --secret asks for";
    if (guesses_.Wrong(decision.source, reading.password, reading.password_size, now)) {
      decision.reason += ": " + std::to_string(SecretGuesses::kMostGuesses) +
                         " wrong ones from this sender within a minute, which is ignored for " +
                         std::to_string(SecretGuesses::kLockout.count()) + " minutes";
    }
    return decision;
  }
  if (machine != nullptr && machine->password.size > 0) {
    decision.password = machine->password;
  } else if (options_.secret.size == 0) {
    std::copy(reading.password.begin(), reading.password.end(), decision.password.bytes.begin());
    decision.password.size = reading.password_size;
  }
  GateDecision(reading.mac, local, now, decision);
  return decision;
}

void RelayPolicy::Count(const Decision& decision, unsigned packets,
                        RelayGate::Clock::time_point now) {
  gate_.Count(decision.source, decision.mac, packets, now);
}

}  // namespace cli
