#include "cli/common/option_driver.h"

#include <getopt.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "cli/common/program.h"

namespace cli {
namespace {

// The code getopt_long returns for an operand in its place, with a leading '-' in the
// short options.
constexpr int kOperand = 1;
// The codes of options without a short form start above every character.
constexpr int kFirstLongCode = 256;

// The refusal of the element `element` that getopt_long returned as `code` ('?' or ':').
std::string Refusal(int code, std::string_view element, const option* options) {
  if (!element.starts_with("--")) return ShortOptionRefusal(code, optopt);
  if (code == ':') return "option '--" + OptionName(options, optopt) + "' requires an argument";
  return LongOptionRefusal(options, element);
}

}  // namespace

void OptionDriver::Flag(std::string_view name, char letter, Take take) {
  declared_.push_back(Declared{std::string(name), letter, false, std::move(take), nullptr});
}

void OptionDriver::Flag(std::string_view name, char letter, bool& seen) {
  Flag(name, letter, [&seen](const std::string&) {
    seen = true;
    return platform::Ok();
  });
}

void OptionDriver::Valued(std::string_view name, char letter, Take take) {
  declared_.push_back(Declared{std::string(name), letter, true, std::move(take), nullptr});
}

void OptionDriver::Optional(std::string_view name, TakeOptional take) {
  declared_.push_back(Declared{std::string(name), 0, false, nullptr, std::move(take)});
}

void OptionDriver::Operands(Take take) { operand_ = std::move(take); }

std::size_t OptionDriver::IndexOf(int code) const {
  if (code >= kFirstLongCode) return static_cast<std::size_t>(code - kFirstLongCode);
  const auto found = std::find_if(declared_.begin(), declared_.end(),
                                  [code](const Declared& d) { return d.letter == code; });
  return static_cast<std::size_t>(found - declared_.begin());
}

OptionDriver::Tables OptionDriver::MakeTables() const {
  // Leading '-': operands come back in their places, so that they keep their order and a
  // refused one is refused where it stands; ':' : a missing value comes back as ':'.
  Tables tables{"-:", {}};
  for (std::size_t i = 0; i < declared_.size(); ++i) {
    const Declared& d = declared_[i];
    const int code = d.letter != 0 ? d.letter : kFirstLongCode + static_cast<int>(i);
    const int argument = d.take_optional ? optional_argument
                         : d.valued      ? required_argument
                                         : no_argument;
    tables.long_options.push_back(option{d.name.c_str(), argument, nullptr, code});
    if (d.letter == 0) continue;
    tables.short_options += d.letter;
    if (d.valued) tables.short_options += ':';
  }
  tables.long_options.push_back(option{nullptr, 0, nullptr, 0});
  return tables;
}

platform::Result<void> OptionDriver::TakeOperand(const std::string& text,
                                                 std::vector<std::string>& kept) const {
  if (operand_) return operand_(text);
  kept.push_back(text);
  return platform::Ok();
}

platform::Result<void> OptionDriver::TakeOption(int code, const char* value) const {
  const Declared& d = declared_[IndexOf(code)];
  if (d.take_optional) {
    return d.take_optional(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  return d.take(value != nullptr ? value : "");
}

platform::Result<std::vector<std::string>> OptionDriver::Read(
    const std::vector<std::string>& args) const {
  Tables tables = MakeTables();
  std::vector<std::string> copies = {program_};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::vector<std::string> kept;
  // 0 starts getopt afresh, so that a process may read more than one command line.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv.data(), tables.short_options.c_str(),
                                 tables.long_options.data(), nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      return platform::Fail(
          Refusal(code, argv[static_cast<std::size_t>(at)], tables.long_options.data()));
    }
    const platform::Result<void> taken =
        code == kOperand ? TakeOperand(optarg, kept) : TakeOption(code, optarg);
    if (!taken) return taken.error();
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) {
    if (auto taken = TakeOperand(argv[static_cast<std::size_t>(i)], kept); !taken) {
      return taken.error();
    }
  }
  return kept;
}

}  // namespace cli
