#pragma once

#include <getopt.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace cli {

// The command line of a program as its options declare it: every program reads its
// arguments through one driver, so that they all take short and long options, unique
// abbreviations of long ones, "--name=value" and "--name value", "--" ending the options,
// and refuse what they do not take in getopt_long's own words.
class OptionDriver {
 public:
  // What an option does with its value (empty for an option that takes none); a failure's
  // message is the usage error, without the program's name.
  using Take = std::function<platform::Result<void>(const std::string& value)>;

  // `program` is the name getopt_long is given as the first argument.
  explicit OptionDriver(std::string_view program) : program_(program) {}

  // Declares --`name` (and -`letter` unless it is 0), which takes no value. The order of
  // declaration is the order in which an ambiguous abbreviation lists its possibilities.
  void Flag(std::string_view name, char letter, Take take);
  // Declares a flag that only sets `seen`.
  void Flag(std::string_view name, char letter, bool& seen);
  // Declares --`name` (and -`letter` unless it is 0), which takes a value.
  void Valued(std::string_view name, char letter, Take take);
  // What a long option with an optional value does: its value after '=', or none where it
  // came without one.
  using TakeOptional = std::function<platform::Result<void>(const std::optional<std::string>&)>;

  // Declares --`name`, whose value is optional and comes only as "--name=value".
  void Optional(std::string_view name, TakeOptional take);

  // What each operand does, in its place among the options and after "--"; without it an
  // operand is kept and returned by Read.
  void Operands(Take take);

  // Reads `args` (without the program's name): each option and operand in order, the
  // first refusal ending the reading. The operands that no Operands rule took, in order.
  [[nodiscard]] platform::Result<std::vector<std::string>> Read(
      const std::vector<std::string>& args) const;

 private:
  struct Declared {
    std::string name;
    char letter = 0;
    bool valued = false;
    Take take;
    TakeOptional take_optional;  // set for an option whose value is optional
  };

  // getopt_long's short options and long options (ended by a zero row) for `declared_`.
  struct Tables {
    std::string short_options;
    std::vector<option> long_options;
  };
  [[nodiscard]] Tables MakeTables() const;
  // Hands an operand to the Operands rule, or keeps it in `kept` where there is none.
  [[nodiscard]] platform::Result<void> TakeOperand(const std::string& text,
                                                   std::vector<std::string>& kept) const;
  // Hands the value of the option getopt_long returned as `code` (null: none) to its rule.
  [[nodiscard]] platform::Result<void> TakeOption(int code, const char* value) const;

  // The place in `declared_` of the option getopt_long returned as `code`.
  [[nodiscard]] std::size_t IndexOf(int code) const;

  std::string program_;
  std::vector<Declared> declared_;
  Take operand_;
};

}  // namespace cli
