#include "cli/common/option_driver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

using Args = std::vector<std::string>;
using Taken = std::vector<std::string>;

using testing_support::PrintTo;

// A command line of a few options, each of which writes down what it took ("port=9",
// "verbose"), in order. --port refuses 0; an operand is written down as "operand:TEXT".
struct Recorder {
  Taken taken;

  cli::OptionDriver Driver(bool refuse_operands = false) {
    cli::OptionDriver driver("program");
    driver.Flag("help", 'h', [this](const std::string&) { return Note("help"); });
    driver.Valued("port", 'p', [this](const std::string& value) -> platform::Result<void> {
      if (value == "0") return platform::Fail("port 0 is refused");
      return Note("port=" + value);
    });
    driver.Valued("ports-file", 0,
                  [this](const std::string& value) { return Note("ports-file=" + value); });
    driver.Valued("bind", 0, [this](const std::string& value) { return Note("bind=" + value); });
    driver.Flag("verbose", 0, [this](const std::string&) { return Note("verbose"); });
    driver.Flag("version", 'V', [this](const std::string&) { return Note("version"); });
    if (refuse_operands) {
      driver.Operands([](const std::string& operand) {
        return platform::Fail("unexpected argument '" + operand + "'");
      });
    } else {
      driver.Operands([this](const std::string& operand) { return Note("operand:" + operand); });
    }
    return driver;
  }

  platform::Result<void> Note(std::string what) {
    taken.push_back(std::move(what));
    return platform::Ok();
  }
};

struct AcceptedCase {
  const char* name;
  Args args;
  Taken taken;
};

class OptionDriverAccepts : public testing::TestWithParam<AcceptedCase> {};

TEST_P(OptionDriverAccepts, TakesEachOptionInOrder) {
  const AcceptedCase& c = GetParam();
  Recorder recorder;
  const auto read = recorder.Driver().Read(c.args);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(recorder.taken, c.taken);
  EXPECT_TRUE(read->empty()) << "an Operands rule takes every operand";
}

