#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace cli {

// Who sent an arrival, as the relay's budgets count senders: an IPv4 address, an IPv6
// network of 64 bits (one site hands out a /64 to each of its machines, so an address
// within it is no new sender), an IPv6 link-local address with the interface it arrived
// on (fe80::/64 is every link's, so only the link tells its senders apart), or the MAC of
// a raw frame. Ordered, so that tables keyed by it cannot be slowed by keys chosen to
// collide.
struct SourceKey {
  enum class Kind : std::uint8_t { kNone, kIpv4, kIpv6Network, kIpv6LinkLocal, kFrame };
  Kind kind = Kind::kNone;
  std::array<std::uint8_t, 16> bytes{};
  int scope = 0;  // kIpv6LinkLocal: the index of the interface it arrived on

  friend auto operator<=>(const SourceKey&, const SourceKey&) = default;
};

// A table that keeps at most `capacity` keys: when a new key finds it full, the key seen
// least recently goes. Every look-up counts as seeing the key. Ordered by key, so that no
// choice of keys slows it down.
template <typename Key, typename Value>
class LruTable {
 public:
  explicit LruTable(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The value of `key`, marked as just seen; null when the table has none.
  [[nodiscard]] Value* Find(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  // The value of `key`, made (from `Value{}`) when there is none, marked as just seen.
  Value& Touch(const Key& key) {
    if (Value* value = Find(key)) return *value;
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, Value{});
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }

  // Removes every entry for which `forget(value)` is true.
  template <typename Predicate>
  void EraseIf(Predicate forget) {
    for (auto entry = order_.begin(); entry != order_.end();) {
      if (forget(entry->second)) {
        index_.erase(entry->first);
        entry = order_.erase(entry);
      } else {
        ++entry;
      }
    }
  }

  [[nodiscard]] std::size_t size() const { return index_.size(); }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::list<std::pair<Key, Value>> order_;  // the most recently seen first
  std::map<Key, typename std::list<std::pair<Key, Value>>::iterator> index_;
};

// What was counted within the last `kWindow`, exactly: a log of the times with what each
// counted, the oldest first. A count made at t stops counting at t + kWindow.
class SlidingCount {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // What counts at `now`; what has gone out of the window is forgotten.
  [[nodiscard]] std::uint64_t Used(Clock::time_point now) {
    while (head_ < entries_.size() && now - entries_[head_].first >= kWindow) {
      sum_ -= entries_[head_].second;
      ++head_;
    }
    if (head_ == entries_.size()) {
      entries_.clear();
      head_ = 0;
    } else if (head_ > entries_.size() / 2) {
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return sum_;
  }

  // Counts `amount` at `now` (never before the last count).
  void Add(Clock::time_point now, std::uint64_t amount) {
    if (amount == 0) return;
    entries_.emplace_back(now, amount);
    sum_ += amount;
  }

  // Whether nothing counts any more at `now`.
  [[nodiscard]] bool Empty(Clock::time_point now) { return Used(now) == 0; }

 private:
  std::vector<std::pair<Clock::time_point, std::uint64_t>> entries_;
  std::size_t head_ = 0;
  std::uint64_t sum_ = 0;
};

}  // namespace cli
