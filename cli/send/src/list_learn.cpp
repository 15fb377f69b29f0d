#include "cli/send/list_learn.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/machines/machines.h"
#include "cli/send/destination.h"
#include "cli/send/help_text.h"
#include "cli/send/learn.h"
#include "cli/send/options.h"
#include "cli/send/own_file.h"
#include "cli/send/run.h"
#include "cli/send/stream_log.h"
#include "network/interfaces.h"
#include "packet/mac_notation.h"

namespace cli {

using network::InterfaceListing;
namespace {

// The refusal of --learn when `name` is already named in `book`.
std::optional<std::string> NameTaken(const MachineBook& book, const std::string& name) {
  for (const MachineLine& line : book.Lines()) {
    if (line.name == name) return "--learn: '" + name + "' is already named at " + line.where;
  }
  return std::nullopt;
}

}  // namespace

SendExit ListMachineFiles(const SendOptions& options, const SendSystem& system, StreamLog& log,
                          std::FILE* err) {
  const MachineBook book = MachineBook::Load(
      system.machine_files != nullptr ? *system.machine_files : std::vector<std::string>{});
  for (const std::string& line : book.Warnings()) PrintError(kSendProgram, err, line);
  for (const std::string& line : book.Refusals()) PrintError(kSendProgram, err, line);
  if (!book.Refusals().empty()) return SendExit::kBadInput;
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
  return SendExit::kSent;
}

SendExit LearnMachine(const SendOptions& options, const SendSystem& system, StreamLog& log,
                      std::FILE* err) {
  const std::string& name = options.macs[0];
  const std::string& host = options.macs[1];
  const auto refuse = [&](const std::string& why, SendExit status) {
    PrintError(kSendProgram, err, why);
    return status;
  };
  if (auto fault = MachineNameFault(name)) return refuse("--learn: " + *fault, SendExit::kBadInput);
  if (system.machine_files == nullptr || system.machine_files->size() < 2) {
    return refuse("--learn: no machines file of your own: HOME and XDG_CONFIG_HOME are unset",
                  SendExit::kBadInput);
  }
  const MachineBook book = MachineBook::Load(*system.machine_files);
  for (const std::string& line : book.Warnings()) PrintError(kSendProgram, err, line);
  for (const std::string& line : book.Refusals()) PrintError(kSendProgram, err, line);
  if (!book.Refusals().empty()) return SendExit::kBadInput;
  if (auto taken = NameTaken(book, name)) return refuse(*taken, SendExit::kBadInput);
  const auto resolved = ResolveDestination(host, AddressFamily::kAny, "", system.sockets);
  if (!resolved) return refuse("--learn: " + resolved.error().message, SendExit::kBadInput);
  // The MAC is learnt from ARP's table: an IPv6 neighbour has none there.
  if (resolved->IsIpv6()) {
    return refuse("--learn: '" + EscapeControls(host) +
                      "' is at an IPv6 address: only an IPv4 neighbour's MAC can be learnt",
                  SendExit::kBadInput);
  }
  const InterfaceListing table = system.interfaces.List();
  if (table.error != 0) {
    return refuse(std::string("--learn: cannot list the network interfaces: getifaddrs: ") +
                      std::strerror(table.error),
                  SendExit::kFailed);
  }
  if (system.neighbours == nullptr) {
    return refuse("--learn: the neighbour table cannot be read here", SendExit::kFailed);
  }
  const in_addr_t address = resolved->Ipv4();
  const std::string& path = system.machine_files->front();
  const bool bracket = host.find(':') != std::string::npos;
  const auto line_of = [&](const packet::MacAddress& mac) {
    return name + " " + packet::FormatMacText(mac) + " " + (bracket ? "[" + host + "]" : host);
  };
  if (options.dry_run) {
    // Asking the link is a send: a dry run only says that it would.
    const auto seen = PeekMac(address, EscapeControls(host), table.addresses, *system.neighbours);
    if (!seen) return refuse(seen.error().message, SendExit::kFailed);
    const std::optional<packet::MacAddress>& mac = *seen;
    log.Append(mac ? "would add '" + line_of(*mac) + "' to " + path
                   : "would ask " + EscapeControls(host) +
                         " for its MAC address (one UDP datagram to its discard port), then add "
                         "it to " +
                         path + " as '" + name + "'");
    return SendExit::kSent;
  }
  const auto learnt = LearnMac(address, EscapeControls(host), table.addresses,
                               {system.sockets, *system.neighbours, system.pause});
  if (!learnt) return refuse(learnt.error().message, SendExit::kFailed);
  const std::string line = line_of(*learnt);
  // Another --learn may have added the name meanwhile: looked at again under the lock.
  bool taken = false;
  const auto why = AppendMachine(path, line, [&]() -> std::optional<std::string> {
    auto again = NameTaken(MachineBook::Load(*system.machine_files), name);
    taken = again.has_value();
    return again;
  });
  if (why) return refuse(*why, taken ? SendExit::kBadInput : SendExit::kFailed);
  log.Append("added '" + line + "' to " + path);
  return SendExit::kSent;
}

}  // namespace cli
