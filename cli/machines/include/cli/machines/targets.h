#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packet/magic_packet.h"

namespace cli {

// Names of machines that stand for their MACs (/etc/ethers), behind a seam for tests.
class MacNames {
 public:
  virtual ~MacNames() = default;
  [[nodiscard]] virtual std::optional<packet::MacAddress> LookUp(const std::string& name) = 0;
};

// /etc/ethers, read once at the first look-up however many names follow; a name that it
// lacks is then asked of the system's other sources (ether_hostton), as etherwake does.
// A name holding a control character (a NUL would cut it short) is no name.
class EthersMacNames final : public MacNames {
 public:
  explicit EthersMacNames(std::string path = "/etc/ethers") : path_(std::move(path)) {}
  std::optional<packet::MacAddress> LookUp(const std::string& name) override;

 private:
  std::string path_;
  bool read_ = false;
  std::vector<std::pair<std::string, packet::MacAddress>> table_;
};

// The system's table.
MacNames& SystemMacNames();

// A MAC argument: one of the notations ParseMacNotation takes, else a name in `names`
// (never one holding a control character, a NUL among them).
[[nodiscard]] std::optional<packet::MacAddress> ReadMacArgument(const std::string& text,
                                                                MacNames& names);

// "'TEXT' is not a MAC address" (and why no name, for one holding a control character),
// for the error stream.
std::string NotAMacMessage(const std::string& text);

// The line that follows the refused MACs: the notations that would have been taken.
std::string MacNotationsHint();

}  // namespace cli
