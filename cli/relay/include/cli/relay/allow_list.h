#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/machines/machines.h"
#include "packet/magic_packet.h"
#include "platform/result.h"

namespace cli {

class MacNames;

// A machine the relay may wake: its MAC and the SecureOn password it expects, if any.
struct Machine {
  packet::MacAddress mac{};
  packet::SecureOnPassword password;  // size 0: none
};

// Where the names of an allow list are looked up, behind a seam for tests.
class AllowNames {
 public:
  virtual ~AllowNames() = default;
  [[nodiscard]] virtual std::optional<Machine> Find(const std::string& name) = 0;
  // Forgets what was read, so that the next look-up reads the files again (on SIGHUP).
  virtual void Forget() {}
};

// Names as the sender reads them: the machines files (`paths`, read at the first name, with
// each machine's password), then a MacNames table (/etc/ethers) with none. What is wrong in
// the machines files is said on `err`; a file with a bad line then names no machine, so
// that an allow list never rests on a file half read.
class MachinesAllowNames final : public AllowNames {
 public:
  MachinesAllowNames(std::vector<std::string> paths, MacNames& names, std::FILE* err)
      : paths_(std::move(paths)), names_(names), err_(err) {}
  std::optional<Machine> Find(const std::string& name) override;
  void Forget() override { book_.reset(); }

 private:
  std::vector<std::string> paths_;
  MacNames& names_;
  std::FILE* err_;
  std::optional<MachineBook> book_;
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
// skipped. Refused: two password= on a line, and the broadcast, a multicast or the
// all-zero MAC as a machine. `source` names the file in messages ("FILE:LINE: why"),
// which never quote a password, nor any word after the machine (it may be one misspelled).
[[nodiscard]] platform::Result<AllowList> ParseAllowList(std::string_view text,
                                                         const std::string& source,
                                                         AllowNames& book);

// The same from the file at `path`; the reason when it cannot be read.
[[nodiscard]] platform::Result<AllowList> ReadAllowFile(const std::string& path, AllowNames& book);

}  // namespace cli
