#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/exit_status.h"
#include "cli/relay/line_folder.h"
#include "cli/relay/lines.h"
#include "cli/relay/options.h"
#include "cli/relay/out_networks.h"
#include "cli/relay/out_sockets.h"
#include "cli/relay/policy.h"
#include "cli/relay/reload.h"
#include "network/arrival_text.h"
#include "network/drops.h"
#include "network/ethernet_sender.h"
#include "network/receiver.h"
#include "network/signals.h"
#include "network/writer.h"
#include "packet/magic_packet.h"
#include "platform/result.h"

namespace cli {

// The relay's name at the head of its messages.
inline constexpr std::string_view kRelayName = "magicpacket-relay";

// A raw link of --to-ethernet, open, with its interface's address.
struct OpenLink {
  std::string interface;
  std::unique_ptr<network::SystemEthernetLink> link;
  packet::MacAddress source{};
};

// Receives, decides, relays and prints until a signal or the deadline.
class Relay {
 public:
  Relay(const RelayOptions& options, RelayPolicy& policy, OutNetworks networks,
        std::vector<OpenLink> links, network::Listeners& listeners, network::StopSignals& signals,
        ReloadSignal& reload_signal, std::function<void()> reload, int out_fd, std::FILE* err)
      : options_(options),
        policy_(policy),
        networks_(std::move(networks)),
        links_(std::move(links)),
        listeners_(listeners),
        receiver_(listeners),
        output_(out_fd),
        err_(err),
        signals_(signals),
        reload_signal_(reload_signal),
        reload_(std::move(reload)),
        deadline_(options.timeout_seconds),
        drops_(listeners) {}

  // Opens the sending sockets; why one cannot be opened, if one cannot.
  [[nodiscard]] platform::Result<void> OpenSockets();

  RelayExit Run();

 private:
  using Clock = std::chrono::steady_clock;

  bool WaitForWork(std::vector<bool>& ready);
  void Handle(const network::Arrival& arrival);
  Sent Send(const Decision& decision);
  void Refresh();
  [[nodiscard]] std::vector<OutSockets::Interface> OutInterfaces() const;
  void AppendLine(const network::Arrival& arrival, const Decision& decision, const Sent* sent);
  void ReportDrops(bool ask_now);
  // Whether a line may go out now: not folded into a flood's count, and room for it.
  bool Admit(const network::Arrival& arrival, const Decision& decision, std::string_view verdict);
  bool Room();
  void SayFolded(const std::vector<LineFolder::Folded>& folded);
  // Appends the line of the lines dropped once the reader moves again; whether it did.
  bool SayDroppedLines();
  RelayExit End(RelayExit status);
  RelayExit EndWithWriteError();
  void Say(std::string_view message) const;
  void PrintSummary();

  const RelayOptions& options_;
  RelayPolicy& policy_;
  OutNetworks networks_;
  std::vector<OpenLink> links_;
  network::Listeners& listeners_;
  network::Receiver receiver_;
  network::LineWriter output_;
  std::FILE* err_;
  network::StopSignals& signals_;
  ReloadSignal& reload_signal_;
  std::function<void()> reload_;
  network::Deadline deadline_;
  network::DropWatch drops_;
  OutSockets out_;
  network::TimeText times_;
  Clock::time_point refreshed_ = Clock::now();
  std::uint64_t relayed_ = 0;
  std::uint64_t denied_ = 0;
  std::uint64_t duplicates_ = 0;
  std::uint64_t limited_ = 0;
  std::uint64_t failed_ = 0;
  std::uint64_t echoes_ = 0;
  std::uint64_t ignored_ = 0;
  LineFolder folder_;
  Clock::time_point swept_ = Clock::now();
  std::uint64_t lines_dropped_ = 0;
  std::uint64_t lines_unsaid_ = 0;  // dropped since the last line that said so
};

}  // namespace cli
