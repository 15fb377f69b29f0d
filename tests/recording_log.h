#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transmit/log.h"

namespace testing_support {

// A log that keeps its lines for the test to compare.
class RecordingLog final : public transmit::Log {
 public:
  std::vector<std::string> lines;
  void Append(std::string_view line) override { lines.emplace_back(line); }
};

}  // namespace testing_support
