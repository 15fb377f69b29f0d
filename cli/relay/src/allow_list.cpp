#include "cli/relay/allow_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/machines/password_file.h"
#include "cli/machines/targets.h"
#include "network/writer.h"
#include "packet/mac_notation.h"
#include "platform/file_descriptor.h"

namespace cli {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kPasswordKey = "password=";
// Longer files are no allow list: reading stops there rather than taking the memory.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return words;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// Why `mac` cannot be a machine's: the broadcast address, a multicast (group) address, or
// all zeros; empty when it can.
std::string MacFault(const packet::MacAddress& mac) {
  const std::string text = packet::FormatMacText(mac);
  if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xff; })) {
    return text + " is the broadcast address, not a machine";
  }
  if ((mac[0] & 1) != 0) return text + " is a multicast address, not a machine";
  if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) {
    return text + " is no machine's address";
  }
  return {};
}

// Reads one line's words into `machine`; the reason when they are not one machine.
std::string ReadMachine(const std::vector<std::string_view>& words, AllowNames& book,
                        Machine& machine) {
  const std::string entry(words.front());
  if (const auto mac = packet::ParseMacNotation(entry)) {
    machine.mac = *mac;
  } else if (const auto found = book.Find(entry)) {
    machine = *found;
  } else {
    return "'" + entry + "' is neither a MAC address nor a known machine name";
  }
  if (const std::string why = MacFault(machine.mac); !why.empty()) return why;
  bool password_given = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A word here may be a secret misspelled: it is named by its place, never quoted.
    if (!words[i].starts_with(kPasswordKey)) {
      return "unexpected word " + std::to_string(i + 1) + " after the machine (only password=P)";
    }
    if (password_given) return "password= given twice: one password a machine";
    password_given = true;
    const auto password = ParsePassword(words[i].substr(kPasswordKey.size()));
    if (!password) {
      return "the password is not a SecureOn password: six bytes written as a MAC, or four as "
             "an IPv4 address";
    }
    machine.password = *password;
  }
  return {};
}

}  // namespace

std::optional<Machine> MachinesAllowNames::Find(const std::string& name) {
  if (!book_) {
    book_ = MachineBook::Load(paths_);
    for (const std::string& line : book_->Warnings())
      network::SayWhole(err_, "magicpacket-relay", line);
    for (const std::string& line : book_->Refusals())
      network::SayWhole(err_, "magicpacket-relay", line);
  }
  if (book_->Refusals().empty()) {
    if (const auto machine = book_->Find(name)) {
      Machine found{machine->mac, {}};
      if (machine->settings.password) {
        found.password = ParsePassword(*machine->settings.password).value_or(found.password);
      }
      return found;
    }
  }
  const auto mac = names_.LookUp(name);
  if (!mac) return std::nullopt;
  return Machine{*mac, {}};
}

bool AllowList::Add(const Machine& machine) {
  if (!index_.emplace(machine.mac, machines_.size()).second) return false;
  machines_.push_back(machine);
  return true;
}

const Machine* AllowList::Find(const packet::MacAddress& mac) const {
  const auto found = index_.find(mac);
  return found == index_.end() ? nullptr : &machines_[found->second];
}

platform::Result<AllowList> ParseAllowList(std::string_view text, const std::string& source,
                                           AllowNames& book) {
  AllowList list;
  std::vector<int> line_of;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words.front().starts_with('#')) continue;
    const std::string where = source + ":" + std::to_string(number) + ": ";
    Machine machine;
    if (const std::string why = ReadMachine(words, book, machine); !why.empty()) {
      return platform::Fail(where + why);
    }
    if (const Machine* before = list.Find(machine.mac)) {
      const auto index = static_cast<std::size_t>(before - list.machines().data());
      return platform::Fail(where + packet::FormatMacText(machine.mac) +
                            " is listed already, on line " + std::to_string(line_of[index]));
    }
    list.Add(machine);
    line_of.push_back(number);
  }
  if (list.machines().empty()) {
    return platform::Fail(source +
                          " lists no machine: name at least one, or relay for every MAC with "
                          "--allow-any");
  }
  return list;
}

platform::Result<AllowList> ReadAllowFile(const std::string& path, AllowNames& book) {
  const std::string failure = "cannot read the allow list " + path + ": ";
  const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return platform::Fail(failure + std::strerror(errno), errno);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return platform::Fail(failure + std::strerror(errno), errno);
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > kMaxFileBytes) {
      return platform::Fail("the allow list " + path + " is longer than 1 MiB");
    }
  }
  return ParseAllowList(text, path, book);
}

}  // namespace cli
