#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transmit/log.h"

namespace testing_support {

// The lines of one send that went out whole to an address that takes the first connect.
inline const std::vector<std::string> kSentLines = {"##### Connect #####", "setsockopt = 0",
                                                    "SendTo = 102", "##### Disconnect #####"};

// A log that keeps its lines for the test to compare.
class RecordingLog final : public transmit::Log {
 public:
  std::vector<std::string> lines;
  void Append(std::string_view line) override { lines.emplace_back(line); }
};

}  // namespace testing_support
