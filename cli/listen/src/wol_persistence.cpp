#include "cli/listen/wol_persistence.h"

#include <glob.h>
#include <sys/stat.h>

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
                                              "/run/NetworkManager/system-connections",
                                              "/usr/lib/NetworkManager/system-connections"};
// NetworkManager's wake-on-lan flags: magic; "default" (its global setting decides, as when
// the key is not there); "ignore" (it leaves the interface's setting as it finds it).
constexpr unsigned long kNmMagic = 0x40;
constexpr unsigned long kNmDefault = 0x1;
constexpr unsigned long kNmIgnore = 0x8000;

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The text of a configuration file; nullopt where it cannot be read or is too large to be
// one (a configuration file is a few kilobytes), so a stray large file is passed over.
std::optional<std::string> ReadText(const fs::path& path) {
  constexpr std::uintmax_t kLargest = std::uintmax_t{1} << 20;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > kLargest) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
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

// Adds the words of one WakeOnLan= value to `modes`, as udev does: "off" clears what came
// before, and an empty value clears it all (false then).
bool AddLinkModes(std::string_view value, std::vector<std::string>& modes) {
  std::istringstream words{std::string(value)};
  bool any = false;
  for (std::string word; words >> word;) {
    any = true;
    if (word == "off") {
      modes.clear();
    } else if (std::find(modes.begin(), modes.end(), word) == modes.end()) {
      modes.push_back(word);
    }
  }
  if (!any) modes.clear();
  return any;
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
  // Each WakeOnLan= adds its words to those before it; only an empty value or "off" clears.
  std::vector<std::string> modes;
  for (const std::string& file : files) {
    const auto text = ReadText(Under(root, file));
    if (!text) continue;
    ForEachSetting(*text,
                   [&](std::string_view section, std::string_view key, std::string_view value) {
                     if (section != "Link" || key != "WakeOnLan") return;
                     keeping.set_in = AddLinkModes(value, modes) ? file : std::string();
                   });
  }
  for (const std::string& mode : modes) {
    keeping.value += (keeping.value.empty() ? "" : " ") + mode;
    keeping.magic = keeping.magic || mode == "magic";
  }
  if (!keeping.set_in.empty() && modes.empty()) keeping.value = "off";
  return keeping;
}

bool SameMac(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// NetworkManager's wake-on-lan value (its flags as a number, or their names) as flags; 0
// where it makes no sense.
unsigned long NmFlags(const std::string& value) {
  try {
    std::size_t used = 0;
    const unsigned long flags = std::stoul(value, &used, 0);
    if (used == value.size()) return flags;
  } catch (const std::exception&) {
    // Not a number: names, then.
  }
  static const std::map<std::string, unsigned long, std::less<>> kNames = {
      {"default", kNmDefault}, {"phy", 0x2},  {"unicast", 0x4},    {"multicast", 0x8},
      {"broadcast", 0x10},     {"arp", 0x20}, {"magic", kNmMagic}, {"ignore", kNmIgnore}};
  unsigned long flags = 0;
  std::string spaced = value;
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == ',' || c == ';' || c == '|'; }, ' ');
  std::istringstream words(spaced);
  for (std::string word; words >> word;) {
    if (const auto found = kNames.find(word); found != kNames.end()) flags |= found->second;
  }
  return flags;
}

