#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/machines/machines.h"
#include "cli/machines/targets.h"
#include "cli/send/check_arguments.h"
#include "platform/result.h"

namespace platform {
class SocketApi;
}

namespace cli {

struct SendOptions;

// The machines files, read at the first name that is no MAC notation, and a look-up of
// names there first, then in /etc/ethers.
class NamedMachines final : public MacNames {
 public:
  // `paths`: the machines files in order, null for none; `ethers`: the look-up after them;
  // `err`: where the files' faults are said.
  NamedMachines(const std::vector<std::string>* paths, MacNames& ethers, std::FILE* err);

  std::optional<packet::MacAddress> LookUp(const std::string& name) override;

  // The machine of that name, once the files are read (their faults said on `err`).
  std::optional<NamedMachine> Find(const std::string& name);

  // False when a machines file that was read holds a bad line.
  [[nodiscard]] bool Good() const;

 private:
  const std::vector<std::string>* paths_;
  MacNames& ethers_;
  std::FILE* err_;
  std::optional<MachineBook> book_;
};

// What precedes the reason of a bad setting: "--OPTION: " for the command line's, else
// "FILE:LINE: KEY: " for the machines file line that set it (`where`).
[[nodiscard]] std::string SettingPrefix(const std::string& where, const char* key);

// The settings of the first machine named on the command line that apply to the whole run
// (--repeat, --interval, --wait-host, --wait-port), where the command line lacks them,
// with the lines that set wait-host and wait-port kept in `targets`; false when one is
// bad (said on `err` with the line that set it).
[[nodiscard]] bool TakeRunSettings(const NamedMachine& machine, SendOptions& options,
                                   Targets& targets, std::FILE* err);

// `target`, a machine named on the command line, with what its line says where the command
// line is silent; why not ("FILE:LINE: why") when the line's port is bad.
[[nodiscard]] platform::Result<Target> TakeMachineSettings(const NamedMachine& machine,
                                                           const SendOptions& options,
                                                           platform::SocketApi& api, Target target);

}  // namespace cli
