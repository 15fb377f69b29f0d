#include "cli/relay/loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "cli/common/exit_status.h"
#include "cli/common/program.h"
#include "network/drain.h"

namespace cli {
namespace {

// The dropped lines are said once the reader has taken back half of what it may keep.
constexpr std::size_t kResumeBytes = network::kMaxPendingBytes / 2;
// The relay learns its addresses and interfaces again at most this often.
constexpr std::chrono::seconds kRefreshEvery{1};

}  // namespace

void Relay::Say(std::string_view message) const { network::SayWhole(err_, kRelayName, message); }

bool Relay::WaitForWork(std::vector<bool>& ready) {
  std::vector<pollfd> fds;
  for (const auto& listener : listeners_) fds.push_back({listener->fd(), POLLIN, 0});
  fds.push_back({output_.Blocked() ? output_.fd() : -1, POLLOUT, 0});
  fds.push_back({reload_signal_.fd(), POLLIN, 0});
  fds.push_back({signals_.fd(), POLLIN, 0});
  // Folded lines are said within about a second of their flood's end.
  constexpr int kSweepMs = 250;
  if (drops_.QuestionDue()) ReportDrops(true);
  const int cap_ms = drops_.WaitMs(folder_.HasFolded() ? kSweepMs : -1);
  if (!network::WaitForReady(fds, deadline_.WaitMs(cap_ms))) {
    Say(std::string("cannot wait for datagrams: poll failed: ") + std::strerror(errno));
    return false;
  }
  if (fds.back().revents & POLLIN) signals_.Drain();
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    ready[i] = (fds[i].revents & (POLLIN | POLLERR)) != 0;
  }
  return true;
}

RelayExit Relay::Run() {
  bool busy = false;
  std::vector<bool> ready(listeners_.size());
  for (;;) {
    if (signals_.Caught() != 0) return End(BySignal<RelayExit>(signals_.Caught()));
    if (deadline_.Passed()) return End(RelayExit::kDone);
    if (reload_signal_.Take()) reload_();
    // Whatever the output does, the relay reads on: lines that find no room are dropped.
    const timespec asked_at = network::RealNow();
    if (busy) {
      std::fill(ready.begin(), ready.end(), true);
    } else if (!WaitForWork(ready)) {
      return End(RelayExit::kFailed);
    }
    const network::Receiver::Round round = receiver_.Read(ready, asked_at);
    for (const std::string& note : round.notes) Say(note);
    if (round.failure) {
      Say(*round.failure);
      return End(RelayExit::kFailed);
    }
    network::Arrival arrival;
    while (receiver_.Next(arrival)) {
      drops_.NoteTraffic();
      Handle(arrival);
    }
    ReportDrops(false);
    busy = round.more || receiver_.Holds();
    if (folder_.HasFolded() && Clock::now() - swept_ >= LineFolder::kWindow) {
      swept_ = Clock::now();
      SayFolded(folder_.TakeEnded(swept_));
    }
    if (!output_.WriteSome()) return EndWithWriteError();
    // Written at once: the relay may wait for datagrams next, and not for its output.
    if (SayDroppedLines() && !output_.WriteSome()) return EndWithWriteError();
  }
}

void Relay::Refresh() {
  if (Clock::now() - refreshed_ < kRefreshEvery) return;
  refreshed_ = Clock::now();
  OutNetworks fresh;
  fresh.local.outs = networks_.local.outs;
  if (auto listed = ListOutNetworks(options_, fresh); !listed) {
    // The last known view stays: it errs on the side of what was true a moment ago.
    Say(listed.error().message);
    return;
  }
  networks_ = std::move(fresh);
  for (const std::string& reason : out_.Update(OutInterfaces())) Say(reason);
  networks_.local.own_ports = out_.Ports();
}

std::vector<OutSockets::Interface> Relay::OutInterfaces() const {
  std::vector<OutSockets::Interface> interfaces;
  if (options_.to_ethernet) return interfaces;
  for (const LocalView::Out& out : networks_.local.outs)
    interfaces.push_back({out.name, out.index});
  return interfaces;
}

platform::Result<void> Relay::OpenSockets() {
  const std::vector<std::string> reasons = out_.Update(OutInterfaces());
  networks_.local.own_ports = out_.Ports();
  if (!reasons.empty()) return platform::Fail(reasons.front());
  return platform::Ok();
}

void Relay::Handle(const network::Arrival& arrival) {
  Refresh();
  const Clock::time_point now = Clock::now();
  const Decision decision = policy_.Decide(arrival, networks_.local, now);
  switch (decision.kind) {
    case Decision::Kind::kRelay: {
      const Sent sent = Send(decision);
      policy_.Count(decision, sent.packets, now);
      ++(sent.whole ? relayed_ : failed_);
      AppendLine(arrival, decision, &sent);
      return;
    }
    case Decision::Kind::kEcho:
      ++echoes_;
      return;
    case Decision::Kind::kIgnored:
      ++ignored_;
      return;
    case Decision::Kind::kDenied:
      ++denied_;
      break;
    case Decision::Kind::kDuplicate:
      ++duplicates_;
      break;
    case Decision::Kind::kLimited:
      ++limited_;
      break;
  }
  AppendLine(arrival, decision, nullptr);
}

