#include "cli/send/run.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/common/port_argument.h"
#include "cli/common/program.h"
#include "cli/send/ethernet_sender.h"
#include "cli/send/interfaces.h"
#include "cli/send/options.h"
#include "cli/send/neighbours.h"
#include "cli/send/password_file.h"
#include "cli/send/records.h"
#include "cli/send/stream_log.h"
#include "cli/send/targets.h"
#include "cli/send/udp_sender.h"
#include "cli/send/wait_for_machine.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [-I NAME | --all-interfaces | --ethernet=IFACE]\n"
    "                        [OPTION]... [--] MAC...\n"
    "  or:  magicpacket-send [OPTION]... -f FILE [MAC]...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST       host name or IPv4 address (default 255.255.255.255), looked\n"
    "                        up once before the first send\n"
    "  -p, --port=PORT       UDP port: 1 to 65535, decimal or hexadecimal (0x1F), or a UDP\n"
    "                        service name such as discard (default 9)\n"
    "      --repeat=N        sends each packet N times (default 1)\n"
    "      --interval=MS     waits MS milliseconds between the repeats (default 100)\n"
    "  -I, --interface=NAME  the datagrams leave by interface NAME\n"
    "      --all-interfaces  sends to the directed broadcast address of each IPv4 network\n"
    "                        of each interface that is up, by that interface, instead of\n"
    "                        to HOST\n"
    "      --password=P      appends a SecureOn password: six bytes written as a MAC,\n"
    "                        or four written as an IPv4 address\n"
    "      --password-file=FILE  reads the password from the first line of FILE ('-':\n"
    "                        standard input), out of sight of the process list\n"
    "      --ethernet=IFACE  sends raw Ethernet frames (EtherType 0x0842) to every\n"
    "                        machine on IFACE's network instead (needs CAP_NET_RAW)\n"
    "      --wait=SECONDS    then waits until the machine answers a TCP connect\n"
    "      --wait-port=PORT  the TCP port that --wait tries, by the rule of --port\n"
    "                        (default 22); a refused connect counts as an answer\n"
    "      --wait-host=HOST  the machine that --wait tries (default HOST, unless\n"
    "                        that is a broadcast address)\n"
    "  -f, --file=FILE       also wakes the machines listed in FILE ('-': standard input),\n"
    "                        one a line: MAC [DEST[:PORT] | DEST PORT] [PASSWORD], as the\n"
    "                        wakeonlan and wol programs write them; '#' starts a comment;\n"
    "                        what a line leaves out comes from -i, -p and --password\n"
    "  -n, --dry-run         checks and resolves everything and says where each packet\n"
    "                        would go, but sends nothing\n"
    "  --                    ends the options, so that a MAC may start with '-'\n"
    "  -h, --help            shows this help\n"
    "  -V, --version         shows the version\n"
    "\n"
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e,\n"
    "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from /etc/ethers. Every MAC, port and\n"
    "host is checked before the first packet goes out. The steps of each send go to\n"
    "standard output; with --all-interfaces a line \"===== INTERFACE ADDRESS =====\" comes\n"
    "before each send's steps. Standard error says only what went wrong, and why, and\n"
    "warns before a send to a machine on this machine's network that the kernel has no\n"
    "neighbour (ARP) entry for: a machine asleep cannot answer, so the packet cannot leave.\n"
    "\n"
    "Exit status: 0 when every packet went out whole (and with --wait the machine\n"
    "answered), 1 when a send failed or the log could not be written, 2 for a MAC,\n"
    "port or host that is not valid, or for bad usage, 4 when --wait ran out of time.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// One machine to wake: its MAC, where its packets go (a destination text, resolved once
// for every machine that names it), the port and the password; `where` is the record's
// "FILE:LINE", empty for a MAC of the command line.
struct Target {
  packet::MacAddress mac{};
  std::string host;
  std::uint16_t port = 0;
  packet::SecureOnPassword password;
  std::string where;
};

// The arguments once every one of them has been found good.
struct Targets {
  std::vector<Target> machines;  // the command line's MACs, then the records in order
  std::uint16_t port = 0;
  std::uint16_t wait_port = 22;
  packet::SecureOnPassword password;
};

