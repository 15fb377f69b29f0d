#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "network/receiver.h"

namespace network {

// The datagrams the kernel dropped on a program's listeners, counted and said as they are
// learnt. The messages read tell of drops before them; after traffic, an idle program asks
// the kernel every half second about drops since the last message, which no later message
// has told.
class DropWatch {
 public:
  explicit DropWatch(Listeners& listeners) : listeners_(listeners) {}

  // Takes the drops learnt since the last call; with `ask_now`, asks the kernel as well.
  // The line that says them ("3 datagrams dropped by the kernel"); nullopt for none.
  [[nodiscard]] std::optional<std::string> Take(bool ask_now);
  // Messages were read: the kernel is asked about drops after them when the program idles.
  void NoteTraffic() { traffic_since_question_ = true; }
  // Whether it is time to ask the kernel (Take(true)).
  [[nodiscard]] bool QuestionDue() const;
  // How long a poll may wait (`cap_ms`, -1 for no limit) so that the next question comes
  // in time.
  [[nodiscard]] int WaitMs(int cap_ms) const;
  // Every drop taken so far.
  [[nodiscard]] std::uint64_t total() const { return total_; }

  // How often an idle program asks after traffic.
  static constexpr int kQuestionMs = 500;

 private:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] int SinceQuestionMs() const;

  Listeners& listeners_;
  std::uint64_t total_ = 0;
  bool traffic_since_question_ = false;
  Clock::time_point last_question_ = Clock::now();
};

// "1 datagram", "2 datagrams": a count with its noun.
[[nodiscard]] std::string Counted(std::uint64_t n, std::string_view one, std::string_view many);

}  // namespace network
