#include "cli/send_arguments.h"

#include <netinet/ether.h>

#include <cstring>

#include "packet/mac_notation.h"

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

}  // namespace cli
