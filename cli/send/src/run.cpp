#include "cli/send/run.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/common/port_argument.h"
#include "cli/common/program.h"
#include "cli/send/destination.h"
#include "cli/send/learn.h"
#include "cli/send/machines.h"
#include "cli/send/options.h"
#include "cli/send/own_file.h"
#include "cli/send/password_file.h"
#include "cli/send/records.h"
#include "cli/send/status.h"
#include "cli/send/stream_log.h"
#include "cli/send/targets.h"
#include "cli/send/udp_sender.h"
#include "cli/send/unreachable.h"
#include "cli/send/wait_for_machine.h"
#include "network/ethernet_sender.h"
#include "network/interfaces.h"
#include "network/neighbours.h"
#include "network/probe.h"
#include "network/routes.h"
#include "packet/mac_notation.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"

namespace cli {

using network::BroadcastPlan;
using network::BroadcastTarget;
using network::CheckBindToDevice;
using network::EthernetOpenFailure;
using network::EthernetSender;
using network::InterfaceLink;
using network::InterfaceListing;
using network::InterfaceTable;
using network::IsBroadcastAddress;
using network::NeighbourEntry;
using network::PlanBroadcasts;
using network::RouteAnswer;
using network::SystemEthernetLink;
using network::SystemInterfaceTable;
using network::SystemNeighbourTable;
using network::SystemRouteTable;

namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [-I NAME | --all-interfaces | --ethernet=IFACE]\n"
    "                        [OPTION]... [--] MAC...\n"
    "  or:  magicpacket-send [OPTION]... -f FILE [MAC]...\n"
    "  or:  magicpacket-send --list [--json] | --learn NAME HOST\n"
    "  or:  magicpacket-send --status [--json] [--timeout=SECONDS] [NAME|HOST]...\n"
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
    "  -f, --file=FILE       also wakes the machines listed in FILE ('-': standard input),\n"
    "                        one a line: MAC [DEST[:PORT] | DEST PORT] [PASSWORD], as the\n"
    "                        wakeonlan and wol programs write them; '#' starts a comment;\n"
    "                        what a line leaves out comes from -i, -p and --password\n"
    "  -n, --dry-run         checks and resolves everything and says where each packet\n"
    "                        would go, but sends nothing\n"
    "      --list            prints the machines of the machines files (--json: as JSON)\n"
    "      --learn NAME HOST adds HOST's MAC, from the neighbour table (asking it once\n"
    "                        when needed), to your machines file as NAME\n"
    "      --status          says whether each machine named (or every machine of the\n"
    "                        machines files) is up, down or unknown, probing them all at\n"
    "                        once by ICMP echo, else a TCP connect to its wait-port\n"
    "      --timeout=SECONDS how long --status waits for the answers (default 1)\n"
    "  --                    ends the options, so that a MAC may start with '-'\n"
    "  -h, --help            shows this help\n"
    "  -V, --version         shows the version\n"
    "\n"
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e,\n"
    "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from the machines files\n"
    "($XDG_CONFIG_HOME/magicpacket/machines, then /etc/magicpacket/machines: lines\n"
    "NAME MAC [DEST[:PORT]] [key=value]..., defaults on a '*' line) or /etc/ethers.\n"
    "Every MAC, port and host is checked before the first packet goes out. The steps\n"
    "of each send go to standard output; with --all-interfaces a line\n"
    "\"===== INTERFACE ADDRESS =====\" comes before each send's steps. Standard error\n"
    "says only what went wrong, and why, and warns before a send to a machine on this\n"
    "machine's network that the kernel has no neighbour (ARP) entry for: a machine\n"
    "asleep cannot answer, so the packet cannot leave.\n"
    "\n"
    "Exit status: 0 when every packet went out whole (and with --wait the machine\n"
    "answered), 1 when a send failed or the log could not be written, 2 for a MAC,\n"
    "port or host that is not valid, or for bad usage, 4 when --wait ran out of time\n"
    "or, with --status, when a machine is down or unknown.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// One machine to wake: its MAC, where its packets go (a destination text, resolved once
// for every machine that names it), the port and the password; `where` is the "FILE:LINE"
// that gave the destination (the record's, or the machines file line's), empty for the
// command line's.
struct Target {
  packet::MacAddress mac{};
  std::string host;
  std::uint16_t port = 0;
  packet::SecureOnPassword password;
  std::string where;
  std::string device{};        // the interface its packets leave by; empty for the routing table's
  std::string device_where{};  // the "FILE:LINE" that named the device; empty for -I's
};

// The arguments once every one of them has been found good.
struct Targets {
  std::vector<Target> machines;  // the command line's MACs, then the records in order
  std::uint16_t port = 0;
  std::uint16_t wait_port = 22;
  packet::SecureOnPassword password;
  // The "FILE:LINE" of a machines file line that set wait-host and wait-port; empty when
  // they come from the command line or the defaults.
  std::string wait_host_where;
  std::string wait_port_where;
};

// Reads the lists of machines of --file after the command line's MACs, each field that a
// record leaves out taken from the options; false when a record was refused (said on
// `err` with its "FILE:LINE").
bool AddRecords(const SendOptions& options, platform::SocketApi& api, MacNames& names,
                Targets& targets, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  RecordList list;
  for (const std::string& path : options.files) {
    ReadRecords(path, stdin, names, api, list);
    if (!list.refusals.empty()) break;
  }
  for (const Record& record : list.records) {
    // Raw frames go to every machine on the link, --all-interfaces picks the hosts.
    if (record.host && (!delivery.ethernet.empty() || delivery.all_interfaces)) {
      list.refusals.push_back(record.where + ": " +
                              (delivery.all_interfaces ? "--all-interfaces picks the hosts itself"
                                                       : "--ethernet sends no UDP datagram") +
                              ": the record's destination does not apply");
      continue;
    }
    targets.machines.push_back(
        {record.mac, record.host.value_or(options.host), record.port.value_or(targets.port),
         record.password.value_or(targets.password), record.where, delivery.interface});
  }
  for (const std::string& refusal : list.refusals) PrintError(kProgram, err, refusal);
  return list.refusals.empty();
}

// The machines files, read at the first name that is no MAC notation, and a look-up of
// names there first, then in /etc/ethers.
class NamedMachines final : public MacNames {
 public:
  NamedMachines(const std::vector<std::string>* paths, MacNames& ethers, std::FILE* err)
      : paths_(paths), ethers_(ethers), err_(err) {}

  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    if (const auto machine = Find(name)) return machine->mac;
    return ethers_.LookUp(name);
  }

