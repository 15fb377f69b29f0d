#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/relay/line_folder.h"
#include "cli/relay/options.h"
#include "cli/relay/out_networks.h"
#include "cli/relay/policy.h"
#include "network/arrival_text.h"
#include "network/receiver.h"

namespace cli {

// What became of a packet that was to go out.
struct Sent {
  std::vector<Target> to;  // the places that took at least one packet
  unsigned packets = 0;
  bool whole = true;
  std::string reason;  // of a send that failed, in whole or in part: its first error
};

// The word of a decision in the lines: "sent", "failed" (a relay whose send failed),
// "denied", "duplicate" or "limited".
[[nodiscard]] std::string_view VerdictWord(const Decision& decision, bool failed);

// The key under which lines of one kind from one source fold: the sender's address (not
// its port, which a flood changes) or frame source, the verdict and the reason.
[[nodiscard]] std::string FoldKey(const network::Arrival& arrival, const Decision& decision,
                                  std::string_view verdict);

// Appends the line of one decision, as text or (with --json) as a JSON object: what
// arrived, from where, the verdict, and where it went (`sent`, for a relay) or why not.
void AppendDecisionLine(const network::Arrival& arrival, const Decision& decision, const Sent* sent,
                        std::string_view verdict, const RelayOptions& options,
                        network::TimeText& times, std::string& out);

// Appends the line of a flood's decisions that were folded into one count.
void AppendFoldedLine(const LineFolder::Folded& folded, bool json, network::TimeText& times,
                      std::string& out);

// Appends the line that says `count` lines were dropped while the output was blocked.
void AppendDroppedLines(std::uint64_t count, bool json, network::TimeText& times, std::string& out);

// "relaying from <address> port 9 to eth1 192.0.2.255 port 9", said once at the start.
[[nodiscard]] std::string AnnounceText(const RelayOptions& options, const std::string& listening_on,
                                       const OutNetworks& networks);

}  // namespace cli
