#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

// Names each row of a parameterised table after its `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

// Prints a table row as its name, so that a failure names the row and not its bytes. A
// test file brings it in with `using testing_support::PrintTo;` beside its row types, where
// GoogleTest's unqualified call finds it.
template <typename Case>
requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace testing_support
