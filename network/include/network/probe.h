#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/answers.h"
#include "platform/result.h"

namespace network {

// What a probe found a machine to be.
enum class ProbeState { kUp, kDown, kUnknown };

// How a machine was probed: an ICMP (or ICMPv6) echo, a TCP connect, or the neighbour
// table alone when no probe could be sent; none when nothing was asked.
enum class ProbeMethod { kNone, kIcmp, kTcp, kNeighbour };

// "up", "down", "unknown".
[[nodiscard]] const char* StateName(ProbeState state);

// "icmp", "tcp", "neighbour"; null for kNone.
[[nodiscard]] const char* MethodName(ProbeMethod method);

// One socket a probe owns: its descriptor and what kind of probe it carries.
struct ProbeSocket {
  int fd = -1;
  ProbeMethod method = ProbeMethod::kNone;
  bool raw = false;  // a raw ICMP socket: its replies carry what the kernel leaves to us
  bool ipv6 = false;
  sockaddr_storage to{};  // the address probed: only its answers count
};

// The side effects of probing, behind one interface that tests replace. Every socket it
// gives is non-blocking and connected to the one address it probes, so that the kernel
// hands it only that address's answers.
class ProbeSystem {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~ProbeSystem() = default;
  // An ICMP echo socket (ICMPv6 for an IPv6 address) connected to `to`: an unprivileged
  // datagram socket where net.ipv4.ping_group_range lets this user have one, else a raw
  // socket where the program has CAP_NET_RAW. Fails with EACCES or EPERM where neither is
  // allowed.
  [[nodiscard]] virtual platform::Result<ProbeSocket> OpenEcho(const sockaddr_storage& to) = 0;
  // Sends echo request number `sequence` on the socket.
  [[nodiscard]] virtual platform::Result<void> SendEcho(const ProbeSocket& socket,
                                                        std::uint16_t sequence) = 0;
  // Reads what waits on an echo socket: the sequence number of an echo reply to one of our
  // requests from the address probed among it (an answer of another kind, or from another
  // host, is passed over), nullopt when none is.
  // Fails with the error the kernel queued for the socket (EHOSTUNREACH when the address
  // answered no ARP, or a router said it cannot be reached).
  [[nodiscard]] virtual platform::Result<std::optional<std::uint16_t>> ReadEcho(
      const ProbeSocket& socket) = 0;
  // Starts a TCP connect to `to` (its port set). Fails with the connect's error when it
  // ended at once (ECONNREFUSED among them); a connect in flight is the socket.
  [[nodiscard]] virtual platform::Result<ProbeSocket> StartConnect(const sockaddr_storage& to) = 0;
  // How a connect that poll marked ended: error 0 when accepted, else its error (SO_ERROR)
  // with the sender of the ICMP error that ended it, if one did.
  [[nodiscard]] virtual ConnectEnd ConnectError(const ProbeSocket& socket) = 0;
  // poll(2) on `fds` for up to `wait`; the number ready, or its failure (EINTR among them).
  [[nodiscard]] virtual platform::Result<int> Poll(std::span<pollfd> fds,
                                                   std::chrono::milliseconds wait) = 0;
  virtual void Close(const ProbeSocket& socket) = 0;
  [[nodiscard]] virtual TimePoint Now() = 0;
  // Whether the kernel's neighbour table holds `address` in state REACHABLE: asked only for
  // an address to which no probe could be sent.
  [[nodiscard]] virtual platform::Result<bool> NeighbourReachable(
      const sockaddr_storage& address) = 0;
};

// The system's own sockets, clock and poll; the neighbour table's answer comes from
// `neighbour_reachable`, which the caller supplies.
class SystemProbeSystem final : public ProbeSystem {
 public:
  explicit SystemProbeSystem(
      std::function<platform::Result<bool>(const sockaddr_storage&)> neighbour_reachable);
  platform::Result<ProbeSocket> OpenEcho(const sockaddr_storage& to) override;
  platform::Result<void> SendEcho(const ProbeSocket& socket, std::uint16_t sequence) override;
  platform::Result<std::optional<std::uint16_t>> ReadEcho(const ProbeSocket& socket) override;
  platform::Result<ProbeSocket> StartConnect(const sockaddr_storage& to) override;
  ConnectEnd ConnectError(const ProbeSocket& socket) override;
  platform::Result<int> Poll(std::span<pollfd> fds, std::chrono::milliseconds wait) override;
  void Close(const ProbeSocket& socket) override;
  TimePoint Now() override;
  platform::Result<bool> NeighbourReachable(const sockaddr_storage& address) override;

 private:
  std::function<platform::Result<bool>(const sockaddr_storage&)> neighbour_reachable_;
  // Per family (0: IPv4, 1: IPv6), whether the unprivileged and the raw kind were refused,
  // so that a hundred probes ask the kernel once.
  bool datagram_refused_[2] = {false, false};
  bool raw_refused_[2] = {false, false};
  // The identifier of our echo requests on raw sockets (a datagram socket's is the
  // kernel's): the process id, as ping takes it.
  std::uint16_t identifier_ = 0;
};

// How one machine's probe ended.
struct ProbeReport {
  ProbeState state = ProbeState::kUnknown;
  ProbeMethod by = ProbeMethod::kNone;
  // From the request that was answered to its answer; only for kUp by ICMP or TCP.
  std::optional<std::chrono::microseconds> round_trip;
  // Why the state is not kUp, in a few words ("no answer", "Host unreachable"); empty for kUp.
  std::string why;
  // When no probe could be sent: the error of the last try to open one (EMFILE when the
  // descriptors ran out); 0 otherwise.
  int error_number = 0;

  friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

// An echo is sent again this often while no answer came, as ping does, so that one lost
// packet does not make a machine down.
inline constexpr std::chrono::milliseconds kEchoSpacing{1000};

// Probes every address of `targets` at once (the port of each, in host byte order where it
// is set, is what a TCP connect tries) and waits for their answers, all in one poll, until
// every one has answered or `limit` has passed since the start: ICMP echo where a socket
// for it can be had, else a TCP connect (accepted, or refused by the machine itself: either
// way it is up), else the neighbour table. The reports come in the order of `targets`; the failure
// of poll itself ends the run.
[[nodiscard]] platform::Result<std::vector<ProbeReport>> ProbeAll(
    ProbeSystem& system, const std::vector<sockaddr_storage>& targets,
    std::chrono::milliseconds limit);

}  // namespace network
