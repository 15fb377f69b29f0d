#include "cli/listen/wol_persistence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace cli {
namespace {

namespace fs = std::filesystem;

// Where udev looks for .link files and their drop-ins, the first the strongest.
constexpr const char* kLinkFolders[] = {"/etc/systemd/network", "/run/systemd/network",
                                        "/usr/local/lib/systemd/network",
                                        "/usr/lib/systemd/network", "/lib/systemd/network"};
constexpr const char* kConnectionFolders[] = {"/etc/NetworkManager/system-connections",
                                              "/run/NetworkManager/system-connections"};
// NetworkManager's wake-on-lan flags: magic, and "default" (its global setting decides).
constexpr unsigned long kNmMagic = 0x40;

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> ReadText(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Hands each "key=value" of an INI-style file to `each` with its section; comments and
// blank lines are passed over.
void ForEachSetting(
    const std::string& text,
    const std::function<void(std::string_view, std::string_view, std::string_view)>& each) {
  std::istringstream lines(text);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#' || content.front() == ';') continue;
    if (content.front() == '[' && content.back() == ']') {
      section = std::string(Trim(content.substr(1, content.size() - 2)));
      continue;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) continue;
    each(section, Trim(content.substr(0, equals)), Trim(content.substr(equals + 1)));
  }
}

// The path of `absolute` (a path on the machine) under `root`.
fs::path Under(const std::string& root, std::string_view absolute) {
  return fs::path(root) / fs::path(absolute).relative_path();
}

// The drop-ins of the .link file named `name`, in the order udev reads them: by file name,
// a name in a stronger folder hiding the same name in a weaker one.
std::vector<std::string> LinkDropIns(const std::string& root, const std::string& name) {
  std::map<std::string, std::string> by_name;
  for (const char* folder : kLinkFolders) {
    const std::string dropins = std::string(folder) + "/" + name + ".d";
    std::error_code error;
    for (fs::directory_iterator it(Under(root, dropins), error), end; !error && it != end;
         it.increment(error)) {
      const std::string file = it->path().filename().string();
      if (file.ends_with(".conf")) by_name.emplace(file, dropins + "/" + file);
    }
  }
  std::vector<std::string> files;
  for (const auto& [file, path] : by_name) files.push_back(path);
  return files;
}

// udev's record of the interface names the .link file it applied (ID_NET_LINK_FILE).
std::optional<WolKeeping> FindLinkFile(const std::string& root, std::uint32_t index) {
  const auto record = ReadText(Under(root, "/run/udev/data/n" + std::to_string(index)));
  if (!record) return std::nullopt;
  std::istringstream lines(*record);
  std::string link_file;
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kKey = "E:ID_NET_LINK_FILE=";
    if (line.starts_with(kKey)) link_file = line.substr(kKey.size());
  }
  if (link_file.empty()) return std::nullopt;
  WolKeeping keeping;
  keeping.keeper = WolKeeper::kUdev;
  keeping.file = link_file;
  std::vector<std::string> files = {link_file};
  const auto dropins = LinkDropIns(root, fs::path(link_file).filename().string());
  files.insert(files.end(), dropins.begin(), dropins.end());
  for (const std::string& file : files) {
    const auto text = ReadText(Under(root, file));
    if (!text) continue;
    ForEachSetting(*text,
                   [&](std::string_view section, std::string_view key, std::string_view value) {
                     if (section != "Link" || key != "WakeOnLan") return;
                     // An empty assignment takes back what came before.
                     keeping.value = std::string(value);
                     keeping.set_in = value.empty() ? std::string() : file;
                   });
  }
  std::istringstream words(keeping.value);
  for (std::string word; words >> word;) keeping.magic = keeping.magic || word == "magic";
  return keeping;
}

