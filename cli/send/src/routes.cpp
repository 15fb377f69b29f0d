#include "cli/send/routes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/file_descriptor.h"

namespace cli {
namespace {

// Asks the kernel, over a netlink socket of its own, for the route to one address.
class NetlinkRouteTable final : public RouteTable {
 public:
  std::variant<RouteAnswer, int> Lookup(const sockaddr_storage& destination) override;

 private:
  std::uint32_t sequence_ = 0;
};

struct Request {
  nlmsghdr header;
  rtmsg route;
  char attributes[64];
};

std::variant<RouteAnswer, int> ReadAnswer(const char* data, std::size_t size,
                                          std::uint32_t sequence) {
  for (auto* message = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(message, size);
       message = NLMSG_NEXT(message, size)) {
    if (message->nlmsg_seq != sequence) continue;
    if (message->nlmsg_type == NLMSG_ERROR) {
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
      nlmsgerr error{};
      std::memcpy(&error, NLMSG_DATA(message), sizeof error);
      return error.error == 0 ? EPROTO : -error.error;
    }
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
      continue;
    }
    rtmsg route{};
    std::memcpy(&route, NLMSG_DATA(message), sizeof route);
    RouteAnswer answer;
    answer.type = route.rtm_type;
    auto length = static_cast<int>(RTM_PAYLOAD(message));
    for (auto* attribute = RTM_RTA(static_cast<const rtmsg*>(NLMSG_DATA(message)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
      if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
        std::memcpy(&answer.interface_index, RTA_DATA(attribute), sizeof(int));
      } else if (attribute->rta_type == RTA_GATEWAY) {
        answer.via_gateway = true;
      }
    }
    return answer;
  }
  return EPROTO;
}

std::variant<RouteAnswer, int> NetlinkRouteTable::Lookup(const sockaddr_storage& destination) {
  const platform::FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.IsOpen()) return errno;
  Request request{};
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = ++sequence_;
  request.route.rtm_family = static_cast<unsigned char>(destination.ss_family);
  auto* attribute = reinterpret_cast<rtattr*>(request.attributes);
  attribute->rta_type = RTA_DST;
  if (destination.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &destination, sizeof ipv4);
    attribute->rta_len = RTA_LENGTH(sizeof ipv4.sin_addr);
    std::memcpy(RTA_DATA(attribute), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    request.route.rtm_dst_len = 32;
  } else {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &destination, sizeof ipv6);
    attribute->rta_len = RTA_LENGTH(sizeof ipv6.sin6_addr);
    std::memcpy(RTA_DATA(attribute), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    request.route.rtm_dst_len = 128;
  }
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_ALIGN(attribute->rta_len);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.Get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return errno;
  }
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = ::recvfrom(fd.Get(), reply, sizeof reply, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) > sizeof reply) return EMSGSIZE;
    if (from.nl_pid != 0) continue;
    return ReadAnswer(reply, static_cast<std::size_t>(got), sequence_);
  }
}

}  // namespace

RouteTable& SystemRouteTable() {
  static NetlinkRouteTable table;
  return table;
}

}  // namespace cli