  // The machine of that name, once the files are read (their faults said on `err`).
  std::optional<NamedMachine> Find(const std::string& name) {
    if (paths_ == nullptr) return std::nullopt;
    if (!book_) {
      book_ = MachineBook::Load(*paths_);
      for (const std::string& line : book_->Warnings()) PrintError(kProgram, err_, line);
      for (const std::string& line : book_->Refusals()) PrintError(kProgram, err_, line);
    }
    return book_->Find(name);
  }

  // False when a machines file that was read holds a bad line.
  [[nodiscard]] bool Good() const { return !book_ || book_->Refusals().empty(); }

 private:
  const std::vector<std::string>* paths_;
  MacNames& ethers_;
  std::FILE* err_;
  std::optional<MachineBook> book_;
};

// What precedes the reason of a bad setting: "--OPTION: " for the command line's, else
// "FILE:LINE: KEY: " for the machines file line that set it (`where`).
std::string SettingPrefix(const std::string& where, const char* key) {
  return where.empty() ? std::string("--") + key + ": " : where + ": " + key + ": ";
}

// The settings of the first machine named on the command line that apply to the whole run
// (--repeat, --interval, --wait-host, --wait-port), where the command line lacks them,
// with the lines that set wait-host and wait-port kept in `targets`; false when one is
// bad (said on `err` with the line that set it).
bool TakeRunSettings(const NamedMachine& machine, SendOptions& options, Targets& targets,
                     std::FILE* err) {
  const MachineSettings& settings = machine.settings;
  bool good = true;
  const auto take = [&](const char* name, std::optional<std::string> MachineSettings::*field) {
    const auto& given = options.delivery_given;
    const std::optional<std::string>& value = settings.*field;
    if (!value || std::find(given.begin(), given.end(), name) != given.end()) return false;
    if (auto why = ApplyDeliveryOption(name, *value, options.delivery)) {
      PrintError(kProgram, err, *(machine.set_at.*field) + ": " + *why);
      good = false;
    }
    return true;
  };
  take("repeat", &MachineSettings::repeat);
  take("interval", &MachineSettings::interval);
  if (options.delivery.wait) {
    if (take("wait-host", &MachineSettings::wait_host)) {
      targets.wait_host_where = *machine.set_at.wait_host;
    }
    if (take("wait-port", &MachineSettings::wait_port)) {
      targets.wait_port_where = *machine.set_at.wait_port;
    }
  }
  return good;
}

