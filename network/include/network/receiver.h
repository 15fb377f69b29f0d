#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet/magic_packet.h"
#include "platform/file_descriptor.h"

namespace network {

// One datagram or Ethernet frame as it arrived: its bytes, the kernel's receive time and
// where it came from.
struct Arrival {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  timespec time{};
  bool ethernet = false;
  // UDP: the sender's address (a sockaddr_in, or a sockaddr_in6 from a socket that takes
  // IPv6, where an IPv4 sender shows as ::ffff:a.b.c.d) and port, and the port it arrived on.
  sockaddr_storage from_address{};
  std::uint16_t from_port = 0;
  std::uint16_t port = 0;
  // Ethernet: the sender's MAC and the interface it arrived on.
  packet::MacAddress from_mac{};
  std::string_view interface;
  // Ethernet: the VLAN ids of the frame's 802.1Q or 802.1ad tags, the outer first; none
  // for an untagged frame.
  std::array<std::uint16_t, 2> vlan_ids{};
  std::size_t vlan_count = 0;
  // UDP: the index of the interface it arrived on, when its socket asked for it
  // (IP_PKTINFO, IPV6_PKTINFO); 0 when unknown.
  int in_interface = 0;
  // UDP: whether the IPv4 packet-information message came with it, which the kernel gives
  // only for a datagram that arrived over IPv4 (where its socket asked for it).
  bool over_ipv4 = false;
};

// A socket whose messages carry the kernel's receive time and its count of datagrams
// dropped for want of buffer space; a Receiver reads it.
class Listener {
 public:
  virtual ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_.Get(); }
  // The size of the sender addresses its messages carry.
  socklen_t address_size() const { return address_size_; }

  // Datagrams the kernel dropped on this socket since the last call, as the messages read
  // tell; with `ask_now`, also those dropped since the last message arrived.
  std::uint64_t TakeNewDrops(bool ask_now);
  // Takes the kernel's drop counter from a message (it wraps; older messages carry older
  // values).
  void AdvanceDropCounter(std::uint32_t counter);

  // Fills in where message `name` came from, for one arrival.
  virtual void DescribeSender(const void* name, Arrival& arrival) const = 0;
  // Reads what else the kernel told about one message (beyond its time and the drops),
  // for one arrival whose sender is known.
  virtual void ReadControl(const msghdr& /*header*/, Arrival& /*arrival*/) const {}
  // A read that failed with `error` and that the program lives through: what to say about
  // it. nullopt when the failure ends the reading.
  [[nodiscard]] virtual std::optional<std::string> PassingFailure(int error) const;

 protected:
  // Takes `fd`, a socket whose messages carry a sender address of `address_size` bytes.
  Listener(int fd, socklen_t address_size);

 private:
  platform::FileDescriptor fd_;
  socklen_t address_size_;
  std::uint32_t drop_counter_ = 0;  // the kernel's counter, which wraps
  std::uint32_t reported_counter_ = 0;
};

// What the kernel granted of a receive buffer.
struct ReceiveBuffer {
  int bytes = 0;
  // True when CAP_NET_ADMIN let the program pass net.core.rmem_max: then only the
  // kernel's own limit for one socket stands.
  bool forced = false;
};

// Asks the kernel for a receive buffer of `bytes` for `fd` (beyond its usual limit where
// the program has CAP_NET_ADMIN) and for receive times and drop counts on every message.
ReceiveBuffer PrepareReceiving(int fd, int bytes);

// Keeps in `smallest` the smaller of the two grants.
void TakeSmaller(ReceiveBuffer& smallest, const ReceiveBuffer& granted);

using Listeners = std::vector<std::unique_ptr<Listener>>;

// The time now on the clock of the kernel's receive times (CLOCK_REALTIME).
[[nodiscard]] timespec RealNow();

// Reads the listeners in batches (recvmmsg) into one area that they share, and hands the
// messages out in the order the kernel received them, across every socket: a message is
// handed out once no socket can still hold an earlier one.
class Receiver {
 public:
  explicit Receiver(Listeners& listeners);

  // What one round of reading found.
  struct Round {
    bool more = false;                   // a socket filled its batch: more may be waiting
    int got = 0;                         // messages read
    std::vector<std::string> notes;      // failures lived through, to be said
    std::optional<std::string> failure;  // a failure that ends the reading, if one came
  };

  // Reads one batch from each listener whose `ready` flag is set; the others were empty
  // when poll looked at them, which was after `asked_at`. With `until`, messages received
  // after it are let go unseen and their listener's flag is cleared; the flag of a
  // listener that may have more stays set, the others are cleared.
  Round Read(std::vector<bool>& ready, const timespec& asked_at, const timespec* until = nullptr);
  // The next message in order of arrival, when one is due; valid until the next call.
  bool Next(Arrival& arrival);
  // True while messages are held that are not due yet.
  bool Holds() const { return next_ < held_.size(); }
  // Lets every held message go; returns how many there were.
  std::size_t Discard();

  // Messages per batch and socket.
  static constexpr int kBatch = 64;

 private:
  // Room for one message: its bytes (in a block shared with other slots), where it came
  // from and its control messages.
  struct Slot {
    std::uint8_t* data = nullptr;
    sockaddr_storage name{};
    // Room for the receive time, the drop counter and a frame's VLAN tag.
    alignas(cmsghdr) std::uint8_t control[128] = {};
  };
  // A message read and not yet handed out.
  struct Held {
    timespec time{};
    std::uint64_t sequence = 0;  // the order it was read in, for equal times
    int listener = 0;
    int slot = 0;
    std::size_t length = 0;
    std::size_t control_length = 0;
  };

  int TakeSlot();
  void ReleaseHeld();
  timespec PeekTime(Listener& listener, const timespec& fallback);
  // Points the batch's headers at `room` free slots for a read from `listener`.
  void PrepareBatch(const Listener& listener, int room);
  // Holds the `got` messages just read from listener `i` (`last`: the latest time held);
  // true when one of them came after `until` and was let go.
  bool KeepBatch(std::size_t i, int got, const timespec& read_at, const timespec* until,
                 timespec& last);
  // Reads one batch from listener `i`; false on a failure that ends the monitor, said in
  // the round.
  bool ReadListener(std::size_t i, std::vector<bool>& ready, const timespec* until, Round& round);

  Listeners& listeners_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::deque<Slot> slots_;  // a deque: growing it leaves the slots being filled where they are
  std::vector<int> free_;
  std::vector<Held> held_;
  std::size_t next_ = 0;
  int handed_slot_ = -1;
  std::vector<int> held_per_listener_;
  std::vector<timespec> bounds_;
  std::vector<timespec> newest_;  // per listener, the time of the last message it held
  std::uint64_t sequence_ = 0;
  std::vector<iovec> iovecs_;
  std::vector<mmsghdr> messages_;
  std::vector<int> batch_slots_;
};

}  // namespace network