Sent Relay::Send(const Decision& decision) {
  Sent sent;
  packet::MagicPacketBuffer buffer;
  const std::size_t size = packet::BuildMagicPacket(decision.mac, decision.password, buffer);
  for (const Target& target : networks_.targets) {
    unsigned here = 0;
    if (target.address.empty()) {
      const auto link = std::find_if(links_.begin(), links_.end(), [&target](const OpenLink& l) {
        return l.interface == target.interface;
      });
      // The relay's line says what the sender's log lines would.
      network::EthernetSender sender(*link->link, target.interface, link->source, nullptr,
                                     [this](std::string_view message) {
                                       PrintError(Program{kRelayName, {}}, err_, message);
                                     });
      for (unsigned copy = 0; copy < options_.copies; ++copy) {
        here += sender.Send(decision.mac, decision.password) ? 1 : 0;
      }
      // The sender said why on standard error.
      if (here < options_.copies && sent.reason.empty()) {
        sent.reason = "a raw frame out of " + target.interface + " did not go out whole";
      }
    } else {
      std::string why;
      here = out_.Send(target.interface, target.ipv4, options_.to_port,
                       std::span<const std::uint8_t>(buffer.data(), size), options_.copies, why);
      if (!why.empty()) Say(why);
      if (sent.reason.empty()) sent.reason = std::move(why);
    }
    sent.packets += here;
    sent.whole = sent.whole && here == options_.copies;
    if (here > 0) sent.to.push_back(target);
  }
  if (networks_.targets.empty()) {
    sent.reason = "nowhere to relay to: no --to interface has an IPv4 broadcast address now";
    Say(sent.reason);
    sent.whole = false;
  }
  return sent;
}

bool Relay::Room() {
  if (output_.PendingBytes() < network::kMaxPendingBytes) return true;
  ++lines_dropped_;
  ++lines_unsaid_;
  return false;
}

bool Relay::Admit(const network::Arrival& arrival, const Decision& decision,
                  std::string_view verdict) {
  // What was relayed is said whole: the rates bound it already.
  if (decision.kind != Decision::Kind::kRelay) {
    std::vector<LineFolder::Folded> ended;
    const bool write = folder_.Admit(FoldKey(arrival, decision, verdict), Clock::now(), ended);
    SayFolded(ended);
    if (!write) return false;
  }
  return Room();
}

void Relay::SayFolded(const std::vector<LineFolder::Folded>& folded) {
  for (const LineFolder::Folded& f : folded) {
    if (Room()) AppendFoldedLine(f, options_.json, times_, output_.Pending());
  }
}

bool Relay::SayDroppedLines() {
  if (lines_unsaid_ == 0 || output_.PendingBytes() > kResumeBytes) return false;
  AppendDroppedLines(lines_unsaid_, options_.json, times_, output_.Pending());
  lines_unsaid_ = 0;
  return true;
}

void Relay::AppendLine(const network::Arrival& arrival, const Decision& decision,
                       const Sent* sent) {
  const std::string_view verdict = VerdictWord(decision, sent != nullptr && !sent->whole);
  if (!Admit(arrival, decision, verdict)) return;
  AppendDecisionLine(arrival, decision, sent, verdict, options_, times_, output_.Pending());
}

void Relay::ReportDrops(bool ask_now) {
  if (const auto dropped = drops_.Take(ask_now)) Say(*dropped);
}

RelayExit Relay::End(RelayExit status) {
  SayFolded(folder_.TakeAll());
  // The lines of what was decided go out first.
  if (!network::DrainOutput(output_, signals_, deadline_, true, 0, drops_,
                            [this](std::string_view message) { Say(message); })) {
    return EndWithWriteError();
  }
  PrintSummary();
  return status;
}

RelayExit Relay::EndWithWriteError() {
  Say(network::WriteFailure(output_.error()));
  ReportDrops(true);
  PrintSummary();
  return RelayExit::kWriteFailed;
}

void Relay::PrintSummary() {
  Say(std::to_string(relayed_) + " relayed, " + std::to_string(denied_) + " denied, " +
      std::to_string(duplicates_) + " duplicate, " + std::to_string(limited_) + " limited, " +
      std::to_string(failed_) + " failed, " + std::to_string(drops_.total()) +
      " dropped by the kernel, " + std::to_string(echoes_) + " own echoes, " +
      std::to_string(ignored_) + " ignored" +
      (lines_dropped_ > 0
           ? ", " + std::to_string(lines_dropped_) + " log lines dropped (output blocked)"
           : std::string()));
}

}  // namespace cli
