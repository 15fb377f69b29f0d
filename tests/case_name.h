#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// Names each row of a parameterised table after its `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

}  // namespace testing_support
