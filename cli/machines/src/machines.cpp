#include "cli/machines/machines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "cli/machines/delivery_options.h"
#include "cli/machines/host_port.h"
#include "cli/machines/password_file.h"
#include "cli/machines/text_lines.h"
#include "network/interfaces.h"
#include "packet/mac_notation.h"

namespace cli {
namespace {

// The keys of a machine's line and where each is kept.
struct Key {
  std::string_view name;
  std::optional<std::string> MachineSettings::*field;
};

constexpr Key kKeys[] = {
    {"interface", &MachineSettings::interface}, {"password", &MachineSettings::password},
    {"repeat", &MachineSettings::repeat},       {"interval", &MachineSettings::interval},
    {"wait-host", &MachineSettings::wait_host}, {"wait-port", &MachineSettings::wait_port},
};

// Why the value of `key` is not valid; nullopt when it is. Ports are looked up when used.
std::optional<std::string> ValueFault(std::string_view key, const std::string& value) {
  if (value.empty()) return std::string(key) + "= has no value";
  if (key == "password") {
    // The reason never quotes the password, which is a secret.
    if (!ParsePassword(value)) {
      return std::string(
          "password= is neither six bytes written as a MAC address nor four written as an IPv4 "
          "address");
    }
    return std::nullopt;
  }
  if (key == "wait-port") return std::nullopt;
  DeliveryOptions scratch;
  return ApplyDeliveryOption(key, value, scratch);
}

// Reads the fields after the name (and the MAC) into `settings`.
std::optional<std::string> ReadSettings(const std::vector<std::string_view>& fields,
                                        std::size_t first, MachineSettings& settings) {
  for (std::size_t i = first; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      if (i != first) {
        return "'" + std::string(field) +
               "': the destination comes first, then only key=value settings";
      }
      const auto split = SplitHostPort(field);
      if (const auto* why = std::get_if<std::string>(&split)) return *why;
      settings.host = std::get<HostPort>(split).host;
      settings.port = std::get<HostPort>(split).port;
      continue;
    }
    const std::string_view key = field.substr(0, equals);
    const std::string value(field.substr(equals + 1));
    const auto known = std::find_if(std::begin(kKeys), std::end(kKeys),
                                    [&](const Key& k) { return k.name == key; });
    if (known == std::end(kKeys)) {
      return "unknown key '" + std::string(key) +
             "': the keys are interface, password, repeat, interval, wait-host and wait-port";
    }
    if (settings.*known->field) return "key '" + std::string(key) + "' given twice";
    if (auto fault = ValueFault(key, value)) return fault;
    settings.*known->field = value;
  }
  return std::nullopt;
}

// `over`'s settings, each that it lacks taken from `under`.
MachineSettings Merge(MachineSettings over, const MachineSettings& under) {
  if (!over.host) over.host = under.host;
  if (!over.port) over.port = under.port;
  for (const Key& key : kKeys) {
    if (!(over.*key.field)) over.*key.field = under.*key.field;
  }
  return over;
}

// The settings of `line`, each holding where it was set: the line's "FILE:LINE".
MachineSettings SetAt(const MachineLine& line) {
  MachineSettings set_at;
  const MachineSettings& s = line.settings;
  if (s.host) set_at.host = line.where;
  if (s.port) set_at.port = line.where;
  for (const Key& key : kKeys) {
    if (s.*key.field) set_at.*key.field = line.where;
  }
  return set_at;
}

// A file of the system's, which the user cannot mend: its faults of access only warn.
bool IsSystemFile(const std::string& path) { return path.starts_with("/etc/"); }

// Opens a machines file without waiting (a FIFO would block the open itself) and checks
// that it is a regular file; the stream, or null with the reason added to `refusals`
// (none when the file does not exist), or to `warnings` when it is a system file that
// this user may not read.
std::FILE* OpenMachinesFile(const std::string& path, struct stat& status,
                            std::vector<std::string>& warnings,
                            std::vector<std::string>& refusals) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES && IsSystemFile(path)) {
      warnings.push_back("cannot read the machines file '" + path + "' (" + std::strerror(error) +
                         "): its machines are left out");
    } else if (error != ENOENT) {
      refusals.push_back("cannot open the machines file '" + path + "': " + std::strerror(error));
    }
    return nullptr;
  }
  if (::fstat(fd, &status) != 0) {
    refusals.push_back("cannot read the machines file '" + path + "': " + std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    refusals.push_back("the machines file '" + path + "' is not a regular file");
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) {
    refusals.push_back("cannot read the machines file '" + path + "': " + std::strerror(errno));
    ::close(fd);
  }
  return file;
}