// Whether NetworkManager reads the keyfile `path` at all: it passes over one that is not a
// regular file, not owned by the owner of the configuration (root), or open to the group or
// others.
bool NmReadsKeyfile(const std::string& root, const fs::path& path) {
  struct stat file {};
  struct stat top {};
  if (::stat(path.c_str(), &file) != 0 || ::stat(root.c_str(), &top) != 0) return false;
  return S_ISREG(file.st_mode) && file.st_uid == top.st_uid && (file.st_mode & 077) == 0;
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

// What the connection's wake-on-lan value (already in `keeping`) says.
void ReadNmWakeOnLan(WolKeeping& keeping) {
  const unsigned long flags = NmFlags(keeping.value);
  // "default" says no more than a connection without the key.
  if ((flags & kNmDefault) != 0) keeping.value.clear();
  if (!keeping.value.empty()) keeping.set_in = keeping.file;
  keeping.magic = (flags & (kNmMagic | kNmDefault | kNmIgnore)) == kNmMagic;
  keeping.leaves_alone = (flags & kNmIgnore) != 0 && (flags & kNmDefault) == 0;
}

// The connection in `file`, where it is bound to the interface by its name or its address.
std::optional<WolKeeping> ReadConnection(const std::string& root, const std::string& file,
                                         const std::string& interface, const std::string& mac) {
  if (!NmReadsKeyfile(root, Under(root, file))) return std::nullopt;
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
  ReadNmWakeOnLan(keeping);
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

// A path named in `including` (a file on the machine): as it is where absolute, else in
// that file's folder, as ifupdown reads it.
std::string FromFile(const std::string& including, const std::string& path) {
  if (path.starts_with('/')) return path;
  return (fs::path(including).parent_path() / path).string();
}

// The files a `source PATTERN` line of `including` reads, as paths on the machine, by name.
std::vector<std::string> SourcedFiles(const std::string& root, const std::string& including,
                                      const std::string& pattern) {
  const std::string top = (fs::path(root) / "").string();
  const std::string under = Under(root, FromFile(including, pattern)).string();
  std::vector<std::string> files;
  glob_t matches{};
  if (::glob(under.c_str(), 0, nullptr, &matches) == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
      const std::string match = matches.gl_pathv[i];
      if (match.starts_with(top)) files.push_back("/" + match.substr(top.size()));
    }
  }
  ::globfree(&matches);
  return files;
}

// The files a `source-directory FOLDER` line of `including` reads: those with run-parts
// names (letters, digits, '_' and '-'), so editors' backups and dot files are left out.
std::vector<std::string> DirectoryFiles(const std::string& root, const std::string& including,
                                        const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& file : FilesIn(root, FromFile(including, folder), "")) {
    const std::string name = fs::path(file).filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
        })) {
      files.push_back(file);
    }
  }
  return files;
}

// The files a line of `file` starting with `first` sources (none unless it is source or
// source-directory), given the rest of the line in `words`.
std::vector<std::string> Sourced(const std::string& root, const std::string& file,
                                 const std::string& first, std::istringstream& words) {
  std::string name;
  if (first == "source" && words >> name) return SourcedFiles(root, file, name);
  if (first == "source-directory" && words >> name) return DirectoryFiles(root, file, name);
  return {};
}

// The ifupdown stanzas for the interface in `file`, and in the files it sources, in the
// order ifupdown reads them; `reading` holds the files being read, so that a file sourcing
// itself (or one that sources it) is read once.
void ReadInterfaces(const std::string& root, const std::string& file, const std::string& interface,
                    std::vector<std::string>& reading, std::vector<WolKeeping>& found) {
  if (std::find(reading.begin(), reading.end(), file) != reading.end()) return;
  const auto text = ReadText(Under(root, file));
  if (!text) return;
  reading.push_back(file);
  std::istringstream lines(*text);
  WolKeeping stanza{WolKeeper::kIfupdown, file, {}, {}, false, {}, false};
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
      stanza = WolKeeping{WolKeeper::kIfupdown, file, {}, {}, false, {}, false};
      for (const std::string& more : Sourced(root, file, first, words)) {
        ReadInterfaces(root, more, interface, reading, found);
      }
    } else if (in_stanza && first == "ethernet-wol") {
      std::string value;
      std::getline(words, value);
      stanza.value = std::string(Trim(value));
      stanza.set_in = file;
      stanza.magic = stanza.value.find('g') != std::string::npos;
    }
  }
  if (in_stanza) found.push_back(stanza);
  reading.pop_back();
}

// The ifupdown stanzas for the interface, in /etc/network/interfaces and what it sources.
void FindStanzas(const std::string& root, const std::string& interface,
                 std::vector<WolKeeping>& found) {
  std::vector<std::string> reading;
  ReadInterfaces(root, "/etc/network/interfaces", interface, reading, found);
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
  if (k.leaves_alone) {
    return connection + " leaves Wake-on-LAN as it finds it (802-3-ethernet.wake-on-lan " +
           k.value + "): " + modify + " turns it on each time it connects";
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

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShellWord(const std::string& text) {
  // Letters, digits and these marks mean the same to every shell; a leading '-' is quoted so
  // that the word reads as a name to a reader too (ethtool takes the word after -s as the name).
  const auto plain = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  if (!text.empty() && text.front() != '-' && std::all_of(text.begin(), text.end(), plain)) {
    return text;
  }
  return ShellQuoted(text);
}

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
