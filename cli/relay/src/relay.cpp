#include "cli/relay/relay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/common/exit_status.h"
#include "cli/common/program.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/line_folder.h"
#include "cli/relay/options.h"
#include "cli/relay/out_sockets.h"
#include "cli/relay/policy.h"
#include "cli/relay/reload.h"
#include "cli/send/password_file.h"
#include "network/arrival_text.h"
#include "network/drain.h"
#include "network/drops.h"
#include "network/ethernet_receiver.h"
#include "network/ethernet_sender.h"
#include "network/interfaces.h"
#include "network/receiver.h"
#include "network/routes.h"
#include "network/signals.h"
#include "network/udp_receiver.h"
#include "network/writer.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

using network::Arrival;
using network::Deadline;
using network::Dotted;
using network::DropWatch;
using network::kMaxPendingBytes;
using network::LineWriter;
using network::Listeners;
using network::RealNow;
using network::ReceiveBuffer;
using network::Receiver;
using network::SourceAddressText;
using network::StopSignals;
using network::TimeText;

constexpr std::string_view kUsage =
    "Usage: magicpacket-relay --to=IFACE[,IFACE]... (--allow=FILE | --allow-any)\n"
    "                         [--bind=ADDRESS] [--port=PORT]... [--ethernet=IFACE]\n"
    "                         [--to-port=PORT | --to-ethernet] [--copies=N]\n"
    "                         [--secret=P | --secret-file=FILE] [--rate=N[,TOTAL]]\n"
    "                         [--from=IFACE[,IFACE]...] [--no-reverse-path]\n"
    "                         [--allow-from=CIDR[,CIDR]...] [--rate-source=N]\n"
    "                         [--timeout=SECONDS] [--json]\n"
    "Relays Wake-on-LAN magic packets to the directed broadcast address of other networks,\n"
    "for the machines it is told to wake, and prints one line for each decision.\n"
    "\n"
    "  --to=IFACE[,IFACE]  relay to each interface's broadcast address, out of it\n"
    "  --allow=FILE        relay only for the machines in FILE (a MAC or name a line)\n"
    "  --allow-any         relay for every MAC\n"
    "  --bind=ADDRESS      address to listen on (default: every address)\n"
    "  --port=PORT         UDP port or service name to listen on, may be repeated (default: 9)\n"
    "  --ethernet=IFACE    also take frames of EtherType 0x0842 on IFACE (needs CAP_NET_RAW)\n"
    "  --to-port=PORT      UDP port to relay to (default: 9)\n"
    "  --to-ethernet       relay as raw frames of EtherType 0x0842 (needs CAP_NET_RAW)\n"
    "  --copies=N          send each relayed packet N times (default: 1, at most 16)\n"
    "  --secret=P          relay only packets that carry SecureOn password P\n"
    "  --secret-file=FILE  the same, P read from the first line of FILE ('-': standard input)\n"
    "  --rate=N[,TOTAL]    at most N relays of one MAC and TOTAL packets in all a minute\n"
    "                      (default: 10,600)\n"
    "  --rate-source=N     at most N relays a minute from one sender (default: 30)\n"
    "  --from=IFACE        relay only what arrives on these interfaces, may be repeated\n"
    "  --no-reverse-path   relay also from senders whose route leaves by another interface\n"
    "  --allow-from=CIDR   relay only datagrams from these networks, may be repeated\n"
    "  --timeout=SECONDS   exit with status 0 when the time runs out (at most 1e9)\n"
    "  --json              print each line as a JSON object\n"
    "  -h, --help          shows this help\n"
    "  -V, --version       shows the version\n"
    "\n"
    "SIGHUP reads the allow list, the machines files and the secret file again.\n"
    "\n"
    "Exit status: 0 on --timeout, 2 for bad usage, an allow list that cannot be read or a\n"
    "port that cannot be used, 3 when standard output takes no more, 4 when a --to or\n"
    "--ethernet interface is missing or not up at the start, and 128 plus the signal's\n"
    "number on SIGINT (130), SIGQUIT (131) and SIGTERM (143).\n";

constexpr Program kProgram{"magicpacket-relay", kUsage};

