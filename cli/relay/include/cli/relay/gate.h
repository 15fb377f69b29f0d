#pragma once

#include <chrono>
#include <map>

#include "packet/magic_packet.h"

namespace cli {

// Decides, for a magic packet that may be relayed, whether it goes out now: copies of one
// MAC within a second of its last relay go once, and relays are limited per MAC and in all
// by token buckets that refill over a minute. The time comes from the caller, so that
// tests set it.
class RelayGate {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict { kRelay, kDuplicate, kLimitedMac, kLimitedTotal };

  // At most `per_mac` relays of one MAC and `total` in all a minute, each as a burst at
  // once and then evenly over the minute.
  RelayGate(unsigned per_mac, unsigned total);

  // Whether the packet for `mac` arriving at `now` goes out; a relay is counted.
  [[nodiscard]] Verdict Check(const packet::MacAddress& mac, Clock::time_point now);

  // A relay within this long of the last one for the same MAC is a duplicate.
  static constexpr std::chrono::seconds kDuplicateWindow{1};
  // Buckets refill over this.
  static constexpr std::chrono::seconds kRatePeriod{60};

 private:
  // Relays left now in a bucket of `capacity` that held `tokens` at `since`.
  struct Bucket {
    double tokens = 0;
    Clock::time_point since;
  };
  struct MacState {
    Bucket bucket;
    Clock::time_point last_relay;
  };

  static void Refill(Bucket& bucket, unsigned capacity, Clock::time_point now);
  void Forget(Clock::time_point now);

  unsigned per_mac_;
  unsigned total_;
  Bucket all_;
  // Only MACs relayed within the last period: a bucket that is full again and a duplicate
  // window that has passed are the same as none.
  std::map<packet::MacAddress, MacState> macs_;
  Clock::time_point forgot_at_;
};

}  // namespace cli