const AcceptedCase kAccepted[] = {
    {"NothingTakesNothing", {}, {}},
    {"LongValueAfterEquals", {"--port=9"}, {"port=9"}},
    {"LongValueAsTheNextArgument", {"--port", "9"}, {"port=9"}},
    {"ExactNameWinsOverALongerOne", {"--port=7"}, {"port=7"}},
    {"UniqueAbbreviation", {"--bi=::1", "--verb"}, {"bind=::1", "verbose"}},
    {"ShortValueAttached", {"-p9"}, {"port=9"}},
    {"ShortValueAsTheNextArgument", {"-p", "9"}, {"port=9"}},
    {"ShortFlagsClustered", {"-hV"}, {"help", "version"}},
    {"ShortFlagThenValueClustered", {"-hp9"}, {"help", "port=9"}},
    {"EmptyValue", {"--bind="}, {"bind="}},
    {"ValueThatLooksLikeAnOption", {"--port", "--verbose"}, {"port=--verbose"}},
    {"RepeatedOptionTakenEachTime", {"--port=7", "-p9"}, {"port=7", "port=9"}},
    {"OperandsKeepTheirPlaces", {"a", "--verbose", "b"}, {"operand:a", "verbose", "operand:b"}},
    {"DoubleDashEndsTheOptions",
     {"--verbose", "--", "--help", "-p"},
     {"verbose", "operand:--help", "operand:-p"}},
    {"LoneDashIsAnOperand", {"-"}, {"operand:-"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, OptionDriverAccepts, testing::ValuesIn(kAccepted),
                         testing_support::CaseName());

struct RefusedCase {
  const char* name;
  Args args;
  std::string message;
  // What was taken before the refusal: nothing after it.
  Taken taken;
};

class OptionDriverRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(OptionDriverRefuses, InGetoptLongsWords) {
  const RefusedCase& c = GetParam();
  Recorder recorder;
  const auto read = recorder.Driver(true).Read(c.args);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, c.message);
  EXPECT_EQ(recorder.taken, c.taken);
}

const RefusedCase kRefused[] = {
    {"UnknownLongOption", {"--bogus"}, "unrecognized option '--bogus'", {}},
    {"UnknownLongOptionWithItsValue", {"--bogus=1"}, "unrecognized option '--bogus=1'", {}},
    {"NoNameBeforeEquals", {"--=1"}, "unrecognized option '--=1'", {}},
    {"AmbiguousAbbreviationListsTheChoicesInOrder",
     {"--po=1"},
     "option '--po' is ambiguous; possibilities: '--port' '--ports-file'",
     {}},
    {"FlagGivenAValue", {"--verbose=yes"}, "option '--verbose' doesn't allow an argument", {}},
    {"AbbreviatedFlagGivenAValue", {"--verb=yes"}, "option '--verb' doesn't allow an argument", {}},
    {"LongValueMissing", {"--bind"}, "option '--bind' requires an argument", {}},
    {"LongValueOfAnOptionWithALetterMissing",
     {"--port"},
     "option '--port' requires an argument",
     {}},
    {"ShortValueMissing", {"-p"}, "option requires an argument -- 'p'", {}},
    {"UnknownShortOption", {"-x"}, "invalid option -- 'x'", {}},
    {"UnknownShortOptionInACluster", {"-hx"}, "invalid option -- 'x'", {"help"}},
    {"RefusedValueInTheOptionsOwnWords", {"--port=0"}, "port 0 is refused", {}},
    {"FirstRefusalEndsTheReading",
     {"--verbose", "-p0", "--bogus"},
     "port 0 is refused",
     {"verbose"}},
    {"OperandRefusedWhereItStands",
     {"--verbose", "extra", "--bogus"},
     "unexpected argument 'extra'",
     {"verbose"}},
    {"OperandAfterDoubleDashRefused", {"--", "--help"}, "unexpected argument '--help'", {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, OptionDriverRefuses, testing::ValuesIn(kRefused),
                         testing_support::CaseName());

TEST(OptionDriver, WithoutAnOperandsRuleReturnsTheOperandsInOrder) {
  cli::OptionDriver driver("program");
  bool verbose = false;
  driver.Flag("verbose", 0, verbose);
  const auto read = driver.Read({"a", "--verbose", "b", "--", "--verbose"});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, (Args{"a", "b", "--verbose"}));
  EXPECT_TRUE(verbose);
}

TEST(OptionDriver, ReadsAFreshCommandLineEachTime) {
  Recorder recorder;
  const cli::OptionDriver driver = recorder.Driver();
  ASSERT_TRUE(driver.Read({"-hp", "9"}).ok());
  // A reading that stopped half-way leaves nothing behind for the next one.
  EXPECT_FALSE(driver.Read({"-hx", "--verbose"}).ok());
  ASSERT_TRUE(driver.Read({"-V", "--bind=::1"}).ok());
  EXPECT_EQ(recorder.taken, (Taken{"help", "port=9", "help", "version", "bind=::1"}));
}

// An option with an optional value takes it only after '=': a word after a space is an
// operand, and "--check=" is an empty value, not none.
TEST(OptionDriver, AnOptionalValueComesOnlyAfterAnEqualsSign) {
  struct Row {
    Args args;
    std::vector<std::optional<std::string>> values;
    Args operands;
  };
  const std::vector<Row> rows = {
      {{"--check"}, {std::nullopt}, {}},
      {{"--check=eth0"}, {"eth0"}, {}},
      {{"--check="}, {""}, {}},
      {{"--ch=eth0"}, {"eth0"}, {}},
      {{"--check", "eth0"}, {std::nullopt}, {"eth0"}},
  };
  for (const Row& row : rows) {
    cli::OptionDriver driver("program");
    std::vector<std::optional<std::string>> values;
    driver.Optional("check", [&values](const std::optional<std::string>& value) {
      values.push_back(value);
      return platform::Ok();
    });
    const auto read = driver.Read(row.args);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(values, row.values) << row.args.front();
    EXPECT_EQ(*read, row.operands) << row.args.front();
  }
}

}  // namespace