// Beyond kMaxPendingBytes of lines kept for a slow reader, lines are dropped and counted,
// and the relay goes on deciding and relaying.
// The dropped lines are said once the reader has taken this much back.
constexpr std::size_t kResumeBytes = kMaxPendingBytes / 2;
// The relay learns its addresses and interfaces again at most this often.
constexpr std::chrono::seconds kRefreshEvery{1};

void Say(std::FILE* err, std::string_view message) {
  network::SayWhole(err, kProgram.name, message);
}

// This machine's IPv6 addresses, so that a datagram one of them sent is not relayed; none
// when they cannot be listed (the IPv4 listing, which must succeed, has said why).
std::vector<in6_addr> OwnIpv6Addresses() {
  std::vector<in6_addr> own;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return own;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    sockaddr_in6 address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    own.push_back(address.sin6_addr);
  }
  ::freeifaddrs(list);
  return own;
}

// One place a relayed packet goes.
struct Target {
  std::string interface;
  std::string address;  // dotted decimal; empty for a raw frame
  in_addr_t ipv4 = 0;   // the same, network byte order
};

// The --to interfaces as the system lists them now.
struct OutNetworks {
  LocalView local;
  std::vector<Target> targets;
};

// The names of the interfaces by index, and the --from interfaces' indexes, into `local`.
void NoteInterfaces(const RelayOptions& options, LocalView& local) {
  if (struct if_nameindex* names = ::if_nameindex(); names != nullptr) {
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
      local.names.emplace_back(static_cast<int>(n->if_index), n->if_name);
    }
    ::if_freenameindex(names);
  }
  for (const std::string& name : options.from) {
    const auto found =
        std::find_if(local.names.begin(), local.names.end(),
                     [&name](const std::pair<int, std::string>& n) { return n.second == name; });
    local.from_indexes.push_back(found == local.names.end() ? 0 : found->first);
  }
}

// Lists the interfaces: this machine's addresses, and the broadcast addresses of the --to
// interfaces (one raw-frame target each with --to-ethernet). The reason when the table
// cannot be read.
std::string ListOutNetworks(const RelayOptions& options, OutNetworks& networks) {
  const network::InterfaceListing listing = network::SystemInterfaceTable().List();
  if (listing.error != 0) {
    return std::string("cannot list the network interfaces: ") + std::strerror(listing.error);
  }
  std::vector<LocalView::Out> outs = std::move(networks.local.outs);
  networks = OutNetworks{};
  for (const network::InterfaceAddress& entry : listing.addresses) {
    networks.local.own_addresses.push_back(entry.address);
  }
  networks.local.own_ipv6 = OwnIpv6Addresses();
  NoteInterfaces(options, networks.local);
  for (const std::string& name : options.to) {
    LocalView::Out out{name, static_cast<int>(::if_nametoindex(name.c_str())), std::nullopt};
    const auto before = std::find_if(outs.begin(), outs.end(),
                                     [&name](const LocalView::Out& o) { return o.name == name; });
    if (before != outs.end()) out.mac = before->mac;
    networks.local.outs.push_back(out);
    if (options.to_ethernet) {
      networks.targets.push_back({name, {}, 0});
      continue;
    }
    for (const network::InterfaceAddress& entry : listing.addresses) {
      if (entry.name != name || !entry.up) continue;
      const auto broadcast = network::DirectedBroadcast(entry);
      if (!broadcast) continue;
      const Target target{name, Dotted(*broadcast), *broadcast};
      if (std::none_of(networks.targets.begin(), networks.targets.end(),
                       [&target](const Target& t) {
                         return t.interface == target.interface && t.address == target.address;
                       })) {
        networks.targets.push_back(target);
      }
    }
  }
  networks.local.places = networks.targets.size();
  return {};
}

