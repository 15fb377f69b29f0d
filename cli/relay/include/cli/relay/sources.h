#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "cli/relay/tables.h"
#include "network/receiver.h"
#include "network/routes.h"
#include "packet/magic_packet.h"

namespace cli {

// The sender of `arrival` as the budgets count it (see SourceKey).
[[nodiscard]] SourceKey KeyOf(const network::Arrival& arrival);

// Whether an IPv4 address (network byte order) is one of the loopback network's, 127.0.0.0/8:
// each is this machine's own.
[[nodiscard]] bool IsLoopback(in_addr_t address);

// The reverse-path check: a datagram is taken only on the interface by which the kernel's
// route to its sender leaves, so that a sender on one network cannot pass for one on
// another. The kernel is asked once a second at most per sender (an IPv4 address, or an
// IPv6 network of 64 bits), in a table of at most kMaxSenders.
class ReversePath {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSenders = 10000;
  static constexpr std::chrono::seconds kKeep{1};

  explicit ReversePath(network::RouteTable& routes) : routes_(routes), cache_(kMaxSenders) {}

  // The way back to a sender: the interface its route leaves by, or the errno of a look-up
  // that failed.
  struct Way {
    int interface_index = 0;
    int error = 0;
  };

  // The way back to `sender` (a sockaddr_in or sockaddr_in6).
  [[nodiscard]] Way Back(const sockaddr_storage& sender, Clock::time_point now);

 private:
  struct Known {
    Way way;
    Clock::time_point asked;
  };
  using Key = std::array<std::uint8_t, 18>;  // the family, then the address

  network::RouteTable& routes_;
  LruTable<Key, Known> cache_;
};

// Wrong secrets from each sender: after kMostGuesses different wrong ones within a minute
// the sender is ignored for kLockout. At most kMaxSenders are remembered, the least
// recently seen forgotten first.
class SecretGuesses {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kMostGuesses = 5;
  static constexpr std::chrono::seconds kWithin{60};
  static constexpr std::chrono::minutes kLockout{10};
  static constexpr std::size_t kMaxSenders = 10000;

  SecretGuesses() : senders_(kMaxSenders) {}

  // Whether `sender` is locked out at `now`.
  [[nodiscard]] bool LockedOut(const SourceKey& sender, Clock::time_point now);
  // Counts a wrong secret (`guess`, the password that came, of `size` bytes; a repeat of a
  // guess within the minute is no new one); true when it locks the sender out.
  [[nodiscard]] bool Wrong(const SourceKey& sender, const std::array<std::uint8_t, 6>& guess,
                           std::size_t size, Clock::time_point now);

  [[nodiscard]] std::size_t size() const { return senders_.size(); }

 private:
  struct Guess {
    Clock::time_point at;
    std::array<std::uint8_t, 6> bytes{};
    std::size_t size = 0;
  };
  struct Sender {
    std::array<Guess, kMostGuesses> guesses{};
    unsigned count = 0;  // the latest first
    std::optional<Clock::time_point> locked_until;
  };

  LruTable<SourceKey, Sender> senders_;
};

}  // namespace cli
