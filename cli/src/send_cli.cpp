#include "cli/send_cli.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "cli/interfaces.h"
#include "cli/port_argument.h"
#include "cli/program.h"
#include "cli/raw_ethernet.h"
#include "cli/send_arguments.h"
#include "cli/send_options.h"
#include "cli/stream_log.h"
#include "cli/udp_send.h"
#include "cli/wait_up.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [--] MAC...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST       host name or IPv4 address (default 255.255.255.255)\n"
    "  -p, --port=PORT       UDP port: 0 to 65535, decimal or hexadecimal, or a service\n"
    "                        name such as discard (default 9)\n"
    "      --repeat=N        sends each packet N times (default 1)\n"
    "      --interval=MS     waits MS milliseconds between the repeats (default 100)\n"
    "  -I, --interface=NAME  the datagrams leave by interface NAME\n"
    "      --all-interfaces  sends to the broadcast address of each IPv4 interface\n"
    "                        that is up, instead of to HOST\n"
    "      --password=P      appends a SecureOn password: six bytes written as a MAC,\n"
    "                        or four written as an IPv4 address\n"
    "      --ethernet=IFACE  sends raw Ethernet frames (EtherType 0x0842) to every\n"
    "                        machine on IFACE's network instead (needs CAP_NET_RAW)\n"
    "      --wait=SECONDS    then waits until the machine answers a TCP connect\n"
    "      --wait-port=PORT  the port that --wait tries (default 22); a refused\n"
    "                        connect counts as an answer\n"
    "      --wait-host=HOST  the machine that --wait tries (default HOST, unless\n"
    "                        that is a broadcast address)\n"
    "  --                    ends the options, so that a MAC may start with '-'\n"
    "  -h, --help            shows this help\n"
    "  -V, --version         shows the version\n"
    "\n"
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e,\n"
    "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from /etc/ethers. Every MAC and the\n"
    "port are checked before the first packet goes out. Each failed socket call is\n"
    "explained on standard error.\n"
    "\n"
    "Exit status: 0 when every packet went out whole (and with --wait the machine\n"
    "answered), 1 when a send failed or the log could not be written, 2 for a MAC or\n"
    "port that is not valid, or for bad usage, 4 when --wait ran out of time.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// The arguments once every one of them has been found good.
struct Targets {
  std::vector<packet::MacAddress> macs;
  std::uint16_t port = 0;
};

// Checks every MAC and the port before anything is sent; says why for each bad one.
std::optional<Targets> CheckArguments(const SendOptions& options, platform::SocketApi& api,
                                      MacNames& names, std::FILE* err) {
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
  // Raw frames have no port: only a UDP send reads it.
  if (options.extras.ethernet.empty()) {
    const auto port = ReadPortArgument(options.port, api);
    if (const auto* why = std::get_if<std::string>(&port)) {
      PrintError(kProgram, err, *why);
      good = false;
    } else {
      targets.port = std::get<std::uint16_t>(port);
    }
  }
  if (!good) return std::nullopt;
  return targets;
}

// What --wait probes: the address and port, and how to name them to the user.
struct WaitTarget {
  sockaddr_in address{};
  std::string shown;
};

// Resolves --wait-host (or HOST) and --wait-port before anything is sent; the usage
// error when that cannot be done.
std::optional<std::string> ResolveWaitTarget(const SendOptions& options, const SendSystem& system,
                                             WaitTarget& target) {
  const SendExtras& extras = options.extras;
  std::string host;
  if (extras.wait_host) {
    host = *extras.wait_host;
  } else if (!extras.ethernet.empty() || extras.all_interfaces) {
    return std::string("--wait needs --wait-host with ") +
           (extras.all_interfaces ? "--all-interfaces" : "--ethernet");
  } else {
    host = options.host;
  }
  const bool digit = !host.empty() && host.front() >= '0' && host.front() <= '9';
  const auto address = digit ? system.sockets.ParseAddress(host) : system.sockets.LookUpHost(host);
  if (!address) return "--wait: no IPv4 address for host '" + host + "'";
  if (!extras.wait_host && IsBroadcastAddress(*address, system.interfaces.ListIPv4())) {
    return "--wait needs --wait-host when --host is a broadcast address";
  }
  const std::string port_text = extras.wait_port.value_or("22");
  std::optional<std::uint16_t> port;
  if (!port_text.empty() && std::all_of(port_text.begin(), port_text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; })) {
    const unsigned long value = port_text.size() > 5 ? 0 : std::stoul(port_text);
    if (value >= 1 && value <= 65535) port = static_cast<std::uint16_t>(value);
  } else {
    port = system.sockets.LookUpService(port_text);
  }
  if (!port) {
    return "--wait-port: '" + port_text + "' is neither a port from 1 to 65535 nor a service";
  }
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(*port);
  target.address.sin_addr.s_addr = *address;
  target.shown = host + " port " + std::to_string(*port);
  return std::nullopt;
}

