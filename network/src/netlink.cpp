#include "network/netlink.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_descriptor.h"

namespace network {
namespace {

// What one message of a reply means for the read.
std::optional<std::variant<NetlinkProgress, int>> ReadOne(
    const nlmsghdr& message, const NetlinkRequestId& request,
    const std::function<void(const nlmsghdr&)>& each) {
  if (message.nlmsg_seq != request.sequence ||
      (request.port != 0 && message.nlmsg_pid != request.port)) {
    return std::nullopt;
  }
  if ((message.nlmsg_flags & NLM_F_DUMP_INTR) != 0) return EAGAIN;
  const std::size_t payload = message.nlmsg_len - NLMSG_HDRLEN;
  switch (message.nlmsg_type) {
    case NLMSG_NOOP:
      return std::nullopt;
    case NLMSG_ERROR: {
      if (payload < sizeof(nlmsgerr)) return EPROTO;
      nlmsgerr error{};
      std::memcpy(&error, NLMSG_DATA(&message), sizeof error);
      if (error.error == 0) return NetlinkProgress::kDone;  // an acknowledgement
      return error.error < 0 ? -error.error : EPROTO;
    }
    case NLMSG_DONE: {
      // A dump that failed part-way says so in the code its end carries.
      int code = 0;
      if (payload >= sizeof code) std::memcpy(&code, NLMSG_DATA(&message), sizeof code);
      if (code < 0) return -code;
      return NetlinkProgress::kDone;
    }
    default:
      each(message);
      if (!request.dump) return NetlinkProgress::kDone;
      return std::nullopt;
  }
}

}  // namespace

std::variant<NetlinkProgress, int> ReadNetlinkDatagram(
    const NetlinkDatagram& datagram, const NetlinkRequestId& request,
    const std::function<void(const nlmsghdr&)>& each) {
  if (datagram.sender_port != 0) return NetlinkProgress::kMore;
  if ((datagram.flags & MSG_TRUNC) != 0) return EMSGSIZE;
  std::size_t offset = 0;
  const std::size_t size = datagram.bytes.size();
  while (offset < size) {
    if (size - offset < sizeof(nlmsghdr)) return EPROTO;
    // The buffer is aligned for nlmsghdr and every message starts aligned in it.
    nlmsghdr header{};
    std::memcpy(&header, datagram.bytes.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) return EPROTO;
    const auto* message = reinterpret_cast<const nlmsghdr*>(datagram.bytes.data() + offset);
    if (auto outcome = ReadOne(*message, request, each)) return *outcome;
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return NetlinkProgress::kMore;
}

namespace {

// One request and its whole reply; EAGAIN when the kernel interrupted a dump.
std::optional<int> ExchangeOnce(nlmsghdr& request, std::uint32_t sequence,
                                const std::function<void(const nlmsghdr&)>& each) {
  const platform::FileDescriptor socket(
      ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.IsOpen()) return errno;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return errno;
  socklen_t local_size = sizeof local;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return errno;
  }
  request.nlmsg_seq = sequence;
  request.nlmsg_pid = 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.Get(), &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return errno;
  }
  const NetlinkRequestId id{sequence, local.nl_pid, (request.nlmsg_flags & NLM_F_DUMP) != 0};
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket.Get(), &header, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (received == 0) return EPROTO;
    const NetlinkDatagram datagram{
        std::span<const char>(buffer.data(), static_cast<std::size_t>(received)), sender.nl_pid,
        header.msg_flags};
    const auto step = ReadNetlinkDatagram(datagram, id, each);
    if (const int* code = std::get_if<int>(&step)) return *code;
    if (std::get<NetlinkProgress>(step) == NetlinkProgress::kDone) return std::nullopt;
  }
}

}  // namespace

std::optional<int> ExchangeRouteNetlink(nlmsghdr& request,
                                        const std::function<void(const nlmsghdr&)>& each) {
  // The messages are kept, in storage aligned for their headers, until the reply is whole,
  // so that an interrupted dump asked again hands none of them over twice.
  std::vector<std::vector<nlmsghdr>> messages;
  const auto keep = [&messages](const nlmsghdr& message) {
    std::vector<nlmsghdr>& copy =
        messages.emplace_back((message.nlmsg_len + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
    std::memcpy(copy.data(), &message, message.nlmsg_len);
  };
  std::optional<int> failure;
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    messages.clear();
    failure = ExchangeOnce(request, attempt, keep);
    if (failure != EAGAIN) break;
  }
  if (failure) return failure;
  for (const std::vector<nlmsghdr>& message : messages) each(message.front());
  return std::nullopt;
}

}  // namespace network