// The warning for a machines file that holds a password, or nullopt when only those who
// should can read it: its owner, and in /etc its group too.
std::optional<std::string> PasswordWarning(const std::string& path, const struct stat& status) {
  if (IsSystemFile(path)) {
    if ((status.st_mode & S_IROTH) == 0) return std::nullopt;
    return "the machines file '" + path +
           "' holds a SecureOn password but every user can read it (chgrp GROUP '" + path +
           "' and chmod 640 '" + path + "': only root and GROUP can then read it)";
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return "the machines file '" + path +
         "' holds a SecureOn password but its group or others can read it (chmod go-rw '" + path +
         "')";
}

}  // namespace

std::optional<std::string> MachineNameFault(std::string_view name) {
  if (name.empty()) return std::string("a machine needs a name");
  if (name == "*") return std::string("'*' names the defaults, not a machine");
  const std::string quoted = "'" + std::string(name) + "'";
  if (packet::ParseMacNotation(name)) return quoted + " reads as a MAC address, not a name";
  if (name.front() == '#' || name.front() == '-') {
    return quoted + " cannot name a machine: it starts with '" + name.front() + "'";
  }
  const bool blank_or_control = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
  });
  if (blank_or_control)
    return quoted + " cannot name a machine: it holds a blank or a control character";
  return std::nullopt;
}

std::variant<std::optional<MachineLine>, std::string> ParseMachineLine(std::string_view text) {
  const std::vector<std::string_view> fields = SplitFields(text);
  if (fields.empty()) return std::optional<MachineLine>();
  MachineLine line;
  line.name = fields[0];
  std::size_t next = 1;
  if (line.name != "*") {
    if (auto fault = MachineNameFault(line.name)) return *fault;
    if (fields.size() < 2) return "'" + line.name + "' has no MAC address";
    line.mac = packet::ParseMacNotation(fields[1]);
    if (!line.mac) return "'" + std::string(fields[1]) + "' is not a MAC address";
    next = 2;
  }
  if (auto why = ReadSettings(fields, next, line.settings)) return *why;
  return std::optional<MachineLine>(line);
}

std::vector<std::string> MachinesFilePaths(const char* config_home, const char* home) {
  std::vector<std::string> paths;
  // By XDG's base-directory rule, a relative path in the variable is ignored.
  if (config_home != nullptr && config_home[0] == '/') {
    paths.push_back(std::string(config_home) + "/magicpacket/machines");
  } else if (home != nullptr && home[0] != '\0') {
    paths.push_back(std::string(home) + "/.config/magicpacket/machines");
  }
  paths.emplace_back("/etc/magicpacket/machines");
  return paths;
}

void MachineBook::ReadFile(const std::string& path) {
  struct stat status {};
  std::FILE* file = OpenMachinesFile(path, status, warnings_, refusals_);
  if (file == nullptr) return;
  std::map<std::string, std::string, std::less<>> seen;  // name -> where, in this file
  bool holds_password = false;
  std::string text;
  unsigned long number = 0;
  errno = 0;
  for (LineRead read; (read = ReadTextLine(file, text)) != LineRead::kEnd;) {
    const std::string where = path + ":" + std::to_string(++number);
    if (read == LineRead::kTooLong) {
      refusals_.push_back(where + ": " + TooLongMessage());
      break;
    }
    // Windows editors start a file with a byte-order mark.
    auto parsed = ParseMachineLine(number == 1 ? SkipByteOrderMark(text) : text);
    if (const auto* why_not = std::get_if<std::string>(&parsed)) {
      refusals_.push_back(where + ": " + *why_not);
      continue;
    }
    auto& line = std::get<std::optional<MachineLine>>(parsed);
    if (!line) continue;
    line->where = where;
    if (line->settings.password) holds_password = true;
    if (line->name != "*") {
      const auto [before, fresh] = seen.emplace(line->name, where);
      if (!fresh) {
        refusals_.push_back(where + ": '" + line->name + "' is named twice: first at " +
                            before->second);
        continue;
      }
    }
    lines_.push_back(std::move(*line));
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    refusals_.push_back("cannot read the machines file '" + path + "': " + std::strerror(error));
  }
  if (holds_password) {
    if (auto warning = PasswordWarning(path, status)) warnings_.push_back(std::move(*warning));
  }
}