// A machine named on the command line: what its line says where the command line is
// silent. False when its port is bad (said on `err`).
bool TakeMachineSettings(const NamedMachine& machine, const SendOptions& options,
                         platform::SocketApi& api, Target& target, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  const MachineSettings& settings = machine.settings;
  const bool udp = delivery.ethernet.empty();
  if (udp && !delivery.all_interfaces && !options.host_given && settings.host) {
    target.host = *settings.host;
    target.where = *machine.set_at.host;
  }
  if (udp && !delivery.all_interfaces && delivery.interface.empty() && settings.interface) {
    target.device = *settings.interface;
    target.device_where = *machine.set_at.interface;
  }
  if (delivery.password.size == 0 && delivery.password_file.empty() && settings.password) {
    target.password = ParsePassword(*settings.password).value_or(target.password);
  }
  if (udp && !options.port_given && settings.port) {
    const auto read = ReadPortArgument(*settings.port, api, "udp");
    if (const auto* why = std::get_if<std::string>(&read)) {
      PrintError(kProgram, err, *machine.set_at.port + ": " + *why);
      return false;
    }
    target.port = std::get<std::uint16_t>(read);
  }
  return true;
}

// Reads each MAC of the command line, a notation or a name (with its machine's settings
// when a machines file names it); false when one is none of them (said on `err`).
bool ReadMacArguments(const SendOptions& options, NamedMachines& names,
                      std::vector<packet::MacAddress>& macs,
                      std::vector<std::optional<NamedMachine>>& named, std::FILE* err) {
  for (const std::string& text : options.macs) {
    std::optional<NamedMachine> machine;
    if (!packet::ParseMacNotation(text) && !text.empty()) machine = names.Find(text);
    if (machine) {
      macs.push_back(machine->mac);
      named.push_back(std::move(machine));
    } else if (const auto mac = ReadMacArgument(text, names)) {
      macs.push_back(*mac);
      named.emplace_back();
    } else {
      PrintError(kProgram, err, NotAMacMessage(text));
    }
  }
  if (macs.size() == options.macs.size()) return true;
  const std::string hint = MacNotationsHint();
  std::fprintf(err, "%s\n", hint.c_str());
  return false;
}

