#include "cli/relay/line_folder.h"

#include <iterator>

namespace cli {

bool LineFolder::Admit(const std::string& key, Clock::time_point now, std::vector<Folded>& ended) {
  auto found = windows_.find(key);
  if (found != windows_.end() && now - found->second.start >= kWindow) {
    if (found->second.folded > 0) {
      ended.push_back({key, found->second.folded});
      --folding_;
    }
    found->second = Window{now, 0, 0};
  }
  if (found == windows_.end()) {
    if (windows_.size() >= kMaxKeys && now >= next_sweep_) {
      // At most a few sweeps a second, however many keys come.
      next_sweep_ = now + std::chrono::milliseconds(250);
      for (Folded& f : TakeEnded(now)) ended.push_back(std::move(f));
    }
    if (windows_.size() >= kMaxKeys) return true;
    found = windows_.emplace(key, Window{now, 0, 0}).first;
  }
  Window& window = found->second;
  if (window.written < kLinesPerWindow) {
    ++window.written;
    return true;
  }
  if (window.folded++ == 0) ++folding_;
  return false;
}

std::vector<LineFolder::Folded> LineFolder::TakeEnded(Clock::time_point now) {
  std::vector<Folded> ended;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < kWindow) {
      ++it;
      continue;
    }
    if (it->second.folded > 0) {
      ended.push_back({it->first, it->second.folded});
      --folding_;
    }
    it = windows_.erase(it);
  }
  return ended;
}

std::vector<LineFolder::Folded> LineFolder::TakeAll() {
  std::vector<Folded> ended;
  for (const auto& [key, window] : windows_) {
    if (window.folded > 0) ended.push_back({key, window.folded});
  }
  windows_.clear();
  folding_ = 0;
  return ended;
}

}  // namespace cli
