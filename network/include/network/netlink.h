#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

namespace network {

// One datagram read from a netlink socket, with what recvmsg said of it.
struct NetlinkDatagram {
  std::span<const char> bytes;
  std::uint32_t sender_port = 0;  // nl_pid of the sender: 0 for the kernel
  int flags = 0;                  // msg_flags: MSG_TRUNC when the buffer cut it
};

// Which reply a datagram must belong to.
struct NetlinkRequestId {
  std::uint32_t sequence = 0;
  std::uint32_t port = 0;  // our socket's port id (getsockname); 0 when not known yet
  bool dump = false;       // NLM_F_DUMP: the reply ends with NLMSG_DONE
};

// Where a reply stands after one datagram.
enum class NetlinkProgress { kMore, kDone };

// Reads one datagram of the reply to `request`, handing each data message (neither
// NLMSG_DONE, NLMSG_ERROR nor NLMSG_NOOP) to `each`. A datagram from anyone but the kernel
// and messages of another sequence or port are skipped, as a stray answer is no answer.
// Fails with EMSGSIZE for a cut datagram, EPROTO for a message whose length is off or an
// error message too short for its code, EAGAIN for a dump the kernel interrupted
// (NLM_F_DUMP_INTR: its entries may be inconsistent), and the kernel's code for its error.
// A reply that is not a dump is done after its first data message or its acknowledgement.
[[nodiscard]] std::variant<NetlinkProgress, int> ReadNetlinkDatagram(
    const NetlinkDatagram& datagram, const NetlinkRequestId& request,
    const std::function<void(const nlmsghdr&)>& each);

// Sends one request (a whole netlink message whose sequence this sets) on a new
// NETLINK_ROUTE socket and reads its reply with ReadNetlinkDatagram. An interrupted dump is
// asked again, up to three times. nullopt when the whole reply was read, else the system's
// code.
[[nodiscard]] std::optional<int> ExchangeRouteNetlink(
    nlmsghdr& request, const std::function<void(const nlmsghdr&)>& each);

}  // namespace network
