#pragma once

#include <chrono>
#include <cstddef>

#include "cli/relay/tables.h"
#include "packet/magic_packet.h"

namespace cli {

// Decides, for a magic packet that may be relayed, whether it goes out now: copies of one
// MAC within a second of its last relay go once, and relays are limited per sender, per
// MAC and (in packets sent) in all, each over any 60 seconds: a count made at t counts
// until t + 60 s. Nothing is counted until the caller says what went out, so that a send
// that failed costs nothing. The time comes from the caller, so that tests set it.
class RelayGate {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict { kRelay, kDuplicate, kLimitedSource, kLimitedMac, kLimitedTotal };

  // At most `per_mac` relays of one MAC, `per_source` from one sender and `total` packets
  // in all within any minute.
  RelayGate(unsigned per_mac, unsigned total, unsigned per_source);

  // Whether a relay for `mac` from `source` that would send `packets` packets goes out at
  // `now`: whole or not at all. Counts nothing.
  [[nodiscard]] Verdict Check(const SourceKey& source, const packet::MacAddress& mac,
                              unsigned packets, Clock::time_point now);

  // Counts a relay that Check let through, of which `packets` packets went out; none (a
  // send that failed) costs nothing.
  void Count(const SourceKey& source, const packet::MacAddress& mac, unsigned packets,
             Clock::time_point now);

  // A relay within this long of the last one for the same MAC is a duplicate.
  static constexpr std::chrono::seconds kDuplicateWindow{1};
  // What no longer counts is swept away this often.
  static constexpr std::chrono::seconds kSweepEvery{60};
  // The most MACs and senders kept; beyond them the least recently seen go.
  static constexpr std::size_t kMaxKeys = 10000;

 private:
  struct MacState {
    SlidingCount relays;
    Clock::time_point last_relay;
  };

  void Sweep(Clock::time_point now);

  unsigned per_mac_;
  unsigned total_;
  unsigned per_source_;
  SlidingCount all_;
  LruTable<packet::MacAddress, MacState> macs_;
  LruTable<SourceKey, SlidingCount> sources_;
  Clock::time_point swept_at_;
  bool swept_ = false;
};

}  // namespace cli
