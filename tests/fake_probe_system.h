#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "network/probe.h"

namespace testing_support {

// How one scripted address answers, on a clock that starts at 0 and moves only while the
// prober polls.
struct ScriptedMachine {
  // Opening an echo socket: 0 gives one, else this error (EACCES: ICMP is not allowed).
  int echo_open_error = 0;
  // Sending an echo: 0 sends it, else this error.
  int echo_send_error = 0;
  // The echo request whose reply comes back (0: none does), this long after it left.
  std::uint16_t echo_answered = 0;
  std::chrono::milliseconds echo_after{0};
  // An error the kernel queues on the echo socket this long after the start (0: none).
  int echo_error = 0;
  std::chrono::milliseconds echo_error_after{0};
  // Starting a TCP connect: only when `connect` is set; it ends at once with
  // `connect_now_error` when that is set, else `connect_after` later with `connect_result`
  // (0: accepted), or never when `connect_after` is negative.
  bool connect = false;
  std::optional<int> connect_now_error;
  std::chrono::milliseconds connect_after{-1};
  int connect_result = 0;
  // The host whose ICMP error ended the connect (empty: none did, a reset or an accept).
  std::string connect_icmp_from;
  // The neighbour table, asked only when `neighbour` is set.
  bool neighbour = false;
  bool reachable = false;
};

// Probes over scripted machines, keyed by their address text. An address without a script,
// and a call its script does not allow, fail the test; so does a socket left open.
class FakeProbeSystem final : public network::ProbeSystem {
 public:
  std::map<std::string, ScriptedMachine> machines;
  std::optional<int> poll_error;  // every poll fails with it
  std::vector<std::string> calls;

  ~FakeProbeSystem() override {
    for (const auto& [fd, socket] : sockets_) {
      if (socket.open) ADD_FAILURE() << "the socket to " << socket.address << " was left open";
    }
  }

  // How long the run took on the fake clock.
  [[nodiscard]] std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
  }

  platform::Result<network::ProbeSocket> OpenEcho(const sockaddr_storage& to) override {
    const std::string address = Text(to);
    calls.push_back("echo socket " + address);
    ScriptedMachine* machine = Find(address);
    if (machine == nullptr) return platform::Fail("unscripted", EINVAL);
    if (const int error = machine->echo_open_error; error == EACCES || error == EPERM) {
      return platform::Fail("no ICMP socket is allowed here", error);
    } else if (error != 0) {
      return platform::Fail(std::string("socket: ") + std::strerror(error), error);
    }
    return Open(address, network::ProbeMethod::kIcmp, to.ss_family == AF_INET6);
  }

  platform::Result<void> SendEcho(const network::ProbeSocket& socket,
                                  std::uint16_t sequence) override {
    Socket& s = sockets_.at(socket.fd);
    calls.push_back("echo " + std::to_string(sequence) + " to " + s.address + " at " +
                    std::to_string(Elapsed().count()) + " ms");
    const ScriptedMachine& machine = machines.at(s.address);
    if (machine.echo_send_error != 0) {
      return platform::Fail(std::string("send: ") + std::strerror(machine.echo_send_error),
                            machine.echo_send_error);
    }
    if (sequence == machine.echo_answered) s.ready_at = now_ + machine.echo_after;
    return platform::Ok();
  }

  platform::Result<std::optional<std::uint16_t>> ReadEcho(
      const network::ProbeSocket& socket) override {
    Socket& s = sockets_.at(socket.fd);
    calls.push_back("read " + s.address);
    const ScriptedMachine& machine = machines.at(s.address);
    if (s.ready_at && *s.ready_at <= now_) {
      s.ready_at.reset();
      return std::optional<std::uint16_t>(machine.echo_answered);
    }
    if (machine.echo_error != 0) {
      return platform::Fail(std::strerror(machine.echo_error), machine.echo_error);
    }
    return std::optional<std::uint16_t>();
  }

