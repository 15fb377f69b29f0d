#include "network/receiver.h"

#include <linux/if_packet.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace network {

timespec RealNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}
namespace {

// Datagrams up to the largest that UDP carries.
constexpr std::size_t kMessageBytes = 65536;
// Room for the receive time, the drop counter and a frame's VLAN tag.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) +
                                      CMSG_SPACE(sizeof(std::uint32_t)) +
                                      CMSG_SPACE(sizeof(tpacket_auxdata));
static_assert(kControlBytes <= 128, "a slot's control room holds every control message");
// A datagram's arrival interface, where its socket asks for it, takes the place of the tag.
static_assert(CMSG_SPACE(sizeof(in6_pktinfo)) <= CMSG_SPACE(sizeof(tpacket_auxdata)),
              "a slot's control room holds a datagram's arrival interface");

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// The receive time among a message's control messages (zero when there is none), and the
// drop counter into `listener`.
timespec ReadTimeAndDrops(msghdr& header, Listener& listener) {
  timespec time{};
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_TIMESTAMPNS) {
      std::memcpy(&time, CMSG_DATA(c), sizeof time);
    } else if (c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t counter = 0;
      std::memcpy(&counter, CMSG_DATA(c), sizeof counter);
      listener.AdvanceDropCounter(counter);
    }
  }
  return time;
}

// The interface a datagram arrived on, when its socket asked for it.
void ReadArrivalInterface(msghdr& header, Arrival& arrival) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrival.in_interface = info.ipi_ifindex;
      arrival.over_ipv4 = true;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrival.in_interface = static_cast<int>(info.ipi6_ifindex);
    }
  }
}

}  // namespace

static_assert(CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t)) <= 64,
              "a slot holds the receive time and the drop counter");

ReceiveBuffer PrepareReceiving(int fd, int bytes) {
  ReceiveBuffer buffer;
  // SO_RCVBUFFORCE passes net.core.rmem_max but needs CAP_NET_ADMIN; SO_RCVBUF is capped.
  buffer.forced = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
  if (!buffer.forced) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  int got = 0;
  socklen_t size = sizeof got;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &size);
  // The kernel reports twice what it grants: the other half is its bookkeeping.
  buffer.bytes = got / 2;
  return buffer;
}

void TakeSmaller(ReceiveBuffer& smallest, const ReceiveBuffer& granted) {
  if (granted.bytes < smallest.bytes) smallest = granted;
}

Listener::Listener(int fd, socklen_t address_size) : fd_(fd), address_size_(address_size) {}

Listener::~Listener() = default;

std::optional<std::string> Listener::PassingFailure(int) const { return std::nullopt; }

std::uint64_t Listener::TakeNewDrops(bool ask_now) {
  if (ask_now) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory;
    if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 &&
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

Receiver::Receiver(Listeners& listeners)
    : listeners_(listeners),
      held_per_listener_(listeners.size(), 0),
      bounds_(listeners.size(), timespec{}),
      newest_(listeners.size(), timespec{}),
      iovecs_(kBatch),
      messages_(kBatch),
      batch_slots_(kBatch) {}

int Receiver::TakeSlot() {
  if (free_.empty()) {
    // A block's pages take memory only once a message is written to them: a monitor on
    // many ports that is not flooded on all of them at once keeps to its first block.
    blocks_.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kBatch * kMessageBytes]));
    const int first = static_cast<int>(slots_.size());
    slots_.resize(slots_.size() + kBatch);
    for (int i = 0; i < kBatch; ++i) {
      slots_[static_cast<std::size_t>(first + i)].data =
          blocks_.back().get() + static_cast<std::size_t>(i) * kMessageBytes;
      free_.push_back(first + kBatch - 1 - i);
    }
  }
  const int slot = free_.back();
  free_.pop_back();
  return slot;
}

void Receiver::ReleaseHeld() {
  if (handed_slot_ >= 0) {
    free_.push_back(handed_slot_);
    handed_slot_ = -1;
  }
  if (next_ > 0) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
  }
}

timespec Receiver::PeekTime(Listener& listener, const timespec& fallback) {
  Slot probe;
  std::uint8_t byte = 0;
  iovec vector{&byte, 1};
  msghdr header{};
  header.msg_name = &probe.name;
  header.msg_namelen = sizeof probe.name;
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = probe.control;
  header.msg_controllen = sizeof probe.control;
  if (::recvmsg(listener.fd(), &header, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) < 0) return fallback;
  const timespec time = ReadTimeAndDrops(header, listener);
  return time.tv_sec == 0 && time.tv_nsec == 0 ? fallback : time;
}

void Receiver::PrepareBatch(const Listener& listener, int room) {
  for (int k = 0; k < room; ++k) {
    const int slot = TakeSlot();
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    batch_slots_[static_cast<std::size_t>(k)] = slot;
    iovecs_[static_cast<std::size_t>(k)] = {s.data, kMessageBytes};
    msghdr& header = messages_[static_cast<std::size_t>(k)].msg_hdr;
    header = {};
    header.msg_name = &s.name;
    header.msg_namelen = listener.address_size();
    header.msg_iov = &iovecs_[static_cast<std::size_t>(k)];
    header.msg_iovlen = 1;
    header.msg_control = s.control;
    header.msg_controllen = sizeof s.control;
  }
}

