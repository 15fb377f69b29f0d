#include "cli/port_argument.h"

#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/socket_api.h"

namespace cli {

std::variant<std::uint16_t, std::string> ReadPortArgument(const std::string& text,
                                                          platform::SocketApi& api) {
  try {
    const std::int32_t value = platform::StrToInt(text);
    if (value < 0 || value > 65535) {
      return "port " + text + " is out of range: a port is a number from 0 to 65535";
    }
    return static_cast<std::uint16_t>(value);
  } catch (const platform::EConvertError&) {
  }
  if (const auto port = api.LookUpService(text)) return *port;
  return "'" + text + "' is not a port: give a number from 0 to 65535 or a service name";
}

}  // namespace cli
