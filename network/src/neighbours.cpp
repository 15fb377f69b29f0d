#include "network/neighbours.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "network/netlink.h"

namespace network {
namespace {

// Reads the attributes of one RTM_NEWNEIGH message into `entry`.
void ReadNeighbour(const nlmsghdr* message, NeighbourEntry& entry) {
  const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(message));
  entry.interface_index = info->ndm_ifindex;
  entry.state = info->ndm_state;
  int length = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *info));
  for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    const std::size_t size = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == NDA_DST && size == sizeof(in_addr_t)) {
      std::memcpy(&entry.address, RTA_DATA(attribute), size);
    } else if (attribute->rta_type == NDA_LLADDR && size == packet::MacAddress().size()) {
      packet::MacAddress mac;
      std::memcpy(mac.data(), RTA_DATA(attribute), size);
      entry.mac = mac;
    }
  }
}

class NetlinkNeighbourTable final : public NeighbourTable {
 public:
  std::variant<std::vector<NeighbourEntry>, int> List() override {
    struct {
      nlmsghdr header;
      ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ndm_family = AF_INET;
    std::vector<NeighbourEntry> entries;
    const auto failure = ExchangeRouteNetlink(request.header, [&entries](const nlmsghdr& message) {
      if (message.nlmsg_type != RTM_NEWNEIGH || message.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        return;
      }
      NeighbourEntry entry;
      ReadNeighbour(&message, entry);
      if (entry.address != 0) entries.push_back(entry);
    });
    if (failure) return *failure;
    return entries;
  }
};

}  // namespace

NeighbourTable& SystemNeighbourTable() {
  static NetlinkNeighbourTable table;
  return table;
}

bool UsableNeighbourState(std::uint16_t state) {
  return (state &
          (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP)) != 0;
}

const InterfaceAddress* OnLinkAddress(in_addr_t address, const std::string& device,
                                      const std::vector<InterfaceAddress>& table) {
  const auto link = std::find_if(table.begin(), table.end(), [&](const InterfaceAddress& entry) {
    // A point-to-point link and a /32 have no neighbours to ask.
    return entry.up && !entry.loopback && !entry.point_to_point &&
           entry.netmask != INADDR_BROADCAST && (device.empty() || entry.name == device) &&
           (address & entry.netmask) == (entry.address & entry.netmask);
  });
  return link == table.end() ? nullptr : &*link;
}

}  // namespace network
