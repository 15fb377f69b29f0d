#include "network/probe.h"

#include <cerrno>
#include <cstdint>
#include <vector>

namespace network {
namespace {

using Clock = ProbeSystem::TimePoint;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One machine while its probe runs.
struct Probe {
  sockaddr_storage to{};
  ProbeSocket socket;
  bool done = false;
  ProbeReport report;
  Clock started{};             // when the connect started, or the first echo left
  Clock last_sent{};           // when the last echo left
  std::uint16_t sent = 0;      // echoes sent so far
  std::vector<Clock> sent_at;  // when each echo left, by its sequence number less one
};

bool Answered(int error) { return error == 0 || error == ECONNREFUSED; }

microseconds Since(Clock from, Clock to) {
  return std::chrono::duration_cast<microseconds>(to - from);
}

// Ends a probe with `state`, closing its socket.
void Finish(ProbeSystem& system, Probe& probe, ProbeState state, std::string why = {}) {
  probe.done = true;
  probe.report.state = state;
  probe.report.why = std::move(why);
  if (probe.socket.fd >= 0) system.Close(probe.socket);
  probe.socket.fd = -1;
}

void Up(ProbeSystem& system, Probe& probe, Clock since, Clock now) {
  probe.report.round_trip = Since(since, now);
  Finish(system, probe, ProbeState::kUp);
}

// No probe could be sent: the neighbour table says whether the machine is up.
void AskNeighbours(ProbeSystem& system, const sockaddr_storage& to, Probe& probe,
                   const std::string& why) {
  const auto reachable = system.NeighbourReachable(to);
  if (reachable && *reachable) {
    probe.report.by = ProbeMethod::kNeighbour;
    return Finish(system, probe, ProbeState::kUp);
  }
  probe.report.by = ProbeMethod::kNone;
  Finish(system, probe, ProbeState::kUnknown, "no probe could be sent: " + why);
}

// Sends the next echo of a probe; false when it could not be sent.
bool SendEcho(ProbeSystem& system, Probe& probe, Clock now) {
  const auto sent = system.SendEcho(probe.socket, static_cast<std::uint16_t>(probe.sent + 1));
  if (!sent) return false;
  ++probe.sent;
  probe.last_sent = now;
  probe.sent_at.push_back(now);
  return true;
}

// Starts one machine's probe: an echo, else a connect, else the neighbour table.
void Start(ProbeSystem& system, const sockaddr_storage& to, Probe& probe) {
  const Clock now = system.Now();
  probe.to = to;
  std::string why;
  auto echo = system.OpenEcho(to);
  if (!echo) why = "ICMP echo: " + echo.error().message;
  if (echo) {
    probe.socket = *echo;
    probe.report.by = ProbeMethod::kIcmp;
    const auto sent = system.SendEcho(probe.socket, 1);
    if (sent) {
      probe.sent = 1;
      probe.started = probe.last_sent = now;
      probe.sent_at.push_back(now);
      return;
    }
    why = "ICMP echo: " + sent.error().message;
    system.Close(probe.socket);
    probe.socket.fd = -1;
  }
  auto connect = system.StartConnect(to);
  if (connect) {
    probe.socket = *connect;
    probe.report.by = ProbeMethod::kTcp;
    probe.started = now;
    return;
  }
  if (Answered(connect.error().error_number)) {
    probe.report.by = ProbeMethod::kTcp;
    return Up(system, probe, now, system.Now());
  }
  if (!why.empty()) why += "; ";
  AskNeighbours(system, to, probe, why + "TCP connect: " + connect.error().message);
  if (probe.report.state != ProbeState::kUp) {
    probe.report.error_number = connect.error().error_number;
  }
}

// Reads what poll marked on one probe's socket.
void Collect(ProbeSystem& system, Probe& probe, Clock now) {
  if (probe.socket.method == ProbeMethod::kTcp) {
    const ConnectEnd end = system.ConnectError(probe.socket);
    if (AnsweredBy(end, probe.to)) return Up(system, probe, probe.started, now);
    return Finish(system, probe, ProbeState::kDown, ConnectEndText(end, probe.to));
  }
  const auto read = system.ReadEcho(probe.socket);
  if (!read) return Finish(system, probe, ProbeState::kDown, read.error().message);
  // The round trip of the request answered; an answer to no request of ours is none.
  const std::optional<std::uint16_t> sequence = *read;
  if (sequence && *sequence >= 1 && *sequence <= probe.sent_at.size()) {
    Up(system, probe, probe.sent_at[*sequence - 1], now);
  }
}

// What poll waits on: the sockets of the probes still running, and each one's index.
void Pending(const std::vector<Probe>& probes, std::vector<pollfd>& fds,
             std::vector<std::size_t>& owners) {
  fds.clear();
  owners.clear();
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].done) continue;
    const short events = probes[i].socket.method == ProbeMethod::kTcp ? POLLOUT : POLLIN;
    fds.push_back({probes[i].socket.fd, events, 0});
    owners.push_back(i);
  }
}

