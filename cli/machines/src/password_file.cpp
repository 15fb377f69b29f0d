#include "cli/machines/password_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "packet/mac_notation.h"

namespace cli {
namespace {

// Four decimal fields of one to three digits, each up to 255, joined by dots.
std::optional<packet::SecureOnPassword> ReadDotted(std::string_view text) {
  packet::SecureOnPassword password;
  password.size = 4;
  std::size_t pos = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && length < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++length;
    }
    if (length == 0 || value > 255) return std::nullopt;
    password.bytes[field] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return password;
}

}  // namespace

std::optional<packet::SecureOnPassword> ParsePassword(std::string_view text) {
  if (const auto mac = packet::ParseMacNotation(text)) {
    packet::SecureOnPassword password;
    std::copy(mac->begin(), mac->end(), password.bytes.begin());
    password.size = mac->size();
    return password;
  }
  return ReadDotted(text);
}

std::variant<packet::SecureOnPassword, std::string> ReadPasswordFile(const std::string& path,
                                                                     std::FILE* input) {
  const bool standard_input = path == "-";
  const std::string shown = standard_input ? "standard input" : "'" + path + "'";
  std::FILE* file = standard_input ? input : std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    return "--password-file: cannot open " + shown + ": " + std::strerror(errno);
  }
  // The longest password text is 17 characters: a longer first line is no password, and
  // a file without line ends (a device, say) is not read to its end.
  constexpr std::size_t kLongest = 64;
  std::string line;
  int c = 0;
  errno = 0;
  while (line.size() <= kLongest && (c = std::fgetc(file)) != EOF && c != '\n') {
    line += static_cast<char>(c);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!standard_input) std::fclose(file);
  if (failed) return "--password-file: cannot read " + shown + ": " + std::strerror(error);
  // A file written on Windows ends its lines with CR LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return "--password-file: the first line of " + shown + " is empty";
  const auto password = line.size() > kLongest ? std::nullopt : ParsePassword(line);
  if (!password) {
    return "--password-file: the first line of " + shown +
           " is neither six bytes written as a MAC address nor four written as an IPv4 address";
  }
  return *password;
}

}  // namespace cli