// Reads the lists of machines of --file after the command line's MACs, each field that a
// record leaves out taken from the options; false when a record was refused (said on
// `err` with its "FILE:LINE").
bool AddRecords(const SendOptions& options, platform::SocketApi& api, MacNames& names,
                Targets& targets, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  RecordList list;
  for (const std::string& path : options.files) ReadRecords(path, stdin, names, api, list);
  for (const Record& record : list.records) {
    // Raw frames go to every machine on the link, --all-interfaces picks the hosts.
    if (record.host && (!delivery.ethernet.empty() || delivery.all_interfaces)) {
      list.refusals.push_back(record.where + ": " +
                              (delivery.all_interfaces ? "--all-interfaces picks the hosts itself"
                                                       : "--ethernet sends no UDP datagram") +
                              ": the record's destination does not apply");
      continue;
    }
    targets.machines.push_back({record.mac, record.host.value_or(options.host),
                                record.port.value_or(targets.port),
                                record.password.value_or(targets.password), record.where});
  }
  for (const std::string& refusal : list.refusals) PrintError(kProgram, err, refusal);
  return list.refusals.empty();
}

// Checks every MAC, the ports and the password before anything is sent; says why for
// each bad one.
std::optional<Targets> CheckArguments(const SendOptions& options, platform::SocketApi& api,
                                      MacNames& names, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  Targets targets;
  bool good = true;
  std::vector<packet::MacAddress> macs;
  for (const std::string& text : options.macs) {
    if (const auto mac = ReadMacArgument(text, names)) {
      macs.push_back(*mac);
    } else {
      PrintError(kProgram, err, NotAMacMessage(text));
      good = false;
    }
  }
  if (macs.size() != options.macs.size()) {
    const std::string hint = MacNotationsHint();
    std::fprintf(err, "%s\n", hint.c_str());
  }
  const auto read_port = [&](const std::string& text, const char* protocol,
                             const std::string& prefix, std::uint16_t& port) {
    const auto read = ReadPortArgument(text, api, protocol);
    if (const auto* why = std::get_if<std::string>(&read)) {
      PrintError(kProgram, err, prefix + *why);
      good = false;
    } else {
      port = std::get<std::uint16_t>(read);
    }
  };
  // Raw frames have no port: only a UDP send reads it.
  if (delivery.ethernet.empty()) read_port(options.port, "udp", "", targets.port);
  if (delivery.wait && delivery.wait_port)
    read_port(*delivery.wait_port, "tcp", "--wait-port: ", targets.wait_port);
  targets.password = delivery.password;
  if (!delivery.password_file.empty()) {
    const auto read = ReadPasswordFile(delivery.password_file, stdin);
    if (const auto* why = std::get_if<std::string>(&read)) {
      PrintError(kProgram, err, *why);
      good = false;
    } else {
      targets.password = std::get<packet::SecureOnPassword>(read);
    }
  }
  for (const packet::MacAddress& mac : macs) {
    targets.machines.push_back({mac, options.host, targets.port, targets.password, ""});
  }
  if (!AddRecords(options, api, names, targets, err)) good = false;
  if (!good) return std::nullopt;
  return targets;
}

// The IPv4 address of a host, resolved the way the send command would (a text that
// starts with a digit is an address or nothing; else the resolver's first address), or
// why there is none.
std::variant<in_addr_t, std::string> ResolveHost(const std::string& host,
                                                 platform::SocketApi& api) {
  const bool digit = !host.empty() && host.front() >= '0' && host.front() <= '9';
  // inet_aton ends an address at white space and ignores what follows: "10.1 x" would
  // be read as 10.0.0.1.
  const bool spaced = std::any_of(host.begin(), host.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  });
  const auto address =
      digit ? (spaced ? std::nullopt : api.ParseAddress(host)) : api.LookUpHost(host);
  if (address) return *address;
  if (digit) return "'" + host + "' is not an IPv4 address";
  return "no IPv4 address for host '" + host + "'";
}

