#include "cli/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket_api.h"

namespace cli {
namespace {

class GetIfAddrsTable final : public InterfaceTable {
 public:
  std::vector<InterfaceAddress> ListIPv4() override {
    std::vector<InterfaceAddress> table;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return table;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      InterfaceAddress address;
      address.name = entry->ifa_name;
      address.up = (entry->ifa_flags & IFF_UP) != 0;
      address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr) {
        address.broadcast =
            reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr;
      }
      table.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return table;
  }
};

}  // namespace

InterfaceTable& SystemInterfaceTable() {
  static GetIfAddrsTable table;
  return table;
}

std::vector<BroadcastTarget> DirectedBroadcasts(const std::vector<InterfaceAddress>& table) {
  std::vector<BroadcastTarget> targets;
  for (const InterfaceAddress& entry : table) {
    // An address of 0.0.0.0 or 255.255.255.255 is no directed broadcast of a subnet.
    if (!entry.up || entry.loopback || !entry.broadcast || *entry.broadcast == INADDR_ANY ||
        *entry.broadcast == INADDR_BROADCAST) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{*entry.broadcast};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    const bool seen = std::any_of(targets.begin(), targets.end(),
                                  [&text](const BroadcastTarget& t) { return t.address == text; });
    if (!seen) targets.push_back({entry.name, text});
  }
  return targets;
}

bool IsBroadcastAddress(in_addr_t address, const std::vector<InterfaceAddress>& table) {
  if (address == INADDR_BROADCAST) return true;
  return std::any_of(table.begin(), table.end(), [address](const InterfaceAddress& entry) {
    return entry.broadcast && *entry.broadcast == address;
  });
}

std::optional<std::string> CheckBindToDevice(platform::SocketApi& api, const std::string& device) {
  const platform::SocketHandle s = api.Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == platform::kInvalidSocket) {
    return std::string("cannot create a socket: ") + std::strerror(api.LastError());
  }
  const int result = api.SetSockOpt(s, SOL_SOCKET, SO_BINDTODEVICE, device.data(),
                                    static_cast<socklen_t>(device.size()));
  const int error = result == -1 ? api.LastError() : 0;
  api.Close(s);
  switch (error) {
    case 0:
      return std::nullopt;
    case ENODEV:
      return "no network interface named '" + device + "' (see 'ip link')";
    case EPERM:
    case EACCES:
      return "binding to interface '" + device +
             "' needs the CAP_NET_RAW capability: run as root, or give the program the "
             "capability (setcap cap_net_raw+ep)";
    default:
      return "cannot bind to interface '" + device + "': " + std::strerror(error);
  }
}

}  // namespace cli