// Checks at the start that every --to interface can take what the relay sends: the
// reason when one cannot. `late` tells an interface that is missing or not up, which may
// yet come, from a fault that stays.
std::string CheckOuts(const RelayOptions& options, const OutNetworks& networks,
                      platform::SocketApi& api, bool& late) {
  late = true;
  for (const LocalView::Out& out : networks.local.outs) {
    if (out.index == 0) return "no network interface named '" + out.name + "' (see 'ip link')";
    if (options.to_ethernet) continue;
    if (std::none_of(networks.targets.begin(), networks.targets.end(),
                     [&out](const Target& t) { return t.interface == out.name; })) {
      return "--to=" + out.name + ": " + out.name +
             " has no IPv4 address with a broadcast address that is up (see 'ip -4 addr show " +
             out.name + "')";
    }
    if (const auto why = network::CheckBindToDevice(api, out.name)) {
      late = false;
      return *why;
    }
  }
  late = false;
  return {};
}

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
        std::vector<OpenLink> links, Listeners& listeners, StopSignals& signals,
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

  // Opens the sending sockets; the reason when one cannot be opened.
  std::string OpenSockets();

  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  // What became of a packet that was to go out.
  struct Sent {
    std::vector<Target> to;  // the places that took at least one packet
    unsigned packets = 0;
    bool whole = true;
    std::string reason;  // of a send that failed, in whole or in part: its first error
  };

  bool WaitForWork(std::vector<bool>& ready);
  void Handle(const Arrival& arrival);
  Sent Send(const Decision& decision);
  void Refresh();
  [[nodiscard]] std::vector<OutSockets::Interface> OutInterfaces() const;
  void AppendLine(const Arrival& arrival, const Decision& decision, const Sent* sent);
  void AppendJson(const Arrival& arrival, const Decision& decision, const Sent* sent,
                  std::string_view verdict);
  void ReportDrops(bool ask_now);
  // Whether a line may go out now: not folded into a flood's count, and room for it.
  bool Admit(const Arrival& arrival, const Decision& decision, std::string_view verdict);
  bool Room();
  void SayFolded(const std::vector<LineFolder::Folded>& folded);
  // Appends the line of the lines dropped once the reader moves again; whether it did.
  bool SayDroppedLines();
  int End(int status);
  int EndWithWriteError();
  void SayError(std::string_view message) { Say(err_, message); }
  void PrintSummary();

  const RelayOptions& options_;
  RelayPolicy& policy_;
  OutNetworks networks_;
  std::vector<OpenLink> links_;
  Listeners& listeners_;
  Receiver receiver_;
  LineWriter output_;
  std::FILE* err_;
  StopSignals& signals_;
  ReloadSignal& reload_signal_;
  std::function<void()> reload_;
  Deadline deadline_;
  DropWatch drops_;
  OutSockets out_;
  TimeText times_;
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
    Say(err_, std::string("cannot wait for datagrams: poll failed: ") + std::strerror(errno));
    return false;
  }
  if (fds.back().revents & POLLIN) signals_.Drain();
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    ready[i] = (fds[i].revents & (POLLIN | POLLERR)) != 0;
  }
  return true;
}

int Relay::Run() {
  bool busy = false;
  std::vector<bool> ready(listeners_.size());
  for (;;) {
    if (signals_.Caught() != 0) return End(kListenExitSignalBase + signals_.Caught());
    if (deadline_.Passed()) return End(kRelayExitTimedOut);
    if (reload_signal_.Take()) reload_();
    // Whatever the output does, the relay reads on: lines that find no room are dropped.
    const timespec asked_at = RealNow();
    if (busy) {
      std::fill(ready.begin(), ready.end(), true);
    } else if (!WaitForWork(ready)) {
      return End(kRelayExitFailed);
    }
    const Receiver::Round round = receiver_.Read(ready, asked_at);
    for (const std::string& note : round.notes) Say(err_, note);
    if (round.failure) {
      Say(err_, *round.failure);
      return End(kRelayExitFailed);
    }
    Arrival arrival;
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
  if (const std::string why = ListOutNetworks(options_, fresh); !why.empty()) {
    // The last known view stays: it errs on the side of what was true a moment ago.
    Say(err_, why);
    return;
  }
  networks_ = std::move(fresh);
  for (const std::string& reason : out_.Update(OutInterfaces())) Say(err_, reason);
  networks_.local.own_ports = out_.Ports();
}

std::vector<OutSockets::Interface> Relay::OutInterfaces() const {
  std::vector<OutSockets::Interface> interfaces;
  if (options_.to_ethernet) return interfaces;
  for (const LocalView::Out& out : networks_.local.outs)
    interfaces.push_back({out.name, out.index});
  return interfaces;
}

std::string Relay::OpenSockets() {
  const std::vector<std::string> reasons = out_.Update(OutInterfaces());
  networks_.local.own_ports = out_.Ports();
  return reasons.empty() ? std::string() : reasons.front();
}

void Relay::Handle(const Arrival& arrival) {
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

Relay::Sent Relay::Send(const Decision& decision) {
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
      network::EthernetSender sender(
          *link->link, target.interface, link->source, nullptr,
          [this](std::string_view message) { PrintError(kProgram, err_, message); });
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
      if (!why.empty()) Say(err_, why);
      if (sent.reason.empty()) sent.reason = std::move(why);
    }
    sent.packets += here;
    sent.whole = sent.whole && here == options_.copies;
    if (here > 0) sent.to.push_back(target);
  }
  if (networks_.targets.empty()) {
    sent.reason = "nowhere to relay to: no --to interface has an IPv4 broadcast address now";
    Say(err_, sent.reason);
    sent.whole = false;
  }
  return sent;
}

