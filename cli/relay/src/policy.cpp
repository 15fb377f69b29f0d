#include "cli/relay/policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "cli/listen/output.h"

namespace cli {
namespace {

std::string Dotted(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "?";
  const in_addr value{address};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

bool SamePassword(const packet::SecureOnPassword& secret,
                  const packet::MagicPacketReading& reading) {
  return secret.size == reading.password_size &&
         std::equal(secret.bytes.begin(), secret.bytes.begin() + static_cast<long>(secret.size),
                    reading.password.begin());
}

}  // namespace

RelayPolicy::RelayPolicy(const RelayOptions& options, std::optional<AllowList> allow)
    : options_(options),
      allow_(std::move(allow)),
      gate_(options.rate_per_mac, options.rate_total) {}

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
  const SourceAddress from = ReadSourceAddress(arrival.from_address);
  if (!from.ipv6 && std::find(local.own_addresses.begin(), local.own_addresses.end(), from.ipv4) !=
                        local.own_addresses.end()) {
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

Decision RelayPolicy::Decide(const Arrival& arrival, const LocalView& local,
                             RelayGate::Clock::time_point now) {
  Decision decision;
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  decision.magic = reading.kind == packet::MagicPacketReading::Kind::kMagicPacket;
  decision.mac = reading.mac;
  if (decision.reason = LoopReason(arrival, local); !decision.reason.empty()) return decision;
  if (!arrival.ethernet && !options_.allow_from.empty() &&
      std::none_of(options_.allow_from.begin(), options_.allow_from.end(),
                   [from = ReadSourceAddress(arrival.from_address)](const Network& n) {
                     return n.Contains(from);
                   })) {
    decision.reason = "source not in --allow-from";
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
    return decision;
  }
  if (machine != nullptr && machine->password.size > 0) {
    decision.password = machine->password;
  } else if (options_.secret.size == 0) {
    std::copy(reading.password.begin(), reading.password.end(), decision.password.bytes.begin());
    decision.password.size = reading.password_size;
  }
  switch (gate_.Check(reading.mac, now)) {
    case RelayGate::Verdict::kRelay:
      decision.kind = Decision::Kind::kRelay;
      break;
    case RelayGate::Verdict::kDuplicate:
      decision.kind = Decision::Kind::kDuplicate;
      decision.reason = "relayed less than a second ago";
      break;
    case RelayGate::Verdict::kLimitedMac:
      decision.kind = Decision::Kind::kLimited;
      decision.reason =
          "more than " + std::to_string(options_.rate_per_mac) + " relays of this MAC a minute";
      break;
    case RelayGate::Verdict::kLimitedTotal:
      decision.kind = Decision::Kind::kLimited;
      decision.reason = "more than " + std::to_string(options_.rate_total) + " relays a minute";
      break;
  }
  return decision;
}

}  // namespace cli