bool SameMac(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether NetworkManager's wake-on-lan value (its flags as a number, or their names) has
// magic.
bool NmMagic(const std::string& value) {
  if (value.find("magic") != std::string::npos) return true;
  try {
    std::size_t used = 0;
    const unsigned long flags = std::stoul(value, &used, 0);
    return used == value.size() && (flags & kNmMagic) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The files in `folder` (a path on the machine) under `root` whose names end in `suffix`, as
// paths on the machine, by name.
std::vector<std::string> FilesIn(const std::string& root, const std::string& folder,
                                 std::string_view suffix) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::directory_iterator it(Under(root, folder), error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (file.ends_with(suffix)) files.push_back(folder + "/" + file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The connection in `file`, where it is bound to the interface by its name or its address.
std::optional<WolKeeping> ReadConnection(const std::string& root, const std::string& file,
                                         const std::string& interface, const std::string& mac) {
  const auto text = ReadText(Under(root, file));
  if (!text) return std::nullopt;
  WolKeeping keeping;
  keeping.keeper = WolKeeper::kNetworkManager;
  keeping.file = file;
  bool bound = false;
  ForEachSetting(*text,
                 [&](std::string_view section, std::string_view key, std::string_view value) {
                   if (section == "connection") {
                     if (key == "id") keeping.connection = std::string(value);
                     if (key == "interface-name") bound = bound || value == interface;
                   } else if (section == "ethernet" || section == "802-3-ethernet") {
                     if (key == "mac-address")
                       bound = bound || (!mac.empty() && SameMac(value, mac));
                     if (key == "wake-on-lan") keeping.value = std::string(value);
                   }
                 });
  if (!bound) return std::nullopt;
  if (keeping.connection.empty()) keeping.connection = fs::path(file).stem().string();
  if (!keeping.value.empty()) keeping.set_in = file;
  keeping.magic = NmMagic(keeping.value);
  return keeping;
}

// The NetworkManager connections bound to the interface by its name or its address.
void FindConnections(const std::string& root, const std::string& interface, const std::string& mac,
                     std::vector<WolKeeping>& found) {
  for (const char* folder : kConnectionFolders) {
    for (const std::string& file : FilesIn(root, folder, ".nmconnection")) {
      if (auto keeping = ReadConnection(root, file, interface, mac)) found.push_back(*keeping);
    }
  }
}

// The ifupdown stanzas for the interface, in /etc/network/interfaces and the files of
// interfaces.d.
void FindStanzas(const std::string& root, const std::string& interface,
                 std::vector<WolKeeping>& found) {
  std::vector<std::string> files = {"/etc/network/interfaces"};
  const auto more = FilesIn(root, "/etc/network/interfaces.d", "");
  files.insert(files.end(), more.begin(), more.end());
  for (const std::string& file : files) {
    const auto text = ReadText(Under(root, file));
    if (!text) continue;
    std::istringstream lines(*text);
    WolKeeping stanza{WolKeeper::kIfupdown, file, {}, {}, false, {}};
    bool in_stanza = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first;
      if (!(words >> first) || first.front() == '#') continue;
      if (first == "iface" || first == "mapping" || first == "auto" || first == "source" ||
          first == "source-directory" || first.starts_with("allow-")) {
        if (in_stanza) found.push_back(stanza);
        std::string name;
        in_stanza = first == "iface" && words >> name && name == interface;
        stanza = WolKeeping{WolKeeper::kIfupdown, file, {}, {}, false, {}};
      } else if (in_stanza && first == "ethernet-wol") {
        std::string value;
        std::getline(words, value);
        stanza.value = std::string(Trim(value));
        stanza.set_in = file;
        stanza.magic = stanza.value.find('g') != std::string::npos;
      }
    }
    if (in_stanza) found.push_back(stanza);
  }
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string DescribeUdev(const std::string& interface, const WolKeeping& k) {
  const std::string applies = "udev applies " + k.file + " to " + interface;
  if (k.set_in.empty()) {
    const std::string dropin =
        std::string(kLinkFolders[0]) + "/" + fs::path(k.file).filename().string() + ".d/wol.conf";
    return applies + ", and nothing there sets WakeOnLan=: a drop-in " + dropin +
           " with the lines [Link] and WakeOnLan=magic turns it on at every boot (for every "
           "interface that file matches)";
  }
  const std::string setting = "WakeOnLan=" + k.value + " in " + k.set_in;
  if (k.magic) return applies + ", and " + setting + " turns it on at every boot";
  return applies + ", and " + setting +
         " leaves magic packets out at every boot: make it WakeOnLan=magic";
}

std::string DescribeNetworkManager(const WolKeeping& k) {
  const std::string connection =
      "NetworkManager's connection " + ShellQuoted(k.connection) + " (" + k.file + ")";
  const std::string modify = "`nmcli connection modify " + ShellQuoted(k.connection) +
                             " 802-3-ethernet.wake-on-lan magic`";
  if (k.magic) {
    return connection + " turns it on each time it connects (802-3-ethernet.wake-on-lan " +
           k.value + ")";
  }
  if (k.value.empty()) {
    return connection + " leaves 802-3-ethernet.wake-on-lan to its default: " + modify +
           " turns it on each time it connects";
  }
  return connection + " sets 802-3-ethernet.wake-on-lan " + k.value +
         ", without magic, each time it connects: " + modify + " turns it on instead";
}

std::string DescribeIfupdown(const std::string& interface, const WolKeeping& k) {
  if (k.set_in.empty()) {
    return "ifupdown brings " + interface + " up (iface " + interface + " in " + k.file +
           "): the line `ethernet-wol g` in that stanza turns it on each time";
  }
  const std::string setting = "`ethernet-wol " + k.value + "` for " + interface + " in " + k.file;
  if (k.magic) return "ifupdown's " + setting + " turns it on each time " + interface + " comes up";
  return "ifupdown's " + setting + " leaves magic packets out: make it `ethernet-wol g`";
}

}  // namespace

std::vector<WolKeeping> FindWolKeeping(const std::string& root, const std::string& interface,
                                       std::uint32_t index, const std::string& mac) {
  std::vector<WolKeeping> found;
  if (index != 0) {
    if (auto link = FindLinkFile(root, index)) found.push_back(*link);
  }
  FindConnections(root, interface, mac, found);
  FindStanzas(root, interface, found);
  return found;
}

std::vector<std::string> DescribeWolKeeping(const std::string& interface,
                                            const std::vector<WolKeeping>& found) {
  std::vector<std::string> lines;
  for (const WolKeeping& k : found) {
    switch (k.keeper) {
      case WolKeeper::kUdev:
        lines.push_back(DescribeUdev(interface, k));
        break;
      case WolKeeper::kNetworkManager:
        lines.push_back(DescribeNetworkManager(k));
        break;
      case WolKeeper::kIfupdown:
        lines.push_back(DescribeIfupdown(interface, k));
        break;
    }
  }
  if (lines.empty()) {
    lines.push_back("nothing here turns it on at boot: udev's record of " + interface +
                    " names no .link file, and no NetworkManager connection or ifupdown stanza "
                    "is for it");
  }
  return lines;
}

}  // namespace cli