// The sender's address as the lines show it: an IPv4 sender's dotted, and a ::ffff:
// address that came over IPv6 as the IPv6 address it is.
std::string SenderAddressText(const Arrival& arrival) {
  if (arrival.from_address.ss_family == AF_INET6 && !arrival.over_ipv4) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &arrival.from_address, sizeof ipv6);
    if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
      char text[INET6_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
      return text;
    }
  }
  return SourceAddressText(arrival.from_address);
}

std::string SourceText(const Arrival& arrival) {
  if (arrival.ethernet) {
    return packet::FormatMacText(arrival.from_mac) + " on " + std::string(arrival.interface);
  }
  const std::string address = SenderAddressText(arrival);
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(arrival.from_port) +
         " to port " + std::to_string(arrival.port);
}

// The word of a decision in the lines: "sent", "failed" (a relay whose send failed),
// "denied", "duplicate" or "limited".
std::string_view VerdictWord(const Decision& decision, bool failed) {
  switch (decision.kind) {
    case Decision::Kind::kRelay:
      return failed ? "failed" : "sent";
    case Decision::Kind::kDenied:
      return "denied";
    case Decision::Kind::kDuplicate:
      return "duplicate";
    case Decision::Kind::kLimited:
      return "limited";
    case Decision::Kind::kEcho:
    case Decision::Kind::kIgnored:
      return "";
  }
  return "";
}

// The key under which lines of one kind from one source fold: the sender's address (not
// its port, which a flood changes) or frame source, the verdict and the reason.
std::string FoldKey(const Arrival& arrival, const Decision& decision, std::string_view verdict) {
  std::string key = arrival.ethernet ? packet::FormatMacText(arrival.from_mac) + " on " +
                                           std::string(arrival.interface)
                                     : SourceAddressText(arrival.from_address);
  key += '\n';
  key += verdict;
  key += '\n';
  key += decision.reason;
  return key;
}

bool Relay::Room() {
  if (output_.PendingBytes() < kMaxPendingBytes) return true;
  ++lines_dropped_;
  ++lines_unsaid_;
  return false;
}

bool Relay::Admit(const Arrival& arrival, const Decision& decision, std::string_view verdict) {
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
    if (!Room()) continue;
    const std::size_t first = f.key.find('\n');
    const std::size_t second = f.key.find('\n', first + 1);
    const std::string source = f.key.substr(0, first);
    const std::string verdict = f.key.substr(first + 1, second - first - 1);
    const std::string reason = f.key.substr(second + 1);
    std::string time;
    times_.Append(RealNow(), time);
    std::string& out = output_.Pending();
    if (options_.json) {
      nlohmann::ordered_json line;
      line["time"] = time;
      line["source"] = source;
      line["relay"] = verdict;
      line["reason"] = reason;
      line["more"] = f.count;
      out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else {
      out += time + " from " + EscapeControls(source) + ": " + verdict + ": " + reason +
             " \u2026 and " + std::to_string(f.count) + " more like it";
    }
    out += '\n';
  }
}

