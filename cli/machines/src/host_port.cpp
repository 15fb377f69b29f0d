#include "cli/machines/host_port.h"

#include <algorithm>

namespace cli {

std::variant<HostPort, std::string> SplitHostPort(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return quoted + " lacks the closing ']'";
    if (close == 1) return quoted + " has no address between '[' and ']'";
    HostPort split{std::string(text.substr(1, close - 1)), std::nullopt};
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return split;
    if (!rest.starts_with(':')) return quoted + ": only ':PORT' may follow ']'";
    if (rest.size() == 1) return quoted + " has an empty port after ':'";
    split.port = std::string(rest.substr(1));
    return split;
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons != 1) return HostPort{std::string(text), std::nullopt};
  const std::size_t colon = text.find(':');
  if (colon + 1 == text.size()) return quoted + " has an empty port after ':'";
  return HostPort{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace cli
