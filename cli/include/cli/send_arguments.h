#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packet/magic_packet.h"

namespace cli {

// Names of machines that stand for their MACs (/etc/ethers), behind a seam for tests.
class MacNames {
 public:
  virtual ~MacNames() = default;
  virtual std::optional<packet::MacAddress> LookUp(const std::string& name) = 0;
};

// The system's table, read with ether_hostton as etherwake does.
MacNames& SystemMacNames();

// A MAC argument: one of the notations ParseMacNotation takes, else a name in `names`.
std::optional<packet::MacAddress> ReadMacArgument(const std::string& text, MacNames& names);

// "'TEXT' is not a MAC address", for the error stream.
std::string NotAMacMessage(const std::string& text);

// The line that follows the refused MACs: the notations that would have been taken.
std::string MacNotationsHint();

}  // namespace cli