bool Relay::SayDroppedLines() {
  if (lines_unsaid_ == 0 || output_.PendingBytes() > kResumeBytes) return false;
  std::string time;
  times_.Append(RealNow(), time);
  std::string& out = output_.Pending();
  const std::string count = std::to_string(lines_unsaid_);
  if (options_.json) {
    nlohmann::ordered_json line;
    line["time"] = time;
    line["dropped"] = lines_unsaid_;
    line["reason"] = "output blocked";
    out += line.dump();
  } else {
    out += time + " " + count + " log lines dropped (output blocked)";
  }
  out += '\n';
  lines_unsaid_ = 0;
  return true;
}

void Relay::AppendLine(const Arrival& arrival, const Decision& decision, const Sent* sent) {
  const std::string_view verdict = VerdictWord(decision, sent != nullptr && !sent->whole);
  if (!Admit(arrival, decision, verdict)) return;
  if (options_.json) {
    AppendJson(arrival, decision, sent, verdict);
    return;
  }
  std::string& out = output_.Pending();
  times_.Append(arrival.time, out);
  out += " from ";
  out += EscapeControls(SourceText(arrival));
  out += ", ";
  out += decision.magic ? packet::FormatMacText(decision.mac)
                        : std::to_string(arrival.length) + " bytes";
  out += ": ";
  out += verdict;
  if (sent != nullptr && sent->to.empty()) {
    out += ": nothing went out";
  } else if (sent != nullptr) {
    out += options_.copies > 1 ? " " + std::to_string(options_.copies) + " copies to " : " to ";
    for (std::size_t i = 0; i < sent->to.size(); ++i) {
      if (i > 0) out += ", ";
      out += sent->to[i].interface;
      out += ' ';
      out += sent->to[i].address.empty()
                 ? "as raw frames"
                 : sent->to[i].address + ":" + std::to_string(options_.to_port);
    }
  } else {
    out += ": ";
    out += decision.reason;
  }
  out += '\n';
}

void Relay::AppendJson(const Arrival& arrival, const Decision& decision, const Sent* sent,
                       std::string_view verdict) {
  using Json = nlohmann::ordered_json;
  std::string time;
  times_.Append(arrival.time, time);
  Json line;
  line["time"] = time;
  if (arrival.ethernet) {
    line["source"] = packet::FormatMacText(arrival.from_mac);
    line["source_port"] = nullptr;
    line["port"] = nullptr;
    line["interface"] = arrival.interface;
  } else {
    line["source"] = SenderAddressText(arrival);
    line["source_port"] = arrival.from_port;
    line["port"] = arrival.port;
    line["interface"] = nullptr;
  }
  line["length"] = arrival.length;
  line["mac"] = decision.magic ? Json(packet::FormatMacText(decision.mac)) : Json();
  line["relay"] = verdict;
  if (!decision.reason.empty()) {
    line["reason"] = decision.reason;
  } else if (sent != nullptr && !sent->whole) {
    line["reason"] = sent->reason.empty() ? Json("the send failed") : Json(sent->reason);
  } else {
    line["reason"] = nullptr;
  }
  Json to = Json();
  if (sent != nullptr && !sent->to.empty()) {
    to = Json::array();
    for (const Target& target : sent->to) {
      Json place;
      place["interface"] = target.interface;
      place["address"] = target.address.empty() ? Json() : Json(target.address);
      place["port"] = target.address.empty() ? Json() : Json(options_.to_port);
      to.push_back(place);
    }
  }
  line["to"] = to;
  line["copies"] = sent != nullptr ? Json(options_.copies) : Json();
  // An interface name is whatever bytes its owner chose: never let one stop the output.
  output_.Pending() += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  output_.Pending() += '\n';
}

void Relay::ReportDrops(bool ask_now) {
  if (const auto dropped = drops_.Take(ask_now)) Say(err_, *dropped);
}

int Relay::End(int status) {
  SayFolded(folder_.TakeAll());
  // The lines of what was decided go out first.
  if (!network::DrainOutput(output_, signals_, deadline_, true, 0, drops_,
                            [this](std::string_view message) { SayError(message); })) {
    return EndWithWriteError();
  }
  PrintSummary();
  return status;
}

