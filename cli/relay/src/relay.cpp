#include "cli/relay/relay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/common/exit_status.h"
#include "cli/common/program.h"
#include "cli/machines/password_file.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/loop.h"
#include "cli/relay/options.h"
#include "cli/relay/out_networks.h"
#include "cli/relay/policy.h"
#include "cli/relay/reload.h"
#include "cli/relay/socket_options.h"
#include "network/ethernet_receiver.h"
#include "network/ethernet_sender.h"
#include "network/receiver.h"
#include "network/routes.h"
#include "network/signals.h"
#include "network/udp_receiver.h"
#include "network/writer.h"
#include "platform/result.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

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

constexpr Program kProgram{kRelayName, kUsage};

void Say(std::FILE* err, std::string_view message) {
  network::SayWhole(err, kProgram.name, message);
}

// The secret of --secret-file=- (standard input, read once) into `options`, or why it
// cannot be read. A file is read with the allow list, by ReadRelayFiles, at the start and
// on SIGHUP.
platform::Result<void> LoadSecret(RelayOptions& options) {
  if (!options.secret_file || *options.secret_file != "-") return platform::Ok();
  auto read = ReadPasswordFile(*options.secret_file, stdin);
  if (const auto* why = std::get_if<std::string>(&read)) {
    // The sender's reading names its own option.
    constexpr std::string_view kSendersOption = "--password-file: ";
    std::string_view reason = *why;
    if (reason.starts_with(kSendersOption)) reason.remove_prefix(kSendersOption.size());
    return platform::Fail("--secret-file: " + std::string(reason));
  }
  options.secret = std::get<packet::SecureOnPassword>(read);
  return platform::Ok();
}

// Reads the files of `options` again for `policy` (on SIGHUP), and says on `err` what it
// read, or why it keeps what it had.
void Reload(RelayOptions& options, RelayPolicy& policy, AllowNames& book, std::FILE* err) {
  auto read = ReadRelayFiles(options, book);
  if (!read) {
    Say(err, "cannot reload, the lists read before stay: " + read.error().message);
    return;
  }
  RelayFiles& fresh = *read;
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

RelayExit RunRelay(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   AllowNames& book) {
  platform::SocketApi& api = platform::SystemSocketApi();
  auto parsed = ParseRelayOptions(args, api, std::getenv("CREDENTIALS_DIRECTORY"));
  if (!parsed) {
    PrintUsageError(kProgram, err, parsed.error().message);
    return RelayExit::kFailed;
  }
  RelayOptions options = std::move(*parsed);
  if (PrintHelpOrVersion(kProgram, options.flags, out)) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return RelayExit::kDone;
    PrintError(kProgram, err,
               std::string("cannot write to standard output: ") + std::strerror(errno));
    return RelayExit::kWriteFailed;
  }
  if (const auto loaded = LoadSecret(options); !loaded) {
    PrintError(kProgram, err, loaded.error().message);
    return RelayExit::kFailed;
  }
  auto files = ReadRelayFiles(options, book);
  if (!files) {
    PrintError(kProgram, err, files.error().message);
    return RelayExit::kFailed;
  }
  for (const std::string& warning : files->warnings) Say(err, warning);
  std::optional<AllowList> allow = std::move(files->allow);
  options.secret = files->secret;
  OutNetworks networks;
  platform::Result<void> ready = ListOutNetworks(options, networks);
  bool late = false;
  if (ready) ready = CheckInterfaces(options, networks, api, late);
  // A card may come late at boot: a service manager then tries again.
  if (late) {
    PrintError(kProgram, err, ready.error().message);
    return RelayExit::kNoInterface;
  }
  std::vector<OpenLink> links;
  for (std::size_t i = 0; ready && options.to_ethernet && i < options.to.size(); ++i) {
    OpenLink link{options.to[i], std::make_unique<network::SystemEthernetLink>(), {}};
    if (const int error = link.link->Open(link.interface, link.source); error != 0) {
      ready = platform::Fail(network::EthernetOpenFailure(link.interface, error), error);
    }
    networks.local.outs[i].mac = link.source;
    links.push_back(std::move(link));
  }
  network::Listeners listeners;
  network::ReceiveBuffer buffer{options.listen.receive_buffer, false};
  std::string listening_on;
  if (ready) {
    auto opened = network::OpenUdpListeners(options.listen, listeners, buffer);
    if (opened) {
      listening_on = std::move(*opened);
    } else {
      ready = opened.error();
    }
  }
  for (std::size_t i = 0; ready && i < listeners.size(); ++i) {
    ready = AskArrivalInterface(listeners[i]->fd());
  }
  if (ready && options.ethernet_in) {
    ready = network::OpenEthernetListener(*options.ethernet_in, options.listen.receive_buffer,
                                          listeners, buffer);
  }
  if (!ready) {
    PrintError(kProgram, err, ready.error().message);
    return RelayExit::kFailed;
  }
  RelayPolicy policy(options, std::move(allow), network::SystemRouteTable());
  // Caught from the moment it says it relays: a signal then ends it in order, SIGHUP reads
  // the files again.
  network::StopSignals signals;
  ReloadSignal reload_signal;
  const auto reload = [&options, &policy, &book, err] { Reload(options, policy, book, err); };
  const std::string announce = AnnounceText(options, listening_on, networks);
  Relay relay(options, policy, std::move(networks), std::move(links), listeners, signals,
              reload_signal, reload, fileno(out), err);
  if (const auto opened = relay.OpenSockets(); !opened) {
    PrintError(kProgram, err, opened.error().message);
    return RelayExit::kFailed;
  }
  Say(err, announce);
  std::fflush(out);
  return relay.Run();
}

}  // namespace cli
