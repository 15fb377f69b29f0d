#include "cli/listen/wol_check.h"

#include <linux/ethtool.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/common/exit_status.h"
#include "cli/common/program.h"
#include "cli/listen/options.h"
#include "cli/listen/wol_persistence.h"
#include "network/writer.h"
#include "packet/magic_packet.h"
#include "platform/file_descriptor.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using network::SayWhole;
using Json = nlohmann::ordered_json;

// Where an interface stands for magic packets.
enum class WolState { kOn, kOff, kUnsupported };

WolState StateOf(const network::WolSettings& settings) {
  if ((settings.enabled & WAKE_MAGIC) != 0) return WolState::kOn;
  if ((settings.supported & WAKE_MAGIC) != 0) return WolState::kOff;
  return WolState::kUnsupported;
}

const char* StateText(WolState state) {
  switch (state) {
    case WolState::kOn:
      return "on";
    case WolState::kOff:
      return "off";
    case WolState::kUnsupported:
      break;
  }
  return "unsupported";
}

const char* KeeperText(WolKeeper keeper) {
  switch (keeper) {
    case WolKeeper::kUdev:
      return "udev";
    case WolKeeper::kNetworkManager:
      return "networkmanager";
    case WolKeeper::kIfupdown:
      break;
  }
  return "ifupdown";
}

// Every interface under root's /sys/class/net backed by a device, by name.
std::vector<std::string> InterfacesWithDevice(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  const fs::path folder = fs::path(root) / "sys/class/net";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code missing;
    if (fs::exists(it->path() / "device", missing)) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The interface's hardware address as sysfs writes it; empty where it cannot be read.
std::string HardwareAddress(const std::string& root, const std::string& interface) {
  std::ifstream in(fs::path(root) / "sys/class/net" / interface / "address");
  std::string address;
  in >> address;
  return address;
}

Json KeepingJson(const std::vector<WolKeeping>& found) {
  Json list = Json::array();
  const auto or_null = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
  for (const WolKeeping& k : found) {
    Json one;
    one["by"] = KeeperText(k.keeper);
    one["file"] = k.file;
    one["set_in"] = or_null(k.set_in);
    one["value"] = or_null(k.set_in.empty() ? std::string() : k.value);
    one["magic"] = k.magic;
    one["connection"] = or_null(k.connection);
    list.push_back(one);
  }
  return list;
}

// Appends what was found of one interface: its sentence and, where it can wake, what keeps
// its setting over a boot.
void AppendInterface(const WolCheckRequest& request, const std::string& interface,
                     const std::optional<network::WolSettings>& settings, std::string& out) {
  const network::WolSettings none;
  const WolState state = StateOf(settings ? *settings : none);
  const std::string sentence = DescribeWol(interface, settings ? *settings : none);
  std::vector<WolKeeping> found;
  std::vector<std::string> advice;
  if (state != WolState::kUnsupported) {
    found = FindWolKeeping(request.root, interface, settings->index,
                           HardwareAddress(request.root, interface));
    advice = DescribeWolKeeping(interface, found);
  }
  if (!request.json) {
    out += EscapeControls(sentence) + '\n';
    for (const std::string& line : advice) out += "  " + EscapeControls(line) + '\n';
    return;
  }
  Json line;
  line["interface"] = interface;
  line["index"] = settings && settings->index != 0 ? Json(settings->index) : Json();
  line["state"] = StateText(state);
  line["supported"] = settings ? Json(network::WolModeText(settings->supported)) : Json();
  line["enabled"] = settings ? Json(network::WolModeText(settings->enabled)) : Json();
  line["secureon_password_set"] =
      settings && settings->password_set ? Json(*settings->password_set) : Json();
  line["keeping"] = KeepingJson(found);
  line["description"] = sentence;
  line["advice"] = advice;
  // Names and files are whatever bytes their owners chose: never let one stop the output.
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

// The hardware address of `interface`, as the kernel gives it; nullopt where it has none of
// Ethernet's length.
std::optional<packet::MacAddress> InterfaceMac(const std::string& interface) {
  const platform::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  if (!socket.IsOpen() || interface.size() >= sizeof request.ifr_name) return std::nullopt;
  std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
  if (::ioctl(socket.Get(), SIOCGIFHWADDR, &request) != 0 ||
      request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
    return std::nullopt;
  }
  packet::MacAddress mac{};
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  return mac;
}

// Whether `interface` is known not to exist: by the kernel on the machine itself, by root's
// /sys/class/net elsewhere (false where that cannot be read, as nothing is known then).
bool InterfaceMissing(const std::string& root, const std::string& interface) {
  if (root == "/") return ::if_nametoindex(interface.c_str()) == 0 && errno == ENODEV;
  std::error_code error;
  const fs::path folder = fs::path(root) / "sys/class/net";
  return fs::is_directory(folder, error) && !fs::exists(folder / interface, error) && !error;
}

// Writes `text` to `out`; false (said on `err`) when it would not take it.
bool WriteOut(const std::string& text, std::string_view program, std::FILE* out, std::FILE* err) {
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
    return true;
  }
  SayWhole(err, program, std::string("cannot write to standard output: ") + std::strerror(errno));
  return false;
}

}  // namespace