int Relay::EndWithWriteError() {
  Say(err_, network::WriteFailure(output_.error()));
  ReportDrops(true);
  PrintSummary();
  return kRelayExitWriteFailed;
}

void Relay::PrintSummary() {
  Say(err_, std::to_string(relayed_) + " relayed, " + std::to_string(denied_) + " denied, " +
                std::to_string(duplicates_) + " duplicate, " + std::to_string(limited_) +
                " limited, " + std::to_string(failed_) + " failed, " +
                std::to_string(drops_.total()) + " dropped by the kernel, " +
                std::to_string(echoes_) + " own echoes, " + std::to_string(ignored_) + " ignored" +
                (lines_dropped_ > 0
                     ? ", " + std::to_string(lines_dropped_) + " log lines dropped (output blocked)"
                     : std::string()));
}

// The secret of --secret-file=- (standard input, read once) into `options`; the reason
// when it cannot be read. A file is read with the allow list, by ReadRelayFiles, at the
// start and on SIGHUP.
std::string LoadSecret(RelayOptions& options) {
  if (!options.secret_file || *options.secret_file != "-") return {};
  auto read = ReadPasswordFile(*options.secret_file, stdin);
  if (const auto* why = std::get_if<std::string>(&read)) {
    // The sender's reading names its own option.
    constexpr std::string_view kSendersOption = "--password-file: ";
    std::string_view reason = *why;
    if (reason.starts_with(kSendersOption)) reason.remove_prefix(kSendersOption.size());
    return "--secret-file: " + std::string(reason);
  }
  options.secret = std::get<packet::SecureOnPassword>(read);
  return {};
}

// Asks a UDP socket for the interface each datagram comes in by: what arrives on an out
// interface stays there. Without it that rule could not hold, and the relay does not
// start: the reason, or an empty text. A socket of both families needs both options.
std::string AskArrivalInterface(int fd) {
  const int on = 1;
  int family = AF_INET;
  socklen_t size = sizeof family;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size);
  const char* option = nullptr;
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    option = "IP_PKTINFO";
  } else if (family == AF_INET6 &&
             ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
    option = "IPV6_RECVPKTINFO";
  }
  if (option == nullptr) return {};
  return std::string("cannot learn which interface a datagram arrives on (setsockopt ") + option +
         ": " + std::strerror(errno) + ")";
}

std::string AnnounceText(const RelayOptions& options, const std::string& listening_on,
                         const OutNetworks& networks) {
  std::string text = "relaying from " + listening_on + " port";
  text += options.listen.ports.size() > 1 ? "s " : " ";
  for (const std::uint16_t port : options.listen.ports) {
    if (port != options.listen.ports.front()) text += ", ";
    text += std::to_string(port);
  }
  if (options.ethernet_in) text += " and Wake-on-LAN frames on " + *options.ethernet_in;
  text += " to ";
  for (std::size_t i = 0; i < networks.targets.size(); ++i) {
    const Target& target = networks.targets[i];
    if (i > 0) text += ", ";
    text += target.interface + " " +
            (target.address.empty() ? std::string("as raw frames")
                                    : target.address + " port " + std::to_string(options.to_port));
  }
  return text;
}

// CheckOuts, and the --ethernet interface's presence.
std::string CheckInterfaces(const RelayOptions& options, const OutNetworks& networks,
                            platform::SocketApi& api, bool& late) {
  if (std::string why = CheckOuts(options, networks, api, late); !why.empty()) return why;
  if (options.ethernet_in && ::if_nametoindex(options.ethernet_in->c_str()) == 0) {
    late = true;
    return "no network interface named '" + *options.ethernet_in + "' (see 'ip link')";
  }
  return {};
}

// Reads the files of `options` again for `policy` (on SIGHUP), and says on `err` what it
// read, or why it keeps what it had.
void Reload(RelayOptions& options, RelayPolicy& policy, AllowNames& book, std::FILE* err) {
  auto read = ReadRelayFiles(options, book);
  if (const auto* failed = std::get_if<std::string>(&read)) {
    Say(err, "cannot reload, the lists read before stay: " + *failed);
    return;
  }
  RelayFiles& fresh = std::get<RelayFiles>(read);
  for (const std::string& warning : fresh.warnings) Say(err, warning);
  const std::size_t count = fresh.allow ? fresh.allow->machines().size() : 0;
  // The policy reads the secret from the options at each decision.
  options.secret = fresh.secret;
  policy.Replace(std::move(fresh.allow));
  Say(err, options.allow_file ? "reloaded: " + std::to_string(count) +
                                    (count == 1 ? " machine" : " machines") + " in the allow list"
                              : std::string("reloaded"));
}

}  // namespace

