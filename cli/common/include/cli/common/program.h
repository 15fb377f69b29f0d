#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What a command-line program says about itself.
struct Program {
  std::string_view name;
  std::string_view usage;
};

// The --help and --version flags that every program takes.
struct StandardFlags {
  bool help = false;
  bool version = false;
};

// `text` with every control character (newline, tab, escape...) written as an escape
// such as \n or \x1B, so that a message always stays on one line of the terminal, and
// every character that shows as nothing or as a plain space (no-break space, zero-width
// space, byte-order mark, direction overrides) as \u00A0, \u200B, \uFEFF...
std::string EscapeControls(std::string_view text);

// "<program>: <message>" on a line of its own, control characters escaped.
void PrintError(const Program& program, std::FILE* err, std::string_view message);

// Bad usage, the GNU way: "<program>: <message>" and "Try '<program> --help'.".
void PrintUsageError(const Program& program, std::FILE* err, std::string_view message);

// Writes what --help (the usage) or --version asks on `out`, the same way for every program;
// false when neither was asked. The program then ends with its status for work done.
[[nodiscard]] bool PrintHelpOrVersion(const Program& program, const StandardFlags& flags,
                                      std::FILE* out);

// The long name of the option whose code is `value` in `options`; empty when none has it.
std::string OptionName(const option* options, int value);

// getopt_long's own wording for a long option it refused (`arg` is "--name" or
// "--name=value"): unrecognized, ambiguous with its possibilities, or given a value it
// does not take. Every program words its refusals alike.
std::string LongOptionRefusal(const option* options, std::string_view arg);

// getopt_long's wording for a refused short option: `code` ':' when its value is missing.
std::string ShortOptionRefusal(int code, int letter);

}  // namespace cli
