#include "cli/common/program.h"

#include <cstdio>
#include <utility>

namespace cli {
namespace {

// The notice that --version prints below the version, as GNU programs do.
constexpr const char* kCopyright =
    "Copyright (C) 2026 The magicpacket developers\n"
    "License MIT: the LICENSE file, or " MAGICPACKET_COPYRIGHT_FILE
    ".\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

std::string OptionName(const option* options, int value) {
  for (const option* o = options; o->name != nullptr; ++o) {
    if (o->val == value) return o->name;
  }
  return {};
}

std::string LongOptionRefusal(const option* options, std::string_view arg) {
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  // "--=VALUE" names no option at all, rather than every option at once.
  if (name.empty()) return "unrecognized option '" + std::string(arg) + "'";
  std::string matches;
  int count = 0;
  for (const option* o = options; o->name != nullptr; ++o) {
    if (std::string_view(o->name).starts_with(name)) {
      matches += std::string(" '--") + o->name + "'";
      ++count;
    }
  }
  if (count > 1) {
    return "option '--" + std::string(name) + "' is ambiguous; possibilities:" + matches;
  }
  if (count == 1 && arg.find('=') != std::string_view::npos) {
    return "option '--" + std::string(name) + "' doesn't allow an argument";
  }
  return "unrecognized option '" + std::string(arg) + "'";
}

std::string ShortOptionRefusal(int code, int letter) {
  const std::string quoted = std::string("'") + static_cast<char>(letter) + "'";
  if (code == ':') return "option requires an argument -- " + quoted;
  return "invalid option -- " + quoted;
}

namespace {

// The code point of the UTF-8 sequence of two to four bytes at `at` and its length, or
// {0, 0} when none starts there.
std::pair<char32_t, std::size_t> DecodeSequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const auto follows = [&](std::size_t i) {
    return at + i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  if ((byte(0) & 0xE0) == 0xC0 && follows(1)) {
    return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  }
  if ((byte(0) & 0xF0) == 0xE0 && follows(1) && follows(2)) {
    return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                  (byte(2) & 0x3F)),
            3};
  }
  // Four bytes: beyond the invisible ones, but whole, so that none of its bytes is taken
  // for a lone one.
  if ((byte(0) & 0xF8) == 0xF0 && follows(1) && follows(2) && follows(3)) {
    return {static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                  ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
            4};
  }
  return {0, 0};
}

// Characters that show as nothing or as a plain space: C1 controls, the no-break and other
// spaces, zero-width characters, direction marks and overrides, the byte-order mark.
bool IsInvisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const auto [code, length] = DecodeSequence(text, at);
      if (length == 0) {
        // A byte of no UTF-8 sequence: on a terminal that reads single bytes, 0x9B and 0x9D
        // start control sequences as ESC [ and ESC ] do.
        char written[5];
        std::snprintf(written, sizeof written, "\\x%02X", byte);
        escaped += written;
      } else if (IsInvisible(code)) {
        char written[12];
        std::snprintf(written, sizeof written, "\\u%04X", static_cast<unsigned>(code));
        escaped += written;
        at += length - 1;
      } else {
        escaped.append(text.substr(at, length));
        at += length - 1;
      }
    } else if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    }
  }
  return escaped;
}

void PrintError(const Program& program, std::FILE* err, std::string_view message) {
  const std::string line = EscapeControls(message);
  std::fprintf(err, "%.*s: %s\n", static_cast<int>(program.name.size()), program.name.data(),
               line.c_str());
}

void PrintUsageError(const Program& program, std::FILE* err, std::string_view message) {
  PrintError(program, err, message);
  std::fprintf(err, "Try '%.*s --help'.\n", static_cast<int>(program.name.size()),
               program.name.data());
}

bool PrintHelpOrVersion(const Program& program, const StandardFlags& flags, std::FILE* out) {
  if (flags.help) {
    std::fwrite(program.usage.data(), 1, program.usage.size(), out);
    return true;
  }
  if (flags.version) {
    std::fprintf(out, "%.*s %s\n%s", static_cast<int>(program.name.size()), program.name.data(),
                 MAGICPACKET_VERSION, kCopyright);
    return true;
  }
  return false;
}

}  // namespace cli
