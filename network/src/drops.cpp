#include "network/drops.h"

#include <algorithm>
#include <string_view>

namespace network {

std::string Counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::optional<std::string> DropWatch::Take(bool ask_now) {
  std::uint64_t fresh = 0;
  for (const auto& listener : listeners_) fresh += listener->TakeNewDrops(ask_now);
  if (ask_now) {
    traffic_since_question_ = false;
    last_question_ = Clock::now();
  }
  if (fresh == 0) return std::nullopt;
  total_ += fresh;
  return Counted(fresh, "datagram", "datagrams") + " dropped by the kernel";
}

int DropWatch::SinceQuestionMs() const {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_question_);
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(since.count(), kQuestionMs));
}

bool DropWatch::QuestionDue() const {
  return traffic_since_question_ && SinceQuestionMs() >= kQuestionMs;
}

int DropWatch::WaitMs(int cap_ms) const {
  if (!traffic_since_question_) return cap_ms;
  const int left = kQuestionMs - SinceQuestionMs();
  return cap_ms < 0 || left < cap_ms ? left : cap_ms;
}

}  // namespace network
