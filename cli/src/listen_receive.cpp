#include "cli/listen_receive.h"

#include <linux/if_packet.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {
namespace {

// Datagrams up to the largest that UDP carries.
constexpr std::size_t kMessageBytes = 65536;
// Room for the receive time, the drop counter and a frame's VLAN tag.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) +
                                      CMSG_SPACE(sizeof(std::uint32_t)) +
                                      CMSG_SPACE(sizeof(tpacket_auxdata));

}  // namespace

int PrepareReceiving(int fd, int bytes) {
  // SO_RCVBUFFORCE passes net.core.rmem_max but needs CAP_NET_ADMIN; SO_RCVBUF is capped.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  // Bounds the reads that may wait (and a signal interrupts them at once).
  const timeval brief{0, Listener::kBriefWaitMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  int got = 0;
  socklen_t size = sizeof got;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &size);
  // The kernel reports twice what it grants: the other half is its bookkeeping.
  return got / 2;
}

Listener::Listener(int fd, socklen_t address_size)
    : fd_(fd),
      address_size_(address_size),
      data_(kBatch * kMessageBytes),
      names_(kBatch * static_cast<std::size_t>(address_size)),
      controls_(kBatch * kControlBytes),
      iovecs_(kBatch),
      messages_(kBatch),
      times_(kBatch) {}

Listener::~Listener() { ::close(fd_); }

int Listener::ReadBatch(bool wait_briefly) {
  for (std::size_t i = 0; i < kBatch; ++i) {
    iovecs_[i] = {data_.data() + i * kMessageBytes, kMessageBytes};
    msghdr& header = messages_[i].msg_hdr;
    header = {};
    header.msg_name = names_.data() + i * address_size_;
    header.msg_namelen = address_size_;
    header.msg_iov = &iovecs_[i];
    header.msg_iovlen = 1;
    header.msg_control = controls_.data() + i * kControlBytes;
    header.msg_controllen = kControlBytes;
  }
  const int flags = wait_briefly ? MSG_WAITFORONE : MSG_DONTWAIT;
  const int count = ::recvmmsg(fd_, messages_.data(), kBatch, flags, nullptr);
  if (count < 0) {
    last_batch_ = 0;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  last_batch_ = count;
  for (int i = 0; i < count; ++i) {
    msghdr& header = messages_[static_cast<std::size_t>(i)].msg_hdr;
    times_[static_cast<std::size_t>(i)] = {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_TIMESTAMPNS) {
        std::memcpy(&times_[static_cast<std::size_t>(i)], CMSG_DATA(c), sizeof(timespec));
      } else if (c->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t counter = 0;
        std::memcpy(&counter, CMSG_DATA(c), sizeof counter);
        AdvanceDropCounter(counter);
      }
    }
  }
  return count;
}

Arrival Listener::At(int i) const {
  const auto index = static_cast<std::size_t>(i);
  Arrival arrival;
  arrival.data = data_.data() + index * kMessageBytes;
  arrival.length = messages_[index].msg_len;
  arrival.time = times_[index];
  if (arrival.time.tv_sec == 0 && arrival.time.tv_nsec == 0) {
    clock_gettime(CLOCK_REALTIME, &arrival.time);
  }
  DescribeSender(names_.data() + index * address_size_, arrival);
  ReadControl(messages_[index].msg_hdr, arrival);
  return arrival;
}

std::uint64_t Listener::TakeNewDrops(bool ask_now) {
  if (ask_now) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 &&
        size > SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
      AdvanceDropCounter(memory[SK_MEMINFO_DROPS]);
    }
  }
  const std::uint32_t fresh = drop_counter_ - reported_counter_;
  reported_counter_ = drop_counter_;
  return fresh;
}

void Listener::AdvanceDropCounter(std::uint32_t counter) {
  // Messages queued before a drop carry an older value than the socket's own counter;
  // the counter wraps, so compare by the signed difference.
  if (static_cast<std::int32_t>(counter - drop_counter_) > 0) drop_counter_ = counter;
}

}  // namespace cli
