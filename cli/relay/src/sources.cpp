#include "cli/relay/sources.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace cli {

using network::Arrival;
using network::RouteAnswer;

SourceKey KeyOf(const Arrival& arrival) {
  SourceKey key;
  if (arrival.ethernet) {
    key.kind = SourceKey::Kind::kFrame;
    std::copy(arrival.from_mac.begin(), arrival.from_mac.end(), key.bytes.begin());
    return key;
  }
  if (arrival.from_address.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &arrival.from_address, sizeof ipv4);
    key.kind = SourceKey::Kind::kIpv4;
    std::memcpy(key.bytes.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    return key;
  }
  sockaddr_in6 ipv6{};
  std::memcpy(&ipv6, &arrival.from_address, sizeof ipv6);
  if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr) && arrival.over_ipv4) {
    key.kind = SourceKey::Kind::kIpv4;
    std::memcpy(key.bytes.data(), &ipv6.sin6_addr.s6_addr[12], 4);
    return key;
  }
  if (IN6_IS_ADDR_LINKLOCAL(&ipv6.sin6_addr)) {
    // fe80::/64 is on every link: a sender is its whole address on the link it came by.
    key.kind = SourceKey::Kind::kIpv6LinkLocal;
    std::memcpy(key.bytes.data(), ipv6.sin6_addr.s6_addr, sizeof ipv6.sin6_addr.s6_addr);
    key.scope =
        arrival.in_interface != 0 ? arrival.in_interface : static_cast<int>(ipv6.sin6_scope_id);
    return key;
  }
  key.kind = SourceKey::Kind::kIpv6Network;
  // The network's 64 bits; the rest stays zero.
  std::memcpy(key.bytes.data(), ipv6.sin6_addr.s6_addr, 8);
  return key;
}

bool IsLoopback(in_addr_t address) { return (ntohl(address) >> 24) == 127; }

ReversePath::Way ReversePath::Back(const sockaddr_storage& sender, Clock::time_point now) {
  Key key{};
  key[0] = static_cast<std::uint8_t>(sender.ss_family);
  if (sender.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &sender, sizeof ipv4);
    std::memcpy(&key[2], &ipv4.sin_addr, sizeof ipv4.sin_addr);
  } else {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &sender, sizeof ipv6);
    // One answer for each network of 64 bits: the route to a /64 is the same for every
    // address in it in practice, and a flood from many addresses of one /64 then asks
    // the kernel once a second, not once a datagram.
    std::memcpy(&key[2], &ipv6.sin6_addr, 8);
  }
  if (const Known* known = cache_.Find(key); known != nullptr && now - known->asked < kKeep) {
    return known->way;
  }
  Way way;
  // The way back as the kernel would choose it, bound to no interface.
  const auto answer = routes_.Lookup(sender, 0);
  if (const auto* route = std::get_if<RouteAnswer>(&answer)) {
    way.interface_index = route->interface_index;
  } else {
    way.error = std::get<int>(answer);
  }
  cache_.Touch(key) = Known{way, now};
  return way;
}

bool SecretGuesses::LockedOut(const SourceKey& sender, Clock::time_point now) {
  Sender* known = senders_.Find(sender);
  if (known == nullptr || !known->locked_until) return false;
  if (now < *known->locked_until) return true;
  *known = Sender{};
  return false;
}

bool SecretGuesses::Wrong(const SourceKey& sender, const std::array<std::uint8_t, 6>& guess,
                          std::size_t size, Clock::time_point now) {
  Sender& known = senders_.Touch(sender);
  // Guesses older than the minute no longer count.
  while (known.count > 0 && now - known.guesses[known.count - 1].at >= kWithin) --known.count;
  const auto same =
      std::find_if(known.guesses.begin(), known.guesses.begin() + known.count,
                   [&](const Guess& g) { return g.size == size && g.bytes == guess; });
  if (same != known.guesses.begin() + known.count) return false;
  std::move_backward(known.guesses.begin(), known.guesses.end() - 1, known.guesses.end());
  known.guesses.front() = Guess{now, guess, size};
  known.count = std::min(known.count + 1, kMostGuesses);
  if (known.count < kMostGuesses) return false;
  known.locked_until = now + kLockout;
  return true;
}

}  // namespace cli
