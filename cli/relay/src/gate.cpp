#include "cli/relay/gate.h"

#include <algorithm>

namespace cli {

RelayGate::RelayGate(unsigned per_mac, unsigned total)
    : per_mac_(per_mac), total_(total), all_{static_cast<double>(total), Clock::time_point{}} {}

void RelayGate::Refill(Bucket& bucket, unsigned capacity, Clock::time_point now) {
  if (now <= bucket.since) return;
  const std::chrono::duration<double> passed = now - bucket.since;
  const double per_second =
      static_cast<double>(capacity) / static_cast<double>(kRatePeriod.count());
  bucket.tokens =
      std::min(static_cast<double>(capacity), bucket.tokens + passed.count() * per_second);
  bucket.since = now;
}

void RelayGate::Forget(Clock::time_point now) {
  // Once a period: every entry then older than a period is full again.
  if (now - forgot_at_ < kRatePeriod) return;
  forgot_at_ = now;
  std::erase_if(
      macs_, [now](const auto& entry) { return now - entry.second.bucket.since >= kRatePeriod; });
}

RelayGate::Verdict RelayGate::Check(const packet::MacAddress& mac, Clock::time_point now) {
  Forget(now);
  const auto found = macs_.find(mac);
  if (found != macs_.end() && now - found->second.last_relay < kDuplicateWindow) {
    return Verdict::kDuplicate;
  }
  Bucket mine{static_cast<double>(per_mac_), now};
  if (found != macs_.end()) {
    mine = found->second.bucket;
    Refill(mine, per_mac_, now);
  }
  if (mine.tokens < 1) return Verdict::kLimitedMac;
  Refill(all_, total_, now);
  if (all_.tokens < 1) return Verdict::kLimitedTotal;
  all_.tokens -= 1;
  mine.tokens -= 1;
  macs_[mac] = MacState{mine, now};
  return Verdict::kRelay;
}

}  // namespace cli
