#include "cli/send/run.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/common/port_argument.h"
#include "cli/common/program.h"
#include "cli/send/destination.h"
#include "cli/send/ethernet_sender.h"
#include "cli/send/interfaces.h"
#include "cli/send/options.h"
#include "cli/send/password_file.h"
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
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST       host name, IPv4 address, or IPv6 address with its interface\n"
    "                        where it needs one (fe80::1%eth0, ff02::1%eth0); default\n"
    "                        255.255.255.255; looked up once before the first send; a\n"
    "                        port may follow as HOST:PORT or [IPV6]:PORT, not with -p\n"
    "  -p, --port=PORT       UDP port: 1 to 65535, decimal or hexadecimal (0x1F), or a UDP\n"
    "                        service name such as discard (default 9)\n"
    "  -4, --ipv4            sends to IPv4 addresses only\n"
    "  -6, --ipv6            sends to IPv6 addresses only; without --host, to the group of\n"
    "                        all nodes ff02::1 on the link of -I (hop limit 1), or on\n"
    "                        every interface with IPv6 with --all-interfaces\n"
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
    "                        that is a broadcast or multicast address)\n"
    "  --                    ends the options, so that a MAC may start with '-'\n"
    "  -h, --help            shows this help\n"
    "  -V, --version         shows the version\n"
    "\n"
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e,\n"
    "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from /etc/ethers. Every MAC, port and\n"
    "host is checked before the first packet goes out. The steps of each send go to\n"
    "standard output; with --all-interfaces a line \"===== INTERFACE ADDRESS =====\" comes\n"
    "before each send's steps. Standard error says only what went wrong, and why.\n"
    "\n"
    "Exit status: 0 when every packet went out whole (and with --wait the machine\n"
    "answered), 1 when a send failed or the log could not be written, 2 for a MAC,\n"
    "port or host that is not valid, or for bad usage, 4 when --wait ran out of time.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// The arguments once every one of them has been found good.
struct Targets {
  std::vector<packet::MacAddress> macs;
  std::uint16_t port = 0;
  std::uint16_t wait_port = 22;
  packet::SecureOnPassword password;
};