  platform::Result<network::ProbeSocket> StartConnect(const sockaddr_storage& to) override {
    const std::string address = Text(to);
    const std::uint16_t port =
        ntohs(to.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&to)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&to)->sin_port);
    calls.push_back("connect " + address + " port " + std::to_string(port));
    ScriptedMachine* machine = Find(address);
    if (machine == nullptr) return platform::Fail("unscripted", EINVAL);
    if (!machine->connect) {
      ADD_FAILURE() << "unscripted connect to " << address;
      return platform::Fail("unscripted", EINVAL);
    }
    if (machine->connect_now_error) {
      return platform::Fail(std::strerror(*machine->connect_now_error),
                            *machine->connect_now_error);
    }
    auto socket = Open(address, network::ProbeMethod::kTcp, to.ss_family == AF_INET6);
    if (machine->connect_after.count() >= 0) {
      sockets_.at(socket.fd).ready_at = now_ + machine->connect_after;
    }
    return socket;
  }

  network::ConnectEnd ConnectError(const network::ProbeSocket& socket) override {
    const ScriptedMachine& machine = machines.at(sockets_.at(socket.fd).address);
    network::ConnectEnd end{machine.connect_result, std::nullopt};
    if (!machine.connect_icmp_from.empty()) end.icmp_from = Address(machine.connect_icmp_from);
    return end;
  }

  platform::Result<int> Poll(std::span<pollfd> fds, std::chrono::milliseconds wait) override {
    calls.push_back("poll " + std::to_string(fds.size()) + " for " + std::to_string(wait.count()) +
                    " ms");
    if (poll_error)
      return platform::Fail(std::string("poll: ") + std::strerror(*poll_error), *poll_error);
    // The clock moves to the first event among the sockets polled, or to the end of the wait.
    TimePoint until = now_ + wait;
    for (const pollfd& p : fds) {
      if (const auto due = Due(p.fd); due && *due < until) until = std::max(*due, now_);
    }
    now_ = until;
    int ready = 0;
    for (pollfd& p : fds) {
      const auto due = Due(p.fd);
      p.revents = due && *due <= now_ ? p.events : 0;
      if (p.revents != 0) ++ready;
    }
    return ready;
  }

  void Close(const network::ProbeSocket& socket) override {
    Socket& s = sockets_.at(socket.fd);
    if (!s.open) ADD_FAILURE() << "the socket to " << s.address << " was closed twice";
    s.open = false;
  }

  TimePoint Now() override { return now_; }

  platform::Result<bool> NeighbourReachable(const sockaddr_storage& address) override {
    const std::string text = Text(address);
    calls.push_back("neighbour " + text);
    ScriptedMachine* machine = Find(text);
    if (machine == nullptr) return false;
    if (!machine->neighbour) ADD_FAILURE() << "unscripted neighbour look-up of " << text;
    return machine->reachable;
  }

 private:
  struct Socket {
    std::string address;
    network::ProbeMethod method = network::ProbeMethod::kNone;
    bool open = true;
    std::optional<TimePoint> ready_at;  // when poll finds it ready
  };

  static sockaddr_storage Address(const std::string& text) {
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      inet_pton(AF_INET6, text.c_str(), &address->sin6_addr);
    } else {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      inet_pton(AF_INET, text.c_str(), &address->sin_addr);
    }
    return storage;
  }

  static std::string Text(const sockaddr_storage& to) {
    char text[INET6_ADDRSTRLEN] = {};
    if (to.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&to)->sin6_addr, text,
                sizeof text);
    } else {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&to)->sin_addr, text, sizeof text);
    }
    return text;
  }

  ScriptedMachine* Find(const std::string& address) {
    const auto it = machines.find(address);
    if (it != machines.end()) return &it->second;
    ADD_FAILURE() << "a probe to " << address << ", which the test did not script";
    return nullptr;
  }

  network::ProbeSocket Open(const std::string& address, network::ProbeMethod method, bool v6) {
    const int fd = next_fd_++;
    sockets_[fd] = Socket{address, method, true, std::nullopt};
    return network::ProbeSocket{fd, method, false, v6};
  }

  // When the socket `fd` next has something for poll: its answer, or a queued error.
  std::optional<TimePoint> Due(int fd) const {
    const Socket& s = sockets_.at(fd);
    std::optional<TimePoint> due = s.ready_at;
    const ScriptedMachine& machine = machines.at(s.address);
    if (s.method == network::ProbeMethod::kIcmp && machine.echo_error != 0) {
      const TimePoint at = TimePoint{} + machine.echo_error_after;
      if (!due || at < *due) due = at;
    }
    return due;
  }

  TimePoint now_{};
  int next_fd_ = 100;
  std::map<int, Socket> sockets_;
};

}  // namespace testing_support