bool Receiver::KeepBatch(std::size_t i, int got, const timespec& read_at, const timespec* until,
                         timespec& last) {
  Listener& listener = *listeners_[i];
  bool past = false;
  const timespec read_end = got > 0 ? Now() : read_at;
  for (int k = 0; k < got; ++k) {
    msghdr& header = messages_[static_cast<std::size_t>(k)].msg_hdr;
    timespec time = ReadTimeAndDrops(header, listener);
    // A message was received before it was read: a stamp beyond that (the clock was set
    // back meanwhile) would hold it back forever.
    if ((time.tv_sec == 0 && time.tv_nsec == 0) || Before(read_end, time)) time = read_end;
    const int slot = batch_slots_[static_cast<std::size_t>(k)];
    // Received after the end: none of this run's business. (A stamp the kernel took only
    // as the message was read tells nothing of its arrival: such a message stays.)
    if (until != nullptr && Before(*until, time) && Before(time, read_at)) {
      free_.push_back(slot);
      past = true;
      continue;
    }
    // A socket's queue is in the order of arrival, whatever its stamps say: the kernel
    // stamps a message only as it is read while it is still turning stamps on (in the
    // first moments of the first socket on the system to ask), and such a stamp is later
    // than the true ones of the messages behind it.
    if (Before(time, newest_[i])) time = newest_[i];
    newest_[i] = time;
    held_.push_back({time, sequence_++, static_cast<int>(i), slot,
                     messages_[static_cast<std::size_t>(k)].msg_len, header.msg_controllen});
    ++held_per_listener_[i];
    last = time;
  }
  return past;
}

bool Receiver::ReadListener(std::size_t i, std::vector<bool>& ready, const timespec* until,
                            Round& round) {
  Listener& listener = *listeners_[i];
  // A socket holds at most one batch unhanded, so that the others always find room.
  const int room = kBatch - held_per_listener_[i];
  if (room == 0) {
    round.more = true;
    return true;
  }
  PrepareBatch(listener, room);
  const timespec read_at = Now();
  const int count = ::recvmmsg(listener.fd(), messages_.data(), static_cast<unsigned>(room),
                               MSG_DONTWAIT, nullptr);
  const int error = errno;
  const int got = std::max(count, 0);
  round.got += got;
  for (int k = room - 1; k >= got; --k) free_.push_back(batch_slots_[static_cast<std::size_t>(k)]);
  if (count < 0) {
    ready[i] = false;
    if (Before(bounds_[i], read_at)) bounds_[i] = read_at;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
    if (std::optional<std::string> note = listener.PassingFailure(error)) {
      round.notes.push_back(std::move(*note));
      return true;
    }
    round.failure = std::string("cannot receive: ") + std::strerror(error);
    return false;
  }
  timespec last = read_at;
  if (KeepBatch(i, got, read_at, until, last)) {
    ready[i] = false;
    bounds_[i] = *until;
  } else if (got < room) {
    // Drained: what comes next was received after this read began.
    ready[i] = false;
    bounds_[i] = Before(read_at, last) ? last : read_at;
  } else {
    round.more = true;
    // What is still queued here was received no earlier than its first message.
    if (listeners_.size() > 1) bounds_[i] = PeekTime(listener, Now());
  }
  return true;
}

Receiver::Round Receiver::Read(std::vector<bool>& ready, const timespec& asked_at,
                               const timespec* until) {
  ReleaseHeld();
  Round round;
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (!ready[i]) {
      // Poll found it empty after `asked_at`: whatever comes later was received later.
      if (Before(bounds_[i], asked_at)) bounds_[i] = asked_at;
      continue;
    }
    if (!ReadListener(i, ready, until, round)) return round;
  }
  std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
    if (a.time.tv_sec != b.time.tv_sec || a.time.tv_nsec != b.time.tv_nsec) {
      return Before(a.time, b.time);
    }
    return a.sequence < b.sequence;
  });
  return round;
}

bool Receiver::Next(Arrival& arrival) {
  if (handed_slot_ >= 0) {
    free_.push_back(handed_slot_);
    handed_slot_ = -1;
  }
  if (next_ >= held_.size()) return false;
  const Held& held = held_[next_];
  if (listeners_.size() > 1) {
    for (const timespec& bound : bounds_) {
      if (Before(bound, held.time)) return false;
    }
  }
  ++next_;
  --held_per_listener_[static_cast<std::size_t>(held.listener)];
  handed_slot_ = held.slot;
  const Slot& slot = slots_[static_cast<std::size_t>(held.slot)];
  arrival = Arrival{};
  arrival.data = slot.data;
  arrival.length = held.length;
  arrival.time = held.time;
  const Listener& listener = *listeners_[static_cast<std::size_t>(held.listener)];
  listener.DescribeSender(&slot.name, arrival);
  msghdr header{};
  header.msg_control = const_cast<std::uint8_t*>(slot.control);
  header.msg_controllen = held.control_length;
  listener.ReadControl(header, arrival);
  ReadArrivalInterface(header, arrival);
  return true;
}

std::size_t Receiver::Discard() {
  std::size_t count = 0;
  while (next_ < held_.size()) {
    const Held& held = held_[next_++];
    free_.push_back(held.slot);
    --held_per_listener_[static_cast<std::size_t>(held.listener)];
    ++count;
  }
  ReleaseHeld();
  return count;
}

}  // namespace network