std::string DescribeWol(const std::string& interface, const network::WolSettings& settings) {
  const std::string enabled = network::WolModeText(settings.enabled);
  switch (StateOf(settings)) {
    case WolState::kOn:
      if ((settings.enabled & WAKE_MAGICSECURE) == 0) {
        return interface + " wakes on magic packets (" + enabled + ")";
      }
      return interface + " wakes on magic packets that carry its SecureOn password (" + enabled +
             ")" + (settings.password_set == false ? ", which is all zeros" : "");
    case WolState::kOff:
      return interface + " can wake on magic packets but that is off: `ethtool -s " +
             ShellWord(interface) + " wol g` turns it on until the next boot";
    case WolState::kUnsupported:
      break;
  }
  if (settings.supported == 0) return interface + ": its driver cannot wake this machine";
  return interface + ": its driver cannot wake this machine on magic packets (it supports " +
         network::WolModeText(settings.supported) + ")";
}

ListenExit CheckWakeOnLan(const WolCheckRequest& request, network::WolSettingsReader& reader,
                          std::string_view program, std::FILE* out, std::FILE* err) {
  std::vector<std::string> interfaces = request.interfaces;
  if (interfaces.empty()) interfaces = InterfacesWithDevice(request.root);
  if (interfaces.empty()) {
    SayWhole(err, program,
             "no network interface here is backed by a device (/sys/class/net/IFACE/device), "
             "so none can wake this machine; name one with --check=IFACE");
    return ListenExit::kWakeOff;
  }
  bool failed = false;
  bool all_on = true;
  for (const std::string& interface : interfaces) {
    auto settings = reader.Read(interface);
    std::string text;
    if (settings) {
      all_on = all_on && StateOf(*settings) == WolState::kOn;
      AppendInterface(request, interface, *settings, text);
    } else if (const int code = settings.error().error_number; code == EOPNOTSUPP) {
      all_on = false;
      AppendInterface(request, interface, std::nullopt, text);
    } else {
      // The kernel refuses before it looks for the interface: a name that does not exist is
      // a mistake to be told of first, whatever the permission.
      if ((code == EPERM || code == EACCES) && InterfaceMissing(request.root, interface)) {
        SayWhole(err, program, EscapeControls("there is no network interface '" + interface + "'"));
        return ListenExit::kFailed;
      }
      // Without the permission no other interface can be asked either.
      SayWhole(err, program, EscapeControls(settings.error().message));
      if (code == EPERM || code == EACCES) return ListenExit::kNotPermitted;
      failed = true;
      continue;
    }
    if (!WriteOut(text, program, out, err)) return ListenExit::kWriteFailed;
  }
  if (failed) return ListenExit::kFailed;
  return all_on ? ListenExit::kDone : ListenExit::kWakeOff;
}

ListenExit RunWolCheck(ListenOptions& options, std::string_view program, std::FILE* out,
                       std::FILE* err) {
  WolCheckRequest request;
  request.json = options.json;
  if (options.check_interface) {
    request.interfaces.push_back(*options.check_interface);
  } else if (options.ethernet_interface) {
    request.interfaces.push_back(*options.ethernet_interface);
  }
  auto channel = network::OpenGenericNetlink();
  if (!channel) {
    SayWhole(err, program, channel.error().message);
    return ListenExit::kFailed;
  }
  network::WolSettingsReader reader(**channel);
  const ListenExit status = CheckWakeOnLan(request, reader, program, out, err);
  if (status != ListenExit::kDone || request.interfaces.size() != 1 || !options.count) {
    return status;
  }
  const std::string& interface = request.interfaces.front();
  if (const auto mac = InterfaceMac(interface)) {
    options.count_mac = *mac;
    SayWhole(err, program,
             "--count counts the magic packets for " + interface + "'s MAC, " +
                 packet::FormatMacText(*mac) + ", that would wake it");
  }
  return status;
}

}  // namespace cli
