#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packet/magic_packet.h"

namespace cli {

class MacNames;

// A machine the relay may wake: its MAC and the SecureOn password it expects, if any.
struct Machine {
  packet::MacAddress mac{};
  packet::SecureOnPassword password;  // size 0: none
};

// Where the names of an allow list are looked up, behind a seam: today the names of
// /etc/ethers (with no password); a book of machines with their passwords fits the same.
class MachineBook {
 public:
  virtual ~MachineBook() = default;
  [[nodiscard]] virtual std::optional<Machine> Find(const std::string& name) = 0;
};

// The machines of a MacNames table (/etc/ethers), none with a password.
class NamesMachineBook final : public MachineBook {
 public:
  explicit NamesMachineBook(MacNames& names) : names_(names) {}
  std::optional<Machine> Find(const std::string& name) override;

 private:
  MacNames& names_;
};

// The machines that the relay wakes, found by MAC in logarithmic time: a flood of
// packets for MACs not in a long list costs little each.
class AllowList {
 public:
  // Adds `machine`; false (and nothing added) when its MAC is listed already.
  bool Add(const Machine& machine);
  // The machine with `mac`; null when it is not allowed.
  [[nodiscard]] const Machine* Find(const packet::MacAddress& mac) const;
  // In the order they were added.
  [[nodiscard]] const std::vector<Machine>& machines() const { return machines_; }

 private:
  std::vector<Machine> machines_;
  std::map<packet::MacAddress, std::size_t> index_;
};

// Reads an allow list: one machine a line, a MAC in any notation the sender takes or a
// name from `book`, optionally followed by "password=P" (P a SecureOn password, which then
// goes out instead of the machine's own); blank lines and lines starting with '#' are
// skipped. `source` names the file in messages ("FILE:LINE: why"), which never quote a
// password.
[[nodiscard]] std::variant<AllowList, std::string> ParseAllowList(std::string_view text,
                                                                  const std::string& source,
                                                                  MachineBook& book);

// The same from the file at `path`; the reason when it cannot be read.
[[nodiscard]] std::variant<AllowList, std::string> ReadAllowFile(const std::string& path,
                                                                 MachineBook& book);

}  // namespace cli
