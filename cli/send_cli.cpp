#include "send_cli.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "interfaces.h"
#include "packet/mac_notation.h"
#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "program.h"
#include "raw_ethernet.h"
#include "send_extras.h"
#include "send_options.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "wait_up.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [--] MAC...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST       host name or IPv4 address (default 255.255.255.255)\n"
    "  -p, --port=PORT       UDP port, decimal or hexadecimal (default 9)\n"
    "      --repeat=N        sends each packet N times (default 1)\n"
    "      --interval=MS     waits MS milliseconds between the repeats (default 100)\n"
    "  -I, --interface=NAME  the datagrams leave by interface NAME\n"
    "      --all-interfaces  sends to the broadcast address of each IPv4 interface\n"
    "                        that is up, instead of to HOST\n"
    "      --password=P      appends a SecureOn password: six bytes written as a MAC\n"
    "                        address, or four written as an IPv4 address\n"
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
    "Exit status: 0 when every packet went out whole (and with --wait the machine\n"
    "answered), 1 when a send failed, 2 for a MAC or port that is not valid, or for\n"
    "bad usage, 4 when --wait ran out of time.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// Writes each line the moment it is appended, and remembers how the send ended.
class StdoutLog final : public transmit::Log {
 public:
  // `whole` is the line of a send that went out whole ("SendTo = 102").
  StdoutLog(std::FILE* out, std::string whole) : out_(out), whole_(std::move(whole)) {}

  void Append(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    if (line == transmit::kMacFormatErrorLine) mac_rejected_ = true;
    if (line.starts_with(transmit::kSendToPrefix)) {
      sent_whole_ = line == whole_;
    }
  }

  // Records how a send that writes no "SendTo = " line went (a raw frame).
  void RecordSend(bool whole) { sent_whole_ = whole; }

  // Status of the send whose lines came since the last call.
  int TakeStatus() {
    const int status = mac_rejected_ ? kExitBadInput : sent_whole_ ? kExitSent : kExitSendFailed;
    mac_rejected_ = false;
    sent_whole_ = false;
    return status;
  }

 private:
  std::FILE* out_;
  std::string whole_;
  bool mac_rejected_ = false;
  bool sent_whole_ = false;
};

using Options = SendOptions;

// What --wait probes: the address and port, and how to name them to the user.
struct WaitTarget {
  sockaddr_in address{};
  std::string shown;
};

// Resolves --wait-host (or HOST) and --wait-port before anything is sent; the usage
// error when that cannot be done.
std::optional<std::string> ResolveWaitTarget(const Options& options, const SendSystem& system,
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
  if (!port)
    return "--wait-port: '" + port_text + "' is neither a port from 1 to 65535 nor a service";
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(*port);
  target.address.sin_addr.s_addr = *address;
  target.shown = host + " port " + std::to_string(*port);
  return std::nullopt;
}

// Sends one magic packet as a raw Ethernet frame on the open `link`, with its log line.
void SendFrame(const std::string& mac_text, const Options& options, EthernetLink& link,
               const packet::MacAddress& source, StdoutLog& log, std::FILE* err) {
  const auto mac = packet::ParseMacNotation(mac_text);
  if (!mac) {
    log.Append(transmit::kMacFormatErrorLine);
    return;
  }
  packet::MagicPacketBuffer payload;
  const std::size_t size = packet::BuildMagicPacket(*mac, options.extras.password, payload);
  const std::vector<std::uint8_t> frame = BuildWakeOnLanFrame(source, payload.data(), size);
  const long sent = link.Send(frame.data(), frame.size());
  if (sent < 0) {
    const int error = link.LastError();
    log.Append(EthernetLogLine(options.extras.ethernet, -1));
    log.RecordSend(false);
    PrintError(kProgram, err, "send on " + options.extras.ethernet + ": " + std::strerror(error));
    return;
  }
  const long payload_sent = std::max(0L, sent - static_cast<long>(kEthernetHeaderSize));
  log.Append(EthernetLogLine(options.extras.ethernet, payload_sent));
  log.RecordSend(payload_sent == static_cast<long>(size));
}

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  SystemEthernetLink link;
  TcpUpProbe probe;
  const SendSystem system{
      api,
      link,
      SystemInterfaceTable(),
      probe,
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      ::isatty(::fileno(err)) == 1};
  return RunSend(args, out, err, system);
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            const SendSystem& system) {
  auto parsed = ParseSendOptions(args);
  if (const auto* usage_error = std::get_if<UsageError>(&parsed)) {
    PrintUsageError(kProgram, err, usage_error->message);
    return kExitBadInput;
  }
  const SendOptions& options = std::get<SendOptions>(parsed);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kExitBadInput)) {
    return *status;
  }
  const SendExtras& extras = options.extras;

  // Everything that can refuse the run is checked before the first packet goes out.
  WaitTarget wait_target;
  if (extras.wait) {
    if (const auto bad = ResolveWaitTarget(options, system, wait_target)) {
      PrintUsageError(kProgram, err, *bad);
      return kExitBadInput;
    }
  }
  if (!extras.interface.empty()) {
    if (const auto bad = CheckBindToDevice(system.sockets, extras.interface)) {
      PrintError(kProgram, err, *bad);
      return kExitBadInput;
    }
  }
  packet::MacAddress source{};
  if (!extras.ethernet.empty()) {
    if (const int error = system.ethernet.Open(extras.ethernet, source); error != 0) {
      PrintError(kProgram, err, EthernetOpenFailure(extras.ethernet, error));
      return kExitBadInput;
    }
  }
  std::vector<std::string> hosts{options.host};
  if (extras.all_interfaces) {
    hosts.clear();
    for (const BroadcastTarget& target : DirectedBroadcasts(system.interfaces.ListIPv4())) {
      hosts.push_back(target.address);
    }
    if (hosts.empty()) {
      PrintError(kProgram, err,
                 "--all-interfaces: no IPv4 interface is up with a broadcast address");
      return kExitSendFailed;
    }
  }

  const std::size_t size = packet::kMagicPacketSize + extras.password.size;
  StdoutLog log(out, std::string(transmit::kSendToPrefix) + std::to_string(size));
  transmit::TUdpSocket socket(system.sockets);
  transmit::BindLogEvents(socket, log);
  socket.SetDevice(extras.interface);
  int status = kExitSent;
  for (unsigned long round = 0; round < extras.repeat; ++round) {
    if (round > 0 && extras.interval.count() > 0) system.pause(extras.interval);
    for (const std::string& mac : options.macs) {
      if (!extras.ethernet.empty()) {
        SendFrame(mac, options, system.ethernet, source, log, err);
        status = std::max(status, log.TakeStatus());
        continue;
      }
      for (const std::string& host : hosts) {
        try {
          transmit::SendMagicPacket(mac, options.port, host, socket, log, extras.password);
        } catch (const platform::Exception& e) {
          PrintError(kProgram, err, platform::WithFullStop(e.Message()));
          return kExitBadInput;
        }
        status = std::max(status, log.TakeStatus());
      }
    }
  }
  system.ethernet.Close();
  if (extras.wait && status != kExitBadInput) {
    status = std::max(
        status, WaitForMachine(system.probe, wait_target.address, wait_target.shown, *extras.wait,
                               system.terminal, std::string(kProgram.name), err));
  }
  return status;
}

}  // namespace cli
