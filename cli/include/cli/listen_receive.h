#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packet/magic_packet.h"

namespace cli {

// One datagram or Ethernet frame as it arrived: its bytes, the kernel's receive time and
// where it came from.
struct Arrival {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  timespec time{};
  bool ethernet = false;
  // UDP: the sender's address and port, and the port it arrived on.
  in_addr from_address{};
  std::uint16_t from_port = 0;
  std::uint16_t port = 0;
  // Ethernet: the sender's MAC and the interface it arrived on.
  packet::MacAddress from_mac{};
  std::string_view interface;
  // Ethernet: the VLAN ids of the frame's 802.1Q or 802.1ad tags, the outer first; none
  // for an untagged frame.
  std::array<std::uint16_t, 2> vlan_ids{};
  std::size_t vlan_count = 0;
};

// A socket read in batches (recvmmsg), each message with the kernel's receive time, and
// with the count of datagrams that the kernel dropped for want of buffer space.
class Listener {
 public:
  virtual ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }

  // Reads what is waiting, one batch at most: the count of messages read (0 when none
  // waits, or a signal came), or -1 with errno set. Waits only with `wait_briefly`, and
  // then kBriefWaitMs at most for the first message.
  int ReadBatch(bool wait_briefly = false);
  // Message `i` of the last batch; valid until the next ReadBatch.
  Arrival At(int i) const;
  // True when the last batch was full, so that more may be waiting.
  bool BatchWasFull() const { return last_batch_ == kBatch; }
  // Datagrams the kernel dropped on this socket since the last call, as the last batch's
  // messages tell; with `ask_now`, also those dropped since the last message arrived.
  std::uint64_t TakeNewDrops(bool ask_now);

  // Messages per batch.
  static constexpr int kBatch = 64;
  // How long a read that may wait waits at most.
  static constexpr int kBriefWaitMs = 5;

 protected:
  // Takes `fd`, a socket whose messages carry a sender address of `address_size` bytes.
  Listener(int fd, socklen_t address_size);
  // Fills in where message `name` came from, for one arrival.
  virtual void DescribeSender(const void* name, Arrival& arrival) const = 0;
  // Reads what else the kernel told about one message (beyond its time and the drops),
  // for one arrival whose sender is known.
  virtual void ReadControl(const msghdr& /*header*/, Arrival& /*arrival*/) const {}

 private:
  void AdvanceDropCounter(std::uint32_t counter);

  int fd_;
  socklen_t address_size_;
  int last_batch_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> names_;
  std::vector<std::uint8_t> controls_;
  std::vector<iovec> iovecs_;
  std::vector<mmsghdr> messages_;
  std::vector<timespec> times_;
  std::uint32_t drop_counter_ = 0;  // the kernel's counter, which wraps
  std::uint32_t reported_counter_ = 0;
};

// Asks the kernel for a receive buffer of `bytes` for `fd` (beyond its usual limit where
// the program has CAP_NET_ADMIN) and for receive times and drop counts on every message;
// returns the buffer size it got.
int PrepareReceiving(int fd, int bytes);

using Listeners = std::vector<std::unique_ptr<Listener>>;

}  // namespace cli
