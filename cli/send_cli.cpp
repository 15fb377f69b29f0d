#include "send_cli.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "packet/magic_packet.h"
#include "program.h"
#include "send_arguments.h"
#include "send_options.h"
#include "stream_log.h"
#include "udp_send.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [--] MAC...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST  host name or IPv4 address (default 255.255.255.255)\n"
    "  -p, --port=PORT  UDP port: 0 to 65535, decimal or hexadecimal, or a service\n"
    "                   name such as discard (default 9)\n"
    "  --               ends the options, so that a MAC may start with '-'\n"
    "  -h, --help       shows this help\n"
    "  -V, --version    shows the version\n"
    "\n"
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e or\n"
    "001a.2b3c.4d5e, or is a name from /etc/ethers. Every MAC and the port are checked\n"
    "before the first packet goes out. Each failed socket call is explained on standard\n"
    "error.\n"
    "\n"
    "Exit status: 0 when every packet went out whole, 1 when a send failed or the log\n"
    "could not be written, 2 for a MAC or port that is not valid, or for bad usage.\n";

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
  const auto port = ReadPortArgument(options.port, api);
  if (const auto* why = std::get_if<std::string>(&port)) {
    PrintError(kProgram, err, *why);
    good = false;
  } else {
    targets.port = std::get<std::uint16_t>(port);
  }
  if (!good) return std::nullopt;
  return targets;
}

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names) {
  const auto parsed = ParseSendOptions(args);
  if (const auto* usage_error = std::get_if<UsageError>(&parsed)) {
    PrintUsageError(kProgram, err, usage_error->message);
    return kExitBadInput;
  }
  const SendOptions& options = std::get<SendOptions>(parsed);
  StreamLog log(kProgram, out, err);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kExitBadInput)) {
    return log.Finish() ? *status : kExitSendFailed;
  }

  const std::optional<Targets> targets = CheckArguments(options, api, names, err);
  if (!targets) return kExitBadInput;

  UdpSender sender(kProgram, api, log, err);
  int status = kExitSent;
  for (const packet::MacAddress& mac : targets->macs) {
    const transmit::SendResult result = sender.Send(mac, targets->port, options.host);
    status = std::max(status, result.SentWhole() ? kExitSent : kExitSendFailed);
  }
  if (!log.Finish()) status = std::max(status, kExitSendFailed);
  return status;
}

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  return RunSend(args, out, err, api, SystemMacNames());
}

}  // namespace cli