std::string Dotted(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{address};
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

// The interface table, listed at most once per run.
class Listing {
 public:
  explicit Listing(InterfaceTable& table) : table_(table) {}
  const InterfaceListing& Get() {
    if (!listing_) listing_ = table_.List();
    return *listing_;
  }

 private:
  InterfaceTable& table_;
  std::optional<InterfaceListing> listing_;
};

// A run's refusal before anything was sent: the line that says why, and the status.
struct Refusal {
  std::string message;
  int status = kSendExitBadInput;
  bool usage = false;  // followed by the pointer to --help
};

// What --wait probes: the address and port, and how to name them to the user.
struct WaitTarget {
  sockaddr_in address{};
  std::string shown;
};

// Resolves --wait-host, or takes the address that the packets go to; the refusal when
// that cannot be done.
std::optional<Refusal> ResolveWaitTarget(const SendOptions& options, const SendSystem& system,
                                         const std::optional<in_addr_t>& host_address,
                                         std::uint16_t port, Listing& listing, WaitTarget& target) {
  const DeliveryOptions& delivery = options.delivery;
  std::string host;
  in_addr_t address = 0;
  if (delivery.wait_host) {
    host = *delivery.wait_host;
    const auto resolved = ResolveHost(host, system.sockets);
    if (const auto* why = std::get_if<std::string>(&resolved))
      return Refusal{"--wait-host: " + *why};
    address = std::get<in_addr_t>(resolved);
  } else if (!delivery.ethernet.empty() || delivery.all_interfaces) {
    return Refusal{std::string("--wait needs --wait-host with ") +
                       (delivery.all_interfaces ? "--all-interfaces" : "--ethernet"),
                   kSendExitBadInput, true};
  } else {
    host = options.host;
    address = *host_address;
    const InterfaceListing& table = listing.Get();
    if (table.error != 0 && address != INADDR_BROADCAST) {
      return Refusal{"--wait: cannot tell whether " + host +
                         " is a broadcast address, as the network interfaces cannot be listed "
                         "(getifaddrs: " +
                         std::strerror(table.error) + ")",
                     kSendExitFailed};
    }
    if (IsBroadcastAddress(address, table.addresses)) {
      return Refusal{options.host_given
                         ? "--wait needs --wait-host when --host is a broadcast address"
                         : "--wait needs --wait-host: without --host the packet goes to the "
                           "broadcast address 255.255.255.255",
                     kSendExitBadInput, true};
    }
  }
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(port);
  target.address.sin_addr.s_addr = address;
  target.shown = EscapeControls(host) + " port " + std::to_string(port);
  return std::nullopt;
}

// Where the datagrams of one MAC go: the interface to leave by (empty for the routing
// table's choice), the address, and the line that heads the send's log lines (empty for
// none).
struct Destination {
  std::string device;
  std::string address;
  std::string heading;
};

// Everything beyond the arguments that can refuse the run, checked before the first
// packet goes out: the interface, the raw link (opened here), the interfaces to
// broadcast on. Skipped interfaces are said on `err`.
std::optional<Refusal> PlanDestinations(const SendOptions& options, const SendSystem& system,
                                        const std::vector<in_addr_t>& addresses,
                                        Listing& listing, packet::MacAddress& source,
                                        std::vector<Destination>& destinations, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  if (!delivery.interface.empty()) {
    if (const auto why = CheckBindToDevice(system.sockets, delivery.interface))
      return Refusal{*why};
    // A link that is down has no route: every call of the send would fail for it.
    const InterfaceListing& table = listing.Get();
    const auto link =
        std::find_if(table.links.begin(), table.links.end(),
                     [&](const InterfaceLink& l) { return l.name == delivery.interface; });
    if (link != table.links.end() && !link->up) {
      return Refusal{"interface '" + delivery.interface +
                         "' is down: nothing can leave by it (ip link set " + delivery.interface +
                         " up)",
                     kSendExitFailed};
    }
  }
  if (!delivery.ethernet.empty()) {
    if (const int error = system.ethernet.Open(delivery.ethernet, source); error != 0) {
      return Refusal{EthernetOpenFailure(delivery.ethernet, error)};
    }
    return std::nullopt;
  }
  if (!delivery.all_interfaces) {
    for (const in_addr_t address : addresses) {
      destinations.push_back({delivery.interface, Dotted(address), ""});
    }
    return std::nullopt;
  }
  const InterfaceListing& table = listing.Get();
  if (table.error != 0) {
    return Refusal{
        std::string("--all-interfaces: cannot list the network interfaces: getifaddrs: ") +
            std::strerror(table.error),
        kSendExitFailed};
  }
  const BroadcastPlan plan = PlanBroadcasts(table.addresses);
  for (const std::string& line : plan.skipped) PrintError(kProgram, err, line);
  for (const BroadcastTarget& target : plan.targets) {
    destinations.push_back(
        {target.interface, target.address,
         "===== " + EscapeControls(target.interface) + " " + target.address + " ====="});
  }
  if (destinations.empty()) {
    return Refusal{"--all-interfaces: no IPv4 interface is up with a broadcast address",
                   kSendExitFailed};
  }
  return std::nullopt;
}

// Sleeps `pause` on the monotonic clock, to its end even when signals interrupt it; 0, or
// the code of the failed call.
int SleepMonotonic(std::chrono::milliseconds pause) {
  timespec until{};
  if (::clock_gettime(CLOCK_MONOTONIC, &until) != 0) return errno;
  const long long nanoseconds =
      until.tv_nsec + static_cast<long long>(pause.count() % 1000) * 1000000LL;
  until.tv_sec += static_cast<time_t>(pause.count() / 1000 + nanoseconds / 1000000000LL);
  until.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  for (;;) {
    const int error = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (error != EINTR) return error;
  }
}

// Everything a run needs once its arguments are good, found before the first packet.
struct RunPlan {
  WaitTarget wait_target;
  packet::MacAddress source{};
  std::vector<Destination> destinations;
  // For each machine, its destination's index; empty when every machine goes to every
  // destination (--all-interfaces).
  std::vector<std::size_t> destination_of;
};

// Resolves each destination text once however many machines name it, --host first; the
// addresses in the order of their first use, and each machine's index among them. The
// refusal names the record that first gave a text that cannot be resolved.
std::optional<Refusal> ResolveDestinations(const SendOptions& options, const Targets& targets,
                                           platform::SocketApi& api, in_addr_t& host_address,
                                           std::vector<in_addr_t>& addresses,
                                           std::vector<std::size_t>& destination_of) {
  std::map<std::string_view, std::size_t> index;
  const auto resolved = ResolveHost(options.host, api);
  if (const auto* why = std::get_if<std::string>(&resolved)) return Refusal{*why};
  host_address = std::get<in_addr_t>(resolved);
  destination_of.reserve(targets.machines.size());
  for (const Target& target : targets.machines) {
    auto found = index.find(target.host);
    if (found == index.end()) {
      in_addr_t address = host_address;
      if (target.host != options.host) {
        const auto other = ResolveHost(target.host, api);
        if (const auto* why = std::get_if<std::string>(&other)) {
          return Refusal{target.where + ": " + *why};
        }
        address = std::get<in_addr_t>(other);
      }
      found = index.emplace(target.host, addresses.size()).first;
      addresses.push_back(address);
    }
    destination_of.push_back(found->second);
  }
  return std::nullopt;
}

// Says before the first packet which unicast destinations on a directly connected network
// have no usable neighbour entry, so that their packets will probably never leave. Quiet
// when the interfaces or the neighbour table cannot be read: this is only a hint.
void WarnUnreachable(const SendOptions& options, const SendSystem& system,
                     const std::vector<in_addr_t>& addresses, Listing& listing, std::FILE* err) {
  if (system.neighbours == nullptr || addresses.empty()) return;
  const InterfaceListing& table = listing.Get();
  if (table.error != 0) return;
  std::optional<std::variant<std::vector<NeighbourEntry>, int>> neighbours;
  for (const in_addr_t address : addresses) {
    // The table is read only once a destination is on a link.
    if (!UnreachableWarning(address, options.delivery.interface, table.addresses, {})) continue;
    if (!neighbours) neighbours = system.neighbours->List();
    const auto* entries = std::get_if<std::vector<NeighbourEntry>>(&*neighbours);
    if (entries == nullptr) return;
    if (const auto warning =
            UnreachableWarning(address, options.delivery.interface, table.addresses, *entries)) {
      PrintError(kProgram, err, *warning);
    }
  }
}

// Looks the host up (once, however many packets follow), the --wait target, and where
// the packets go; the refusal when any of that cannot be done.
std::optional<Refusal> PlanRun(const SendOptions& options, const Targets& targets,
                               const SendSystem& system, std::FILE* err, RunPlan& plan) {
  const DeliveryOptions& delivery = options.delivery;
  std::optional<in_addr_t> host_address;
  std::vector<in_addr_t> addresses;
  if (delivery.ethernet.empty() && !delivery.all_interfaces) {
    in_addr_t address = 0;
    if (auto refusal = ResolveDestinations(options, targets, system.sockets, address, addresses,
                                           plan.destination_of)) {
      return refusal;
    }
    host_address = address;
  }
  Listing listing(system.interfaces);
  if (delivery.wait) {
    if (auto refusal = ResolveWaitTarget(options, system, host_address, targets.wait_port, listing,
                                         plan.wait_target)) {
      return refusal;
    }
  }
  if (auto refusal = PlanDestinations(options, system, addresses, listing, plan.source,
                                      plan.destinations, err)) {
    return refusal;
  }
  WarnUnreachable(options, system, addresses, listing, err);
  return std::nullopt;
}

// Waits --interval before a round after the first; false when the pause failed, said on
// `err`.
bool PauseBetweenRounds(const DeliveryOptions& delivery, const SendSystem& system, std::FILE* err) {
  if (delivery.interval.count() == 0) return true;
  const int error = system.pause(delivery.interval);
  if (error == 0) return true;
  PrintError(kProgram, err,
             std::string("cannot pause between the repeats (clock_nanosleep: ") +
                 std::strerror(error) + "): the remaining repeats are not sent");
  return false;
}

// The line of --dry-run for one packet: its size, its MAC, where it would go.
std::string DryRunLine(const Target& target, const Destination* destination,
                       const DeliveryOptions& delivery) {
  packet::MagicPacketBuffer packet{};
  const std::size_t size = packet::BuildMagicPacket(target.mac, target.password, packet);
  std::string line = "would send " + std::to_string(size) + " bytes for " +
                     packet::FormatMacText(target.mac);
  if (destination == nullptr) {
    return line + " in an Ethernet frame (EtherType 0x0842) to every machine on " +
           EscapeControls(delivery.ethernet);
  }
  line += " to " + destination->address + " port " + std::to_string(target.port);
  if (!destination->device.empty()) line += " by " + EscapeControls(destination->device);
  return line;
}

// Sends every packet, in rounds so that with many machines each gets its first packet
// early (with --dry-run, says where each would go instead); the run's status so far.
int SendRounds(const SendOptions& options, const Targets& targets, const RunPlan& plan,
               const SendSystem& system, StreamLog& log, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  UdpSender udp(kProgram, system.sockets, log, err);
  EthernetSender ethernet(kProgram, system.ethernet, delivery.ethernet, plan.source, log, err);
  int status = kSendExitSent;
  const auto send = [&](const Target& target, const Destination& destination) {
    if (options.dry_run) return log.Append(DryRunLine(target, &destination, delivery));
    if (!destination.heading.empty()) log.Append(destination.heading);
    udp.SetDevice(destination.device);
    const transmit::SendResult result =
        udp.Send(target.mac, target.port, destination.address, target.password);
    if (!result.SentWhole()) status = kSendExitFailed;
  };
  for (unsigned long round = 0; round < delivery.repeat; ++round) {
    if (round > 0 && !options.dry_run && !PauseBetweenRounds(delivery, system, err)) {
      return std::max(status, static_cast<int>(kSendExitFailed));
    }
    for (std::size_t i = 0; i < targets.machines.size(); ++i) {
      const Target& target = targets.machines[i];
      if (!delivery.ethernet.empty()) {
        if (options.dry_run) {
          log.Append(DryRunLine(target, nullptr, delivery));
        } else if (!ethernet.Send(target.mac, target.password)) {
          status = kSendExitFailed;
        }
      } else if (plan.destination_of.empty()) {
        for (const Destination& destination : plan.destinations) send(target, destination);
      } else {
        send(target, plan.destinations[plan.destination_of[i]]);
      }
    }
  }
  return status;
}

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            const SendSystem& system) {
  const auto parsed = ParseSendOptions(args);
  if (const auto* usage_error = std::get_if<UsageError>(&parsed)) {
    PrintUsageError(kProgram, err, usage_error->message);
    return kSendExitBadInput;
  }
  const SendOptions& options = std::get<SendOptions>(parsed);
  const DeliveryOptions& delivery = options.delivery;
  StreamLog log(kProgram, out, err);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kSendExitBadInput)) {
    return log.Finish() ? *status : kSendExitFailed;
  }

  const std::optional<Targets> targets = CheckArguments(options, system.sockets, system.names, err);
  if (!targets) return kSendExitBadInput;
  RunPlan plan;
  if (const auto refusal = PlanRun(options, *targets, system, err, plan)) {
    if (refusal->usage) {
      PrintUsageError(kProgram, err, refusal->message);
    } else {
      PrintError(kProgram, err, refusal->message);
    }
    return refusal->status;
  }

  int status = SendRounds(options, *targets, plan, system, log, err);
  if (!delivery.ethernet.empty()) system.ethernet.Close();
  if (!log.Finish()) status = std::max(status, static_cast<int>(kSendExitFailed));
  if (delivery.wait && options.dry_run) {
    log.Append("would then wait up to " + std::to_string(delivery.wait->count()) +
               " ms for " + plan.wait_target.shown + " to answer");
  } else if (delivery.wait) {
    status = std::max(
        status, WaitForMachine(system.probe, plan.wait_target.address, plan.wait_target.shown,
                               *delivery.wait, system.terminal, std::string(kProgram.name), err));
  }
  return status;
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names) {
  SystemEthernetLink link;
  TcpUpProbe probe;
  const SendSystem system{api,
                          names,
                          link,
                          SystemInterfaceTable(),
                          probe,
                          SleepMonotonic,
                          ::isatty(::fileno(err)) == 1,
                          &SystemNeighbourTable()};
  return RunSend(args, out, err, system);
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  return RunSend(args, out, err, api, SystemMacNames());
}

}  // namespace cli