// Sends the echoes that are due again; the earliest time one is due next.
Clock Resend(ProbeSystem& system, std::vector<Probe>& probes, Clock now, Clock deadline) {
  Clock next = deadline;
  for (Probe& probe : probes) {
    if (probe.done || probe.socket.method != ProbeMethod::kIcmp) continue;
    // Sequence numbers are not reused: after 18 hours the echoes in flight must do.
    if (probe.sent == UINT16_MAX) continue;
    // A failed repeat leaves the earlier ones in flight: their answers still count.
    if (now >= probe.last_sent + kEchoSpacing && !SendEcho(system, probe, now)) {
      probe.last_sent = now;
    }
    next = std::min(next, probe.last_sent + kEchoSpacing);
  }
  return next;
}

}  // namespace

const char* StateName(ProbeState state) {
  switch (state) {
    case ProbeState::kUp:
      return "up";
    case ProbeState::kDown:
      return "down";
    case ProbeState::kUnknown:
      break;
  }
  return "unknown";
}

const char* MethodName(ProbeMethod method) {
  switch (method) {
    case ProbeMethod::kIcmp:
      return "icmp";
    case ProbeMethod::kTcp:
      return "tcp";
    case ProbeMethod::kNeighbour:
      return "neighbour";
    case ProbeMethod::kNone:
      break;
  }
  return nullptr;
}

platform::Result<std::vector<ProbeReport>> ProbeAll(ProbeSystem& system,
                                                    const std::vector<sockaddr_storage>& targets,
                                                    milliseconds limit) {
  const Clock deadline = system.Now() + limit;
  std::vector<Probe> probes(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) Start(system, targets[i], probes[i]);
  std::vector<pollfd> fds;
  std::vector<std::size_t> owners;
  std::optional<platform::Error> failure;
  for (;;) {
    Pending(probes, fds, owners);
    if (fds.empty()) break;
    Clock now = system.Now();
    if (now >= deadline) break;
    const Clock wake = Resend(system, probes, now, deadline);
    const auto wait =
        std::max<milliseconds::rep>(0, std::chrono::ceil<milliseconds>(wake - now).count());
    const auto ready = system.Poll(fds, milliseconds(wait));
    if (!ready) {
      if (ready.error().error_number == EINTR) continue;
      // Trying again would only spin.
      failure = ready.error();
      break;
    }
    now = system.Now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) Collect(system, probes[owners[i]], now);
    }
  }
  std::vector<ProbeReport> reports;
  reports.reserve(probes.size());
  for (Probe& probe : probes) {
    if (!probe.done) Finish(system, probe, ProbeState::kDown, "no answer");
    reports.push_back(std::move(probe.report));
  }
  if (failure) return *failure;
  return reports;
}

}  // namespace network