MachineBook MachineBook::Load(const std::vector<std::string>& paths) {
  MachineBook book;
  for (const std::string& path : paths) book.ReadFile(path);
  for (std::size_t i = 0; i < book.lines_.size(); ++i) {
    const std::string& name = book.lines_[i].name;
    if (name == "*") {
      book.defaults_.push_back(i);
    } else {
      book.first_.emplace(name, i);
    }
  }
  return book;
}

std::optional<NamedMachine> MachineBook::Find(std::string_view name) const {
  const auto found = first_.find(std::string(name));
  if (found == first_.end()) return std::nullopt;
  const MachineLine& line = lines_[found->second];
  NamedMachine machine{*line.mac, line.settings, line.where, SetAt(line)};
  for (const std::size_t defaults : defaults_) {
    machine.settings = Merge(machine.settings, lines_[defaults].settings);
    machine.set_at = Merge(machine.set_at, SetAt(lines_[defaults]));
  }
  return machine;
}

std::string FormatMachineLine(const MachineLine& line, bool secrets) {
  std::string text = line.name;
  if (line.mac) text += " " + packet::FormatMacText(*line.mac);
  const MachineSettings& s = line.settings;
  if (s.host) {
    const bool bracket = s.host->find(':') != std::string::npos;
    text += " " + (bracket ? "[" + *s.host + "]" : *s.host);
    if (s.port) text += ":" + *s.port;
  }
  for (const Key& key : kKeys) {
    if (!(s.*key.field)) continue;
    const bool hidden = key.name == "password" && !secrets;
    text += " " + std::string(key.name) + "=" + (hidden ? "***" : *(s.*key.field));
  }
  return text;
}

namespace {

// The line that hides each line: the first line of the same name (in an earlier file),
// null for that first line itself and for the defaults.
std::vector<const MachineLine*> HiddenBy(const std::vector<MachineLine>& lines) {
  std::vector<const MachineLine*> hidden_by(lines.size(), nullptr);
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].name == "*") continue;
    const auto [found, fresh] = first.emplace(lines[i].name, i);
    if (!fresh) hidden_by[i] = &lines[found->second];
  }
  return hidden_by;
}

// One machine's line as a JSON object.
nlohmann::ordered_json JsonOf(const MachineLine& line, const MachineLine* hidden_by) {
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json entry;
  entry["name"] = line.name;
  entry["mac"] = line.mac ? nlohmann::ordered_json(packet::FormatMacText(*line.mac)) : nullptr;
  entry["host"] = text_or_null(line.settings.host);
  entry["port"] = text_or_null(line.settings.port);
  for (const Key& key : kKeys) {
    const auto& value = line.settings.*key.field;
    if (value) entry[std::string(key.name)] = key.name == "password" ? "***" : *value;
  }
  const std::size_t colon = line.where.rfind(':');
  entry["file"] = line.where.substr(0, colon);
  entry["line"] = std::stoul(line.where.substr(colon + 1));
  entry["hidden_by"] = hidden_by != nullptr ? nlohmann::ordered_json(hidden_by->where) : nullptr;
  return entry;
}

}  // namespace

std::string ListMachines(const MachineBook& book, bool json) {
  const std::vector<MachineLine>& lines = book.Lines();
  const std::vector<const MachineLine*> hidden_by = HiddenBy(lines);
  if (!json) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += FormatMachineLine(lines[i], false) + "  # " + lines[i].where;
      if (const MachineLine* over = hidden_by[i]) text += ", hidden by " + over->where;
      text += "\n";
    }
    return text;
  }
  auto list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) list.push_back(JsonOf(lines[i], hidden_by[i]));
  // Invalid UTF-8 in a file is replaced rather than thrown at.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
