#include "cli/machines/targets.h"

#include <netinet/ether.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packet/mac_notation.h"

namespace cli {
namespace {

packet::MacAddress FromEther(const ether_addr& address) {
  packet::MacAddress mac;
  std::memcpy(mac.data(), address.ether_addr_octet, mac.size());
  return mac;
}

// A name cut short at a NUL would wake another machine; no name holds any control
// character.
bool HoldsControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; });
}

}  // namespace

std::optional<packet::MacAddress> EthersMacNames::LookUp(const std::string& name) {
  // ether_hostton would read the name only up to a NUL.
  if (HoldsControl(name)) return std::nullopt;
  if (!read_) {
    read_ = true;
    if (std::FILE* file = std::fopen(path_.c_str(), "re")) {
      char* line = nullptr;
      std::size_t capacity = 0;
      ssize_t length = 0;
      while ((length = ::getline(&line, &capacity, file)) != -1) {
        // ether_line copies the name without a bound: a buffer as long as the line holds it.
        std::vector<char> host(static_cast<std::size_t>(length) + 1);
        ether_addr address{};
        if (::ether_line(line, &address, host.data()) == 0) {
          table_.emplace_back(host.data(), FromEther(address));
        }
      }
      std::free(line);
      std::fclose(file);
    }
  }
  const auto found = std::find_if(table_.begin(), table_.end(),
                                  [&name](const auto& entry) { return entry.first == name; });
  if (found != table_.end()) return found->second;
  ether_addr address{};
  if (::ether_hostton(name.c_str(), &address) != 0) return std::nullopt;
  return FromEther(address);
}

MacNames& SystemMacNames() {
  static EthersMacNames names;
  return names;
}

std::optional<packet::MacAddress> ReadMacArgument(const std::string& text, MacNames& names) {
  if (auto mac = packet::ParseMacNotation(text)) return mac;
  if (text.empty() || HoldsControl(text)) return std::nullopt;
  return names.LookUp(text);
}

std::string NotAMacMessage(const std::string& text) {
  if (HoldsControl(text)) {
    return "'" + text + "' is not a MAC address, and no name holds a control character";
  }
  return "'" + text + "' is not a MAC address";
}

std::string MacNotationsHint() {
  return "A MAC is written " + std::string(packet::kMacNotations) +
         ", or is a name from the machines files (see --list) or /etc/ethers.";
}

}  // namespace cli