// Checks every MAC, the ports and the password before anything is sent; says why for
// each bad one. A name is looked up in the machines files, then in /etc/ethers.
std::optional<Targets> CheckArguments(SendOptions& options, platform::SocketApi& api,
                                      NamedMachines& names, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  Targets targets;
  std::vector<packet::MacAddress> macs;
  std::vector<std::optional<NamedMachine>> named;
  bool good = ReadMacArguments(options, names, macs, named, err);
  const auto first_named = std::find_if(named.begin(), named.end(),
                                        [](const auto& machine) { return machine.has_value(); });
  if (first_named != named.end() && !TakeRunSettings(**first_named, options, targets, err)) {
    good = false;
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
  if (delivery.wait && delivery.wait_port) {
    read_port(*delivery.wait_port, "tcp", SettingPrefix(targets.wait_port_where, "wait-port"),
              targets.wait_port);
  }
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
  for (std::size_t i = 0; i < macs.size(); ++i) {
    Target target{macs[i], options.host, targets.port, targets.password, "", delivery.interface};
    if (named[i] && !TakeMachineSettings(*named[i], options, api, target, err)) good = false;
    targets.machines.push_back(std::move(target));
  }
  if (!AddRecords(options, api, names, targets, err)) good = false;
  if (!names.Good()) good = false;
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
                                         const Targets& targets, Listing& listing,
                                         WaitTarget& target) {
  const std::uint16_t port = targets.wait_port;
  const DeliveryOptions& delivery = options.delivery;
  std::string host;
  NetAddress address;
  if (delivery.wait_host) {
    host = *delivery.wait_host;
    // The probe is no send: -4 and -6 leave it either family.
    const auto resolved =
        ResolveDestination(host, AddressFamily::kAny, delivery.interface, system.sockets);
    if (const auto* why = std::get_if<std::string>(&resolved)) {
      return Refusal{SettingPrefix(targets.wait_host_where, "wait-host") + *why};
    }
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

// A destination resolved: the address, and the interface to leave by (empty for the
// routing table's choice).
struct Resolved {
  NetAddress address;
  std::string device;
  std::string device_where{};  // the "FILE:LINE" that first named the device; empty for -I's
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

// Whether datagrams can leave by `device`: a socket can be bound to it and it is up.
std::optional<Refusal> CheckDevice(const std::string& device, const SendSystem& system,
                                   Listing& listing) {
  if (const auto why = CheckBindToDevice(system.sockets, device)) return Refusal{*why};
  // A link that is down has no route: every call of the send would fail for it.
  const InterfaceListing& table = listing.Get();
  const auto link = std::find_if(table.links.begin(), table.links.end(),
                                 [&](const InterfaceLink& l) { return l.name == device; });
  if (link != table.links.end() && !link->up) {
    return Refusal{"interface '" + device + "' is down: nothing can leave by it (ip link set " +
                       device + " up)",
                   kSendExitFailed};
  }
  return std::nullopt;
}

// The destinations of the resolved addresses, in order; the refusal when an IPv6 one is
// to leave by an interface that has no IPv6.
std::optional<Refusal> PlanResolved(const std::vector<Resolved>& addresses, Listing& listing,
                                    std::vector<Destination>& destinations) {
  for (const Resolved& resolved : addresses) {
    const NetAddress& address = resolved.address;
    if (address.IsIpv6() && !(address.scope.empty() && resolved.device.empty())) {
      if (auto why = CheckIpv6Interface(address, resolved.device, listing.Get()))
        return Refusal{*why};
    }
    destinations.push_back({resolved.device, address, ""});
  }
  return std::nullopt;
}

// Everything beyond the arguments that can refuse the run, checked before the first
// packet goes out: the interfaces, the raw link (opened here), the interfaces to
// broadcast on. Skipped interfaces are said on `err`.
std::optional<Refusal> PlanDestinations(const SendOptions& options, const SendSystem& system,
                                        const std::vector<Resolved>& addresses, Listing& listing,
                                        packet::MacAddress& source,
                                        std::vector<Destination>& destinations, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  if (!delivery.interface.empty()) {
    if (auto refusal = CheckDevice(delivery.interface, system, listing)) return refusal;
  }
  // The interfaces that named machines leave by, each checked once.
  std::vector<std::string> checked{delivery.interface};
  for (const Resolved& resolved : addresses) {
    if (std::find(checked.begin(), checked.end(), resolved.device) != checked.end()) continue;
    checked.push_back(resolved.device);
    if (auto refusal = CheckDevice(resolved.device, system, listing)) {
      refusal->message = resolved.device_where + ": " + refusal->message;
      return refusal;
    }
  }
  if (!delivery.ethernet.empty()) {
    if (const int error = system.ethernet.Open(delivery.ethernet, source); error != 0) {
      return Refusal{EthernetOpenFailure(delivery.ethernet, error)};
    }
    return std::nullopt;
  }
  if (!delivery.all_interfaces) return PlanResolved(addresses, listing, destinations);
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
  // For each machine, its destination's index; empty when every machine goes to every
  // destination (--all-interfaces).
  std::vector<std::size_t> destination_of;
};

// Whether the run is -6 without --host and without a link: ff02::1 with no interface.
bool AllNodesWithoutLink(const SendOptions& options) {
  return options.family == AddressFamily::kIpv6 && !options.host_given &&
         options.delivery.interface.empty() && !options.delivery.all_interfaces;
}

// -6 without --host and without a link: only the machines without a destination of their
// own go to the group, each on the link of its machine's interface=; the refusal when one
// has neither. `host_address` is then the group without a link, for --wait's rule.
std::optional<Refusal> CheckAllNodesWithoutLink(const SendOptions& options, const Targets& targets,
                                                NetAddress& host_address) {
  const bool needs_link =
      std::any_of(targets.machines.begin(), targets.machines.end(),
                  [&](const Target& t) { return t.host == options.host && t.device.empty(); });
  if (needs_link || targets.machines.empty()) {
    return Refusal{std::string("-6 without --host sends to the all-nodes group ") + kAllNodes +
                       " of one link: name it with -I IFACE, or use --all-interfaces",
                   kSendExitBadInput, true};
  }
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, kAllNodes, &to.sin6_addr);
  std::memcpy(&host_address.storage, &to, sizeof to);
  return std::nullopt;
}

// Resolves each destination text once however many machines name it, --host first; the
// destinations (address and interface) in the order of their first use, and each
// machine's index among them. The refusal names the record or the machine's line that
// first gave a text that cannot be resolved.
std::optional<Refusal> ResolveDestinations(const SendOptions& options, const Targets& targets,
                                           platform::SocketApi& api, NetAddress& host_address,
                                           std::vector<Resolved>& addresses,
                                           std::vector<std::size_t>& destination_of) {
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  // Each text is looked up once; only an address that took its scope from the interface
  // (a link-local or multicast one written without "%IFACE") is resolved again for another.
  std::map<std::string_view, Resolved> looked_up;
  if (AllNodesWithoutLink(options)) {
    if (auto refusal = CheckAllNodesWithoutLink(options, targets, host_address)) return refusal;
  } else {
    const auto resolved =
        ResolveDestination(options.host, options.family, options.delivery.interface, api);
    if (const auto* why = std::get_if<std::string>(&resolved)) return Refusal{*why};
    host_address = std::get<NetAddress>(resolved);
    looked_up.emplace(options.host, Resolved{host_address, options.delivery.interface});
  }
  destination_of.reserve(targets.machines.size());
  for (const Target& target : targets.machines) {
    auto found = index.find({target.host, target.device});
    if (found == index.end()) {
      const auto known = looked_up.find(target.host);
      NetAddress address;
      if (known != looked_up.end() &&
          (known->second.address.scope.empty() || known->second.device == target.device)) {
        address = known->second.address;
      } else {
        const auto other = ResolveDestination(target.host, options.family, target.device, api);
        if (const auto* why = std::get_if<std::string>(&other)) {
          return Refusal{target.where.empty() ? *why : target.where + ": " + *why};
        }
        address = std::get<NetAddress>(other);
        looked_up.emplace(target.host, Resolved{address, target.device});
      }
      found =
          index
              .emplace(std::pair{std::string_view(target.host), std::string_view(target.device)},
                       addresses.size())
              .first;
      addresses.push_back({std::move(address), target.device, target.device_where});
    }
    destination_of.push_back(found->second);
  }
  return std::nullopt;
}

// Says before the first packet which unicast destinations the kernel would hand straight
// to a machine on a link where they have no usable neighbour entry, so that their packets
// will probably never leave. Quiet when the interfaces, a route or the neighbour table
// cannot be read: this is only a hint.
void WarnUnreachable(const SendSystem& system, const std::vector<Resolved>& addresses,
                     Listing& listing, std::FILE* err) {
  // The limited broadcast and the loopback never need a neighbour: no listing for them.
  // Only IPv4 neighbours are looked at: an IPv6 destination gets no warning.
  const auto unicast = [](const Resolved& r) {
    if (r.address.IsIpv6()) return false;
    const in_addr_t host = ntohl(r.address.Ipv4());
    return host != INADDR_BROADCAST && (host >> 24) != IN_LOOPBACKNET;
  };
  if (system.neighbours == nullptr || system.routes == nullptr ||
      std::none_of(addresses.begin(), addresses.end(), unicast)) {
    return;
  }
  const InterfaceListing& table = listing.Get();
  if (table.error != 0) return;
  std::optional<std::variant<std::vector<NeighbourEntry>, int>> neighbours;
  for (const Resolved& resolved : addresses) {
    if (!unicast(resolved)) continue;
    // A send bound with -I leaves by that device, whatever the table's routes say.
    const auto bound =
        std::find_if(table.links.begin(), table.links.end(),
                     [&](const InterfaceLink& l) { return l.name == resolved.device; });
    const int out = resolved.device.empty() || bound == table.links.end() ? 0 : bound->index;
    const auto route = system.routes->Lookup(resolved.address.WithPort(0), out);
    const auto* answer = std::get_if<RouteAnswer>(&route);
    // The table is read only once a route needs a neighbour.
    if (answer == nullptr || !RouteNeedsNeighbour(*answer, table)) continue;
    if (!neighbours) neighbours = system.neighbours->List();
    const auto* entries = std::get_if<std::vector<NeighbourEntry>>(&*neighbours);
    if (entries == nullptr) return;
    if (const auto warning = NoNeighbourWarning(resolved.address.Ipv4(), resolved.device, *answer,
                                                table, *entries)) {
      PrintError(kProgram, err, *warning);
    }
  }
}

// Looks the host up (once, however many packets follow), the --wait target, and where
// the packets go; the refusal when any of that cannot be done.
std::optional<Refusal> PlanRun(const SendOptions& options, const Targets& targets,
                               const SendSystem& system, std::FILE* err, RunPlan& plan) {
  const DeliveryOptions& delivery = options.delivery;
  std::optional<NetAddress> host_address;
  std::vector<Resolved> addresses;
  if (delivery.ethernet.empty() && !delivery.all_interfaces) {
    NetAddress address;
    if (auto refusal = ResolveDestinations(options, targets, system.sockets, address, addresses,
                                           plan.destination_of)) {
      return refusal;
    }
    host_address = address;
  }
  Listing listing(system.interfaces);
  if (delivery.wait) {
    if (auto refusal =
            ResolveWaitTarget(options, system, host_address, targets, listing, plan.wait_target)) {
      return refusal;
    }
  }
  if (auto refusal = PlanDestinations(options, system, addresses, listing, plan.source,
                                      plan.destinations, err)) {
    return refusal;
  }
  WarnUnreachable(system, addresses, listing, err);
  return std::nullopt;
}

// --list: the machines of the machines files, as read.
int ListMachineFiles(const SendOptions& options, const SendSystem& system, StreamLog& log,
                     std::FILE* err) {
  const MachineBook book = MachineBook::Load(
      system.machine_files != nullptr ? *system.machine_files : std::vector<std::string>{});
  for (const std::string& line : book.Warnings()) PrintError(kProgram, err, line);
  for (const std::string& line : book.Refusals()) PrintError(kProgram, err, line);
  if (!book.Refusals().empty()) return kSendExitBadInput;
  const std::string text = ListMachines(book, options.json);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A machines file may hold bytes that a terminal would act on.
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (options.json) {
      log.Append(line);
    } else {
      log.Append(EscapeControls(line));
    }
    at = end + 1;
  }
  return kSendExitSent;
}

// The refusal of --learn when `name` is already named in `book`.
std::optional<std::string> NameTaken(const MachineBook& book, const std::string& name) {
  for (const MachineLine& line : book.Lines()) {
    if (line.name == name) return "--learn: '" + name + "' is already named at " + line.where;
  }
  return std::nullopt;
}

// --learn NAME HOST: HOST's MAC from the neighbour table, added to the user's machines
// file as NAME.
int LearnMachine(const SendOptions& options, const SendSystem& system, StreamLog& log,
                 std::FILE* err) {
  const std::string& name = options.macs[0];
  const std::string& host = options.macs[1];
  const auto refuse = [&](const std::string& why, int status) {
    PrintError(kProgram, err, why);
    return status;
  };
  if (auto fault = MachineNameFault(name)) return refuse("--learn: " + *fault, kSendExitBadInput);
  if (system.machine_files == nullptr || system.machine_files->size() < 2) {
    return refuse("--learn: no machines file of your own: HOME and XDG_CONFIG_HOME are unset",
                  kSendExitBadInput);
  }
  const MachineBook book = MachineBook::Load(*system.machine_files);
  for (const std::string& line : book.Warnings()) PrintError(kProgram, err, line);
  for (const std::string& line : book.Refusals()) PrintError(kProgram, err, line);
  if (!book.Refusals().empty()) return kSendExitBadInput;
  if (auto taken = NameTaken(book, name)) return refuse(*taken, kSendExitBadInput);
  const auto resolved = ResolveDestination(host, AddressFamily::kAny, "", system.sockets);
  if (const auto* why = std::get_if<std::string>(&resolved)) {
    return refuse("--learn: " + *why, kSendExitBadInput);
  }
  // The MAC is learnt from ARP's table: an IPv6 neighbour has none there.
  if (std::get<NetAddress>(resolved).IsIpv6()) {
    return refuse("--learn: '" + EscapeControls(host) +
                      "' is at an IPv6 address: only an IPv4 neighbour's MAC can be learnt",
                  kSendExitBadInput);
  }
  const InterfaceListing table = system.interfaces.List();
  if (table.error != 0) {
    return refuse(std::string("--learn: cannot list the network interfaces: getifaddrs: ") +
                      std::strerror(table.error),
                  kSendExitFailed);
  }
  if (system.neighbours == nullptr) {
    return refuse("--learn: the neighbour table cannot be read here", kSendExitFailed);
  }
  const in_addr_t address = std::get<NetAddress>(resolved).Ipv4();
  const std::string& path = system.machine_files->front();
  const bool bracket = host.find(':') != std::string::npos;
  const auto line_of = [&](const packet::MacAddress& mac) {
    return name + " " + packet::FormatMacText(mac) + " " + (bracket ? "[" + host + "]" : host);
  };
  if (options.dry_run) {
    // Asking the link is a send: a dry run only says that it would.
    const auto seen = PeekMac(address, EscapeControls(host), table.addresses, *system.neighbours);
    if (const auto* why = std::get_if<std::string>(&seen)) return refuse(*why, kSendExitFailed);
    const auto& mac = std::get<std::optional<packet::MacAddress>>(seen);
    log.Append(mac ? "would add '" + line_of(*mac) + "' to " + path
                   : "would ask " + EscapeControls(host) +
                         " for its MAC address (one UDP datagram to its discard port), then add "
                         "it to " +
                         path + " as '" + name + "'");
    return kSendExitSent;
  }
  const auto learnt = LearnMac(address, EscapeControls(host), table.addresses,
                               {system.sockets, *system.neighbours, system.pause});
  if (const auto* why = std::get_if<std::string>(&learnt)) return refuse(*why, kSendExitFailed);
  const std::string line = line_of(std::get<packet::MacAddress>(learnt));
  // Another --learn may have added the name meanwhile: looked at again under the lock.
  bool taken = false;
  const auto why = AppendMachine(path, line, [&]() -> std::optional<std::string> {
    auto again = NameTaken(MachineBook::Load(*system.machine_files), name);
    taken = again.has_value();
    return again;
  });
  if (why) return refuse(*why, taken ? kSendExitBadInput : kSendExitFailed);
  log.Append("added '" + line + "' to " + path);
  return kSendExitSent;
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
  std::string line =
      "would send " + std::to_string(size) + " bytes for " + packet::FormatMacText(target.mac);
  if (destination == nullptr) {
    return line + " in an Ethernet frame (EtherType 0x0842) to every machine on " +
           EscapeControls(delivery.ethernet);
  }
  line += " to " + AddressText(destination->address) + " port " + std::to_string(target.port);
  if (!destination->device.empty()) line += " by " + EscapeControls(destination->device);
  return line;
}

// Sends every packet, in rounds so that with many machines each gets its first packet
// early (with --dry-run, says where each would go instead); the run's status so far.
int SendRounds(const SendOptions& options, const Targets& targets, const RunPlan& plan,
               const SendSystem& system, StreamLog& log, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  UdpSender udp(kProgram, system.sockets, log, err);
  udp.BeforeEachError([&log] {
    log.Release();
    log.Hold();
  });
  EthernetSender ethernet(system.ethernet, delivery.ethernet, plan.source, &log,
                          [err](std::string_view message) { PrintError(kProgram, err, message); });
  int status = kSendExitSent;
  const auto send = [&](const Target& target, const Destination& destination) {
    if (options.dry_run) return log.Append(DryRunLine(target, &destination, delivery));
    // One write for the send's lines, before the next send begins.
    log.Hold();
    if (!destination.heading.empty()) log.Append(destination.heading);
    udp.SetDevice(destination.device);
    const transmit::SendResult result =
        udp.Send(target.mac, target.port, destination.address, target.password);
    log.Release();
    if (!result.SentWhole()) status = kSendExitFailed;
  };
  const auto send_frame = [&](const Target& target) {
    if (options.dry_run) return log.Append(DryRunLine(target, nullptr, delivery));
    if (!ethernet.Send(target.mac, target.password)) status = kSendExitFailed;
  };
  for (unsigned long round = 0; round < delivery.repeat; ++round) {
    if (round > 0 && !options.dry_run && !PauseBetweenRounds(delivery, system, err)) {
      return std::max(status, static_cast<int>(kSendExitFailed));
    }
    for (std::size_t i = 0; i < targets.machines.size(); ++i) {
      const Target& target = targets.machines[i];
      if (!delivery.ethernet.empty()) {
        send_frame(target);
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
  SendOptions options = std::get<SendOptions>(parsed);
  const DeliveryOptions& delivery = options.delivery;
  StreamLog log(kProgram, out, err);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kSendExitBadInput)) {
    // A help text longer than the stream's buffer meets a full disk in the write itself,
    // and the flush that follows has no errno left to tell.
    const int error = std::ferror(out) ? errno : 0;
    return log.Finish(error) ? *status : kSendExitFailed;
  }

  if (options.status) {
    const int status = RunStatus(options, system, log, err);
    return log.Finish() ? status : std::max(status, static_cast<int>(kSendExitFailed));
  }
  if (options.list || options.learn) {
    const int status = options.list ? ListMachineFiles(options, system, log, err)
                                    : LearnMachine(options, system, log, err);
    return log.Finish() ? status : std::max(status, static_cast<int>(kSendExitFailed));
  }
  NamedMachines names(system.machine_files, system.names, err);
  const std::optional<Targets> targets = CheckArguments(options, system.sockets, names, err);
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
  if (delivery.wait && options.dry_run) {
    log.Append("would then wait up to " + std::to_string(delivery.wait->count()) + " ms for " +
               plan.wait_target.shown + " to answer");
  }
  if (!log.Finish()) status = std::max(status, static_cast<int>(kSendExitFailed));
  if (delivery.wait && !options.dry_run) {
    status = std::max(
        status, WaitForMachine(system.probe, plan.wait_target.address, plan.wait_target.shown,
                               *delivery.wait, system.terminal, std::string(kProgram.name), err));
  }
  return status;
}

namespace {

// The system's side effects, with the machines files at `machine_files` (none: null).
int RunWithSystem(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                  platform::SocketApi& api, MacNames& names,
                  const std::vector<std::string>* machine_files) {
  SystemEthernetLink link;
  TcpUpProbe probe;
  network::SystemProbeSystem probes(ReachableIn(SystemNeighbourTable()));
  const SendSystem system{api,
                          names,
                          link,
                          SystemInterfaceTable(),
                          probe,
                          SleepMonotonic,
                          ::isatty(::fileno(err)) == 1,
                          &SystemNeighbourTable(),
                          machine_files,
                          &SystemRouteTable(),
                          &probes};
  return RunSend(args, out, err, system);
}

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names) {
  return RunWithSystem(args, out, err, api, names, nullptr);
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  const std::vector<std::string> files =
      MachinesFilePaths(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  return RunWithSystem(args, out, err, api, SystemMacNames(), &files);
}

}  // namespace cli