// Checks every MAC, the ports and the password before anything is sent; says why for
// each bad one.
std::optional<Targets> CheckArguments(const SendOptions& options, platform::SocketApi& api,
                                      MacNames& names, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  Targets targets;
  bool good = true;
  for (const std::string& text : options.macs) {
    if (const auto mac = ReadMacArgument(text, names)) {
      targets.macs.push_back(*mac);
    } else {
      PrintError(kProgram, err, NotAMacMessage(text));
      good = false;
    }
  }
  if (targets.macs.size() != options.macs.size()) {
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
  if (!good) return std::nullopt;
  return targets;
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
  sockaddr_storage address{};
  std::string shown;
};

// Resolves --wait-host, or takes the address that the packets go to; the refusal when
// that cannot be done.
std::optional<Refusal> ResolveWaitTarget(const SendOptions& options, const SendSystem& system,
                                         const std::optional<NetAddress>& host_address,
                                         std::uint16_t port, Listing& listing, WaitTarget& target) {
  const DeliveryOptions& delivery = options.delivery;
  std::string host;
  NetAddress address;
  if (delivery.wait_host) {
    host = *delivery.wait_host;
    // The probe is no send: -4 and -6 leave it either family.
    const auto resolved =
        ResolveDestination(host, AddressFamily::kAny, delivery.interface, system.sockets);
    if (const auto* why = std::get_if<std::string>(&resolved))
      return Refusal{"--wait-host: " + *why};
    address = std::get<NetAddress>(resolved);
  } else if (!delivery.ethernet.empty() || delivery.all_interfaces) {
    return Refusal{std::string("--wait needs --wait-host with ") +
                       (delivery.all_interfaces ? "--all-interfaces" : "--ethernet"),
                   kSendExitBadInput, true};
  } else {
    host = options.host;
    address = *host_address;
    if (address.IsMulticast()) {
      return Refusal{options.host_given
                         ? "--wait needs --wait-host when --host is a multicast address"
                         : std::string("--wait needs --wait-host: with -6 and without --host the "
                                       "packet goes to the group ") +
                               kAllNodes,
                     kSendExitBadInput, true};
    }
  }
  if (!address.IsIpv6() && !delivery.wait_host) {
    const InterfaceListing& table = listing.Get();
    if (table.error != 0 && address.Ipv4() != INADDR_BROADCAST) {
      return Refusal{"--wait: cannot tell whether " + host +
                         " is a broadcast address, as the network interfaces cannot be listed "
                         "(getifaddrs: " +
                         std::strerror(table.error) + ")",
                     kSendExitFailed};
    }
    if (IsBroadcastAddress(address.Ipv4(), table.addresses)) {
      return Refusal{options.host_given
                         ? "--wait needs --wait-host when --host is a broadcast address"
                         : "--wait needs --wait-host: without --host the packet goes to the "
                           "broadcast address 255.255.255.255",
                     kSendExitBadInput, true};
    }
  }
  target.address = address.WithPort(port);
  target.shown = EscapeControls(host) + " port " + std::to_string(port);
  return std::nullopt;
}

// Where the datagrams of one MAC go: the interface to leave by (empty for the routing
// table's choice), the address, and the line that heads the send's log lines (empty for
// none).
struct Destination {
  std::string device;
  NetAddress address;
  std::string heading;
};

// -6 with --all-interfaces: ff02::1 by every interface that is up and has IPv6.
std::optional<Refusal> PlanAllNodesDestinations(const InterfaceListing& table,
                                                const SendSystem& system,
                                                std::vector<Destination>& destinations) {
  const auto plan = PlanAllNodes(table, system.sockets);
  if (const auto* why = std::get_if<std::string>(&plan)) return Refusal{*why, kSendExitFailed};
  for (const MulticastTarget& target : std::get<std::vector<MulticastTarget>>(plan)) {
    destinations.push_back(
        {target.interface, target.address,
         "===== " + EscapeControls(target.interface) + " " + kAllNodes + " ====="});
  }
  if (destinations.empty()) {
    return Refusal{"--all-interfaces: no interface is up with IPv6", kSendExitFailed};
  }
  return std::nullopt;
}

// Everything beyond the arguments that can refuse the run, checked before the first
// packet goes out: the interface, the raw link (opened here), the interfaces to
// broadcast on. Skipped interfaces are said on `err`.
std::optional<Refusal> PlanDestinations(const SendOptions& options, const SendSystem& system,
                                        const std::optional<NetAddress>& host_address,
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
    if (host_address->IsIpv6() && !(host_address->scope.empty() && delivery.interface.empty())) {
      if (auto why = CheckIpv6Interface(*host_address, delivery.interface, listing.Get()))
        return Refusal{*why};
    }
    destinations = {{delivery.interface, *host_address, ""}};
    return std::nullopt;
  }
  const InterfaceListing& table = listing.Get();
  if (table.error != 0) {
    return Refusal{
        std::string("--all-interfaces: cannot list the network interfaces: getifaddrs: ") +
            std::strerror(table.error),
        kSendExitFailed};
  }
  if (options.family == AddressFamily::kIpv6)
    return PlanAllNodesDestinations(table, system, destinations);
  const BroadcastPlan plan = PlanBroadcasts(table.addresses);
  for (const std::string& line : plan.skipped) PrintError(kProgram, err, line);
  for (const BroadcastTarget& target : plan.targets) {
    destinations.push_back(
        {target.interface, Ipv4Destination(system.sockets.ParseAddress(target.address).value_or(0)),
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
};

// Looks the host up (once, however many packets follow), the --wait target, and where
// the packets go; the refusal when any of that cannot be done.
std::optional<Refusal> PlanRun(const SendOptions& options, const Targets& targets,
                               const SendSystem& system, std::FILE* err, RunPlan& plan) {
  const DeliveryOptions& delivery = options.delivery;
  std::optional<NetAddress> host_address;
  if (delivery.ethernet.empty() && !delivery.all_interfaces) {
    const auto resolved =
        ResolveDestination(options.host, options.family, delivery.interface, system.sockets);
    if (const auto* why = std::get_if<std::string>(&resolved)) return Refusal{*why};
    host_address = std::get<NetAddress>(resolved);
  }
  Listing listing(system.interfaces);
  if (delivery.wait) {
    if (auto refusal = ResolveWaitTarget(options, system, host_address, targets.wait_port, listing,
                                         plan.wait_target)) {
      return refusal;
    }
  }
  return PlanDestinations(options, system, host_address, listing, plan.source, plan.destinations,
                          err);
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

// Sends every packet, in rounds so that with many machines each gets its first packet
// early; the run's status so far.
int SendRounds(const DeliveryOptions& delivery, const Targets& targets, const RunPlan& plan,
               const SendSystem& system, StreamLog& log, std::FILE* err) {
  UdpSender udp(kProgram, system.sockets, log, err);
  EthernetSender ethernet(kProgram, system.ethernet, delivery.ethernet, plan.source, log, err);
  int status = kSendExitSent;
  for (unsigned long round = 0; round < delivery.repeat; ++round) {
    if (round > 0 && !PauseBetweenRounds(delivery, system, err)) {
      return std::max(status, static_cast<int>(kSendExitFailed));
    }
    for (const packet::MacAddress& mac : targets.macs) {
      if (!delivery.ethernet.empty()) {
        if (!ethernet.Send(mac, targets.password)) status = kSendExitFailed;
        continue;
      }
      for (const Destination& destination : plan.destinations) {
        if (!destination.heading.empty()) log.Append(destination.heading);
        udp.SetDevice(destination.device);
        const transmit::SendResult result =
            udp.Send(mac, targets.port, destination.address, targets.password);
        if (!result.SentWhole()) status = kSendExitFailed;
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

  int status = SendRounds(delivery, *targets, plan, system, log, err);
  if (!delivery.ethernet.empty()) system.ethernet.Close();
  if (!log.Finish()) status = std::max(status, static_cast<int>(kSendExitFailed));
  if (delivery.wait) {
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
                          ::isatty(::fileno(err)) == 1};
  return RunSend(args, out, err, system);
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  return RunSend(args, out, err, api, SystemMacNames());
}

}  // namespace cli