// Everything beyond the arguments that can refuse the run, checked before the first
// packet goes out: the interface, the raw link (opened here), the interfaces to
// broadcast on. The exit status when the run is refused.
std::optional<int> Prepare(const SendOptions& options, const SendSystem& system,
                           packet::MacAddress& source, std::vector<std::string>& hosts,
                           std::FILE* err) {
  const SendExtras& extras = options.extras;
  if (!extras.interface.empty()) {
    if (const auto why = CheckBindToDevice(system.sockets, extras.interface)) {
      PrintError(kProgram, err, *why);
      return kSendExitBadInput;
    }
  }
  if (!extras.ethernet.empty()) {
    if (const int error = system.ethernet.Open(extras.ethernet, source); error != 0) {
      PrintError(kProgram, err, EthernetOpenFailure(extras.ethernet, error));
      return kSendExitBadInput;
    }
  }
  hosts = {options.host};
  if (extras.all_interfaces) {
    hosts.clear();
    for (const BroadcastTarget& target : DirectedBroadcasts(system.interfaces.ListIPv4())) {
      hosts.push_back(target.address);
    }
    if (hosts.empty()) {
      PrintError(kProgram, err,
                 "--all-interfaces: no IPv4 interface is up with a broadcast address");
      return kSendExitFailed;
    }
  }
  return std::nullopt;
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
  const SendExtras& extras = options.extras;
  StreamLog log(kProgram, out, err);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kSendExitBadInput)) {
    return log.Finish() ? *status : kSendExitFailed;
  }

  const std::optional<Targets> targets = CheckArguments(options, system.sockets, system.names, err);
  if (!targets) return kSendExitBadInput;
  WaitTarget wait_target;
  if (extras.wait) {
    if (const auto why = ResolveWaitTarget(options, system, wait_target)) {
      PrintUsageError(kProgram, err, *why);
      return kSendExitBadInput;
    }
  }
  packet::MacAddress source{};
  std::vector<std::string> hosts;
  if (const auto refused = Prepare(options, system, source, hosts, err)) return *refused;

  UdpSender udp(kProgram, system.sockets, log, err);
  udp.SetDevice(extras.interface);
  EthernetSender ethernet(kProgram, system.ethernet, extras.ethernet, source, log, err);
  int status = kSendExitSent;
  // In rounds, so that with many machines each gets its first packet early.
  for (unsigned long round = 0; round < extras.repeat; ++round) {
    if (round > 0 && extras.interval.count() > 0) system.pause(extras.interval);
    for (const packet::MacAddress& mac : targets->macs) {
      if (!extras.ethernet.empty()) {
        if (!ethernet.Send(mac, extras.password)) status = std::max(status, kSendExitFailed);
        continue;
      }
      for (const std::string& host : hosts) {
        const transmit::SendResult result = udp.Send(mac, targets->port, host, extras.password);
        status = std::max(status, result.SentWhole() ? kSendExitSent : kSendExitFailed);
      }
    }
  }
  if (!extras.ethernet.empty()) system.ethernet.Close();
  if (!log.Finish()) status = std::max(status, kSendExitFailed);
  if (extras.wait) {
    status = std::max(
        status, WaitForMachine(system.probe, wait_target.address, wait_target.shown, *extras.wait,
                               system.terminal, std::string(kProgram.name), err));
  }
  return status;
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names) {
  SystemEthernetLink link;
  TcpUpProbe probe;
  const SendSystem system{
      api,
      names,
      link,
      SystemInterfaceTable(),
      probe,
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      ::isatty(::fileno(err)) == 1};
  return RunSend(args, out, err, system);
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  return RunSend(args, out, err, api, SystemMacNames());
}

}  // namespace cli
