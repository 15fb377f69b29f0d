#include "cli/send_arguments.h"

#include <netinet/ether.h>

#include <cstring>

#include "packet/mac_notation.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

class EthersMacNames final : public MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    ether_addr found{};
    if (::ether_hostton(name.c_str(), &found) != 0) return std::nullopt;
    packet::MacAddress mac;
    std::memcpy(mac.data(), found.ether_addr_octet, mac.size());
    return mac;
  }
};

}  // namespace

MacNames& SystemMacNames() {
  static EthersMacNames names;
  return names;
}

std::optional<packet::MacAddress> ReadMacArgument(const std::string& text, MacNames& names) {
  if (auto mac = packet::ParseMacNotation(text)) return mac;
  if (text.empty()) return std::nullopt;
  return names.LookUp(text);
}

std::string NotAMacMessage(const std::string& text) {
  return "'" + text + "' is not a MAC address";
}

std::string MacNotationsHint() {
  return "A MAC is written " + std::string(packet::kMacNotations) +
         ", or is a name from /etc/ethers.";
}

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
