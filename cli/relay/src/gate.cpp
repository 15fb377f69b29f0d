#include "cli/relay/gate.h"

namespace cli {

RelayGate::RelayGate(unsigned per_mac, unsigned total, unsigned per_source)
    : per_mac_(per_mac),
      total_(total),
      per_source_(per_source),
      macs_(kMaxKeys),
      sources_(kMaxKeys) {}

void RelayGate::Sweep(Clock::time_point now) {
  if (swept_ && now - swept_at_ < kSweepEvery) return;
  swept_ = true;
  swept_at_ = now;
  // Only what no longer counts goes: an empty window whose duplicate window has passed is
  // the same as none.
  macs_.EraseIf([now](MacState& state) {
    return now - state.last_relay >= kDuplicateWindow && state.relays.Empty(now);
  });
  sources_.EraseIf([now](SlidingCount& count) { return count.Empty(now); });
}

RelayGate::Verdict RelayGate::Check(const SourceKey& source, const packet::MacAddress& mac,
                                    unsigned packets, Clock::time_point now) {
  Sweep(now);
  MacState* state = macs_.Find(mac);
  if (state != nullptr && now - state->last_relay < kDuplicateWindow) return Verdict::kDuplicate;
  if (SlidingCount* count = sources_.Find(source);
      count != nullptr && count->Used(now) + 1 > per_source_) {
    return Verdict::kLimitedSource;
  }
  if (state != nullptr && state->relays.Used(now) + 1 > per_mac_) return Verdict::kLimitedMac;
  if (all_.Used(now) + packets > total_) return Verdict::kLimitedTotal;
  return Verdict::kRelay;
}

void RelayGate::Count(const SourceKey& source, const packet::MacAddress& mac, unsigned packets,
                      Clock::time_point now) {
  if (packets == 0) return;
  MacState& state = macs_.Touch(mac);
  state.relays.Add(now, 1);
  state.last_relay = now;
  sources_.Touch(source).Add(now, 1);
  all_.Add(now, packets);
}

}  // namespace cli
