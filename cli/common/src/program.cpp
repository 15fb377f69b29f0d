#include "cli/common/program.h"

namespace cli {
namespace {

// The notice that --version prints below the version, as GNU programs do.
constexpr const char* kCopyright =
    "Copyright (C) 2026 The magicpacket developers\n"
    "License MIT: the LICENSE file, or " MAGICPACKET_COPYRIGHT_FILE ".\n"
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

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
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

std::optional<int> EndEarly(const Program& program, const std::optional<std::string>& usage_error,
                            const StandardFlags& flags, std::FILE* out, std::FILE* err,
                            int usage_status) {
  if (usage_error) {
    PrintError(program, err, *usage_error);
    std::fwrite(program.usage.data(), 1, program.usage.size(), err);
    return usage_status;
  }
  if (flags.help) {
    std::fwrite(program.usage.data(), 1, program.usage.size(), out);
    return 0;
  }
  if (flags.version) {
    std::fprintf(out, "%.*s %s\n%s", static_cast<int>(program.name.size()), program.name.data(),
                 MAGICPACKET_VERSION, kCopyright);
    return 0;
  }
  return std::nullopt;
}

}  // namespace cli