int RunRelay(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
             AllowNames& book) {
  platform::SocketApi& api = platform::SystemSocketApi();
  RelayOptions options = ParseRelayOptions(args, api, std::getenv("CREDENTIALS_DIRECTORY"));
  if (options.usage_error) {
    PrintUsageError(kProgram, err, *options.usage_error);
    return kRelayExitFailed;
  }
  if (const auto status =
          EndEarly(kProgram, std::nullopt, options.flags, out, err, kRelayExitFailed)) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return *status;
    PrintError(kProgram, err,
               std::string("cannot write to standard output: ") + std::strerror(errno));
    return kRelayExitWriteFailed;
  }
  if (const std::string why = LoadSecret(options); !why.empty()) {
    PrintError(kProgram, err, why);
    return kRelayExitFailed;
  }
  auto files = ReadRelayFiles(options, book);
  if (const auto* why = std::get_if<std::string>(&files)) {
    PrintError(kProgram, err, *why);
    return kRelayExitFailed;
  }
  for (const std::string& warning : std::get<RelayFiles>(files).warnings) Say(err, warning);
  std::optional<AllowList> allow = std::move(std::get<RelayFiles>(files).allow);
  options.secret = std::get<RelayFiles>(files).secret;
  OutNetworks networks;
  std::string why = ListOutNetworks(options, networks);
  bool late = false;
  if (why.empty()) why = CheckInterfaces(options, networks, api, late);
  // A card may come late at boot: a service manager then tries again.
  if (late) {
    PrintError(kProgram, err, why);
    return kRelayExitNoInterface;
  }
  std::vector<OpenLink> links;
  for (std::size_t i = 0; why.empty() && options.to_ethernet && i < options.to.size(); ++i) {
    OpenLink link{options.to[i], std::make_unique<network::SystemEthernetLink>(), {}};
    if (const int error = link.link->Open(link.interface, link.source); error != 0) {
      why = network::EthernetOpenFailure(link.interface, error);
    }
    networks.local.outs[i].mac = link.source;
    links.push_back(std::move(link));
  }
  Listeners listeners;
  ReceiveBuffer buffer{options.listen.receive_buffer, false};
  std::string listening_on;
  if (why.empty()) {
    auto opened = network::OpenUdpListeners(options.listen, listeners, buffer);
    if (opened) {
      listening_on = std::move(*opened);
    } else {
      why = opened.error().message;
    }
  }
  for (std::size_t i = 0; why.empty() && i < listeners.size(); ++i) {
    why = AskArrivalInterface(listeners[i]->fd());
  }
  if (why.empty() && options.ethernet_in) {
    if (auto opened = network::OpenEthernetListener(
            *options.ethernet_in, options.listen.receive_buffer, listeners, buffer);
        !opened) {
      why = opened.error().message;
    }
  }
  if (!why.empty()) {
    PrintError(kProgram, err, why);
    return kRelayExitFailed;
  }
  RelayPolicy policy(options, std::move(allow), network::SystemRouteTable());
  // Caught from the moment it says it relays: a signal then ends it in order, SIGHUP reads
  // the files again.
  StopSignals signals;
  ReloadSignal reload_signal;
  const auto reload = [&options, &policy, &book, err] { Reload(options, policy, book, err); };
  const std::string announce = AnnounceText(options, listening_on, networks);
  Relay relay(options, policy, std::move(networks), std::move(links), listeners, signals,
              reload_signal, reload, fileno(out), err);
  if (const std::string cannot = relay.OpenSockets(); !cannot.empty()) {
    PrintError(kProgram, err, cannot);
    return kRelayExitFailed;
  }
  Say(err, announce);
  std::fflush(out);
  return relay.Run();
}

}  // namespace cli
