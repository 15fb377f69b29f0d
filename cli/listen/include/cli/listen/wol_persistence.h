#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// What brings an interface's settings back after a boot.
enum class WolKeeper {
  kUdev,            // a .link file that udev applies (systemd-networkd's machines and most others)
  kNetworkManager,  // a NetworkManager connection, each time it connects
  kIfupdown,        // an iface stanza of /etc/network/interfaces, each time ifup runs
};

// One piece of the machine's network configuration that applies to an interface, and what
// it says of Wake-on-LAN.
struct WolKeeping {
  WolKeeper keeper = WolKeeper::kUdev;
  std::string file;           // the .link file, the connection's file, the file with the stanza
  std::string set_in;         // the file whose setting is the last word; empty where none is set
  std::string value;          // the setting as written: "magic", "64", "g"...
  bool magic = false;         // the setting turns magic-packet wake on
  std::string connection;     // NetworkManager: the connection's id
  bool leaves_alone = false;  // NetworkManager: "ignore", it leaves the setting as it finds it
};

// `text` in single quotes, as one word a user can paste into a shell.
[[nodiscard]] std::string ShellQuoted(const std::string& text);

// `text` as one word a user can paste into a shell: as it is where no shell would read it
// otherwise, else in single quotes.
[[nodiscard]] std::string ShellWord(const std::string& text);

// Looks in the machine's configuration under `root` ("/" but for tests) for what applies to
// `interface` (of index `index`, and hardware address `mac` as the kernel writes it, lower
// case with colons; empty where unknown): the .link file in udev's record of it with its
// drop-ins, the NetworkManager connections bound to it by name or address, and the ifupdown
// stanzas for it. Files that cannot be read are passed over.
[[nodiscard]] std::vector<WolKeeping> FindWolKeeping(const std::string& root,
                                                     const std::string& interface,
                                                     std::uint32_t index, const std::string& mac);

// One line for each of `found`, saying whether it turns magic-packet wake on at each boot,
// and what would; one line saying that nothing does where `found` is empty.
[[nodiscard]] std::vector<std::string> DescribeWolKeeping(const std::string& interface,
                                                          const std::vector<WolKeeping>& found);

}  // namespace cli
