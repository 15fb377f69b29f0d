#include "platform/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

using platform::Error;
using platform::Fail;
using platform::Ok;
using platform::Result;

Result<int> Half(int n) {
  if (n % 2 != 0) return Fail("odd number", EINVAL);
  return n / 2;
}

Result<void> CheckEven(int n) {
  if (n % 2 != 0) return Fail("odd number");
  return Ok();
}

TEST(Result, AValueIsOkAndGivesTheValue) {
  const Result<int> half = Half(8);
  ASSERT_TRUE(half.ok());
  EXPECT_TRUE(static_cast<bool>(half));
  EXPECT_EQ(*half, 4);
}

TEST(Result, AFailureKeepsItsWordsAndErrno) {
  const Result<int> half = Half(7);
  ASSERT_FALSE(half.ok());
  EXPECT_EQ(half.error(), (Error{"odd number", EINVAL}));
}

TEST(Result, AFailureWithoutASystemCallHasErrnoZero) {
  const Result<void> even = CheckEven(3);
  ASSERT_FALSE(even.ok());
  EXPECT_EQ(even.error().message, "odd number");
  EXPECT_EQ(even.error().error_number, 0);
  EXPECT_TRUE(CheckEven(2).ok());
}

TEST(Result, AMoveOnlyValueMovesOut) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(5);
  ASSERT_TRUE(made.ok());
  const std::unique_ptr<int> taken = std::move(made).value();
  EXPECT_EQ(*taken, 5);
}

TEST(Result, AResultOfStringIsNotConfusedWithAFailure) {
  // A string value stays a value: only an Error makes a failure.
  const Result<std::string> text = std::string("words");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 5U);
}

}  // namespace
