#include "network/routes.h"

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "network/netlink.h"

namespace network {
namespace {

// Appends one attribute to a request whose buffer has room for it.
void AddAttribute(nlmsghdr& request, unsigned short type, const void* data, std::size_t size) {
  auto* attribute =
      reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  std::memcpy(RTA_DATA(attribute), data, size);
  request.nlmsg_len = NLMSG_ALIGN(request.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

class NetlinkRouteTable final : public RouteTable {
 public:
  std::variant<RouteAnswer, int> Lookup(const sockaddr_storage& destination,
                                        int out_interface) override {
    struct {
      nlmsghdr header;
      rtmsg body;
      char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.rtm_family = static_cast<unsigned char>(destination.ss_family);
    if (destination.ss_family == AF_INET) {
      const auto& address = reinterpret_cast<const sockaddr_in&>(destination);
      request.body.rtm_dst_len = 32;
      AddAttribute(request.header, RTA_DST, &address.sin_addr, sizeof address.sin_addr);
    } else if (destination.ss_family == AF_INET6) {
      const auto& address = reinterpret_cast<const sockaddr_in6&>(destination);
      request.body.rtm_dst_len = 128;
      AddAttribute(request.header, RTA_DST, &address.sin6_addr, sizeof address.sin6_addr);
      if (out_interface == 0) out_interface = static_cast<int>(address.sin6_scope_id);
    } else {
      return EAFNOSUPPORT;
    }
    // A socket bound to a device sends there even where no route of the table leads.
    if (out_interface != 0) {
      const auto out = static_cast<std::uint32_t>(out_interface);
      AddAttribute(request.header, RTA_OIF, &out, sizeof out);
    }
    std::optional<RouteAnswer> answer;
    const auto failure = ExchangeRouteNetlink(request.header, [&answer](const nlmsghdr& message) {
      if (message.nlmsg_type == RTM_NEWROUTE) answer = ReadRouteAnswer(message);
    });
    if (failure) return *failure;
    if (!answer) return EPROTO;
    return *answer;
  }
};

}  // namespace

RouteTable& SystemRouteTable() {
  static NetlinkRouteTable table;
  return table;
}

RouteAnswer ReadRouteAnswer(const nlmsghdr& message) {
  RouteAnswer answer;
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return answer;
  const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  answer.type = info->rtm_type;
  int length = static_cast<int>(message.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *info));
  for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(std::uint32_t)) {
      std::uint32_t index = 0;
      std::memcpy(&index, RTA_DATA(attribute), sizeof index);
      answer.interface_index = static_cast<int>(index);
    } else if (attribute->rta_type == RTA_GATEWAY || attribute->rta_type == RTA_VIA) {
      answer.via_gateway = true;
    }
  }
  return answer;
}

}  // namespace network
