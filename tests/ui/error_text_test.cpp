#include "ui/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(FullStopTest, AppendsAfterCharactersAboveFullStop) {
  const std::pair<std::string, std::string> cases[] = {
      {"Port", "Port."},     {"Done.", "Done."}, {"Why?", "Why?."}, {"Stop!", "Stop!"},
      {"(x)", "(x)"},        {"", ""},           {"a:", "a:."},     {"a-", "a-"},
      {"a,", "a,"},          {"a ", "a "},       {"a9", "a9."},     {"a/", "a/."},
      {"テスト", "テスト."},
  };
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(ui::WithFullStop(message), shown) << "message '" << message << "'";
  }
}

}  // namespace
