#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace cli {

// Folds the lines of a flood: of the decisions of one kind from one source (a key the
// caller builds), at most kLinesPerWindow lines are written in a window of a second; the
// rest are counted and said afterwards in one line, "… and K more like it". A flood from
// one sender then costs a few lines a second, however fast it comes. The time comes from
// the caller, so that tests set it.
class LineFolder {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr unsigned kLinesPerWindow = 3;
  static constexpr std::chrono::seconds kWindow{1};
  // Keys followed at most: beyond them (spoofed sources, each a key) lines are written
  // unfolded, and the writer's own limit holds.
  static constexpr std::size_t kMaxKeys = 4096;

  // The lines folded under one key in a window that has ended.
  struct Folded {
    std::string key;
    std::uint64_t count = 0;
  };

  // Whether the line of a decision under `key` at `now` is written (true) or folded.
  // `ended` receives the folded count of the key's window when a new one starts now, to be
  // said before this line.
  [[nodiscard]] bool Admit(const std::string& key, Clock::time_point now,
                           std::vector<Folded>& ended);
  // Takes the counts of every window that has ended by `now` with lines folded, in no
  // particular order, and forgets the keys whose window ended.
  [[nodiscard]] std::vector<Folded> TakeEnded(Clock::time_point now);
  // Takes every count still folded, as at the end.
  [[nodiscard]] std::vector<Folded> TakeAll();
  // Whether some window holds lines folded and not yet said.
  [[nodiscard]] bool HasFolded() const { return folding_ > 0; }

 private:
  struct Window {
    Clock::time_point start;
    unsigned written = 0;
    std::uint64_t folded = 0;
  };

  std::unordered_map<std::string, Window> windows_;
  std::size_t folding_ = 0;       // windows with lines folded
  Clock::time_point next_sweep_;  // when a full table may be swept again
};

}  // namespace cli
