#include "cli/common/port_argument.h"

#include <cctype>

#include "platform/convert.h"
#include "platform/socket_api.h"

namespace cli {

std::variant<std::uint16_t, std::string> ReadPortArgument(const std::string& text,
                                                          platform::SocketApi& api,
                                                          const char* protocol) {
  if (const auto value = platform::ReadInteger(text)) {
    if (*value < 1 || *value > 65535) {
      return "port " + text + " is out of range: a port is a number from 1 to 65535";
    }
    return static_cast<std::uint16_t>(*value);
  }
  if (const auto port = api.LookUpService(text, protocol)) return *port;
  std::string kind(protocol);
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "'" + text + "' is not a port: give a number from 1 to 65535 or a " + kind +
         " service name";
}

}  // namespace cli
