#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "packet/magic_packet.h"

namespace cli {

// What a machines file may say of a machine beyond its MAC, each as written; checked when
// the file is read, except the ports, which are looked up when they are used.
struct MachineSettings {
  std::optional<std::string> host;  // the destination, without brackets
  std::optional<std::string> port;
  std::optional<std::string> interface;
  std::optional<std::string> password;
  std::optional<std::string> repeat;
  std::optional<std::string> interval;
  std::optional<std::string> wait_host;
  std::optional<std::string> wait_port;
  bool operator==(const MachineSettings&) const = default;
};

// One line of a machines file, "NAME MAC [DEST[:PORT]] [key=value]...", or the defaults
// of every machine, "* [DEST[:PORT]] [key=value]...".
struct MachineLine {
  std::string name;                       // "*" for the defaults
  std::string where;                      // "FILE:LINE"
  std::optional<packet::MacAddress> mac;  // none for the defaults
  MachineSettings settings;
};

// Reads one line of a machines file; nullopt for a line without a machine (blank, or a
// comment: a '#' that starts a field). Why, when the line cannot be one.
[[nodiscard]] std::variant<std::optional<MachineLine>, std::string> ParseMachineLine(
    std::string_view line);

// The machines files in the order they are read: $XDG_CONFIG_HOME/magicpacket/machines
// (~/.config/magicpacket/machines when that is unset, empty or not absolute), then
// /etc/magicpacket/machines. `config_home` and `home` are the variables' values or null.
[[nodiscard]] std::vector<std::string> MachinesFilePaths(const char* config_home, const char* home);

// A machine found by name: its MAC and its settings, its own line's over the defaults.
struct NamedMachine {
  packet::MacAddress mac{};
  MachineSettings settings;
  std::string where;  // "FILE:LINE" of its line
  // For each setting, the "FILE:LINE" of the line that set it (its own or a '*' line), so
  // that a fault found later names the line to mend.
  MachineSettings set_at;
};

// The machines of the machines files, read once: the small look-up that every program of
// the project that wakes machines by name shares.
class MachineBook {
 public:
  // Reads the files at `paths` in order (a file that does not exist holds no machine). A
  // name given twice in one file, every bad line and a file that is not a regular file (a
  // FIFO would block, a device never end) is a refusal ("FILE:LINE: why"); a file in /etc
  // that this user may not read is left out with a warning, as it is the system's and not
  // the user's to mend. A file that holds a password gets a warning when its group or
  // others can read it, or, in /etc, where its group is meant to, when others can. A
  // byte-order mark at a file's start is skipped. A name in an earlier file hides the
  // same name in a later one.
  [[nodiscard]] static MachineBook Load(const std::vector<std::string>& paths);

  // The machine called `name`, with the defaults ("*" lines, earlier files first) under
  // its own settings; nullopt when no file names it.
  [[nodiscard]] std::optional<NamedMachine> Find(std::string_view name) const;

  // Every good line as read, files in order.
  [[nodiscard]] const std::vector<MachineLine>& Lines() const { return lines_; }
  [[nodiscard]] const std::vector<std::string>& Refusals() const { return refusals_; }
  [[nodiscard]] const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  void ReadFile(const std::string& path);

  std::vector<MachineLine> lines_;
  // Each name's first line, and the "*" lines in order: a look-up costs the same in a
  // file of forty thousand machines as in one of four.
  std::unordered_map<std::string, std::size_t> first_;
  std::vector<std::size_t> defaults_;
  std::vector<std::string> refusals_;
  std::vector<std::string> warnings_;
};

// Why `name` cannot name a machine (empty, "*", a MAC notation, starting with '#' or '-',
// holding a blank or a control character); nullopt when it can.
[[nodiscard]] std::optional<std::string> MachineNameFault(std::string_view name);

// The machine's line as a machines file holds it (the password shown as "***" unless
// `secrets`).
[[nodiscard]] std::string FormatMachineLine(const MachineLine& line, bool secrets);

// What --list prints: each machine as a machines file would hold it, followed by the
// comment "# FILE:LINE" (and the line that hides it, if any); with `json`, one JSON array
// of objects. Passwords are shown as "***".
[[nodiscard]] std::string ListMachines(const MachineBook& book, bool json);

}  // namespace cli
