#include "cli/send/status.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "cli/common/port_argument.h"
#include "cli/common/program.h"
#include "cli/machines/delivery_options.h"
#include "cli/machines/machines.h"
#include "cli/send/destination.h"
#include "cli/send/run.h"
#include "cli/send/stream_log.h"
#include "network/interfaces.h"
#include "network/neighbours.h"
#include "network/probe.h"
#include "packet/mac_notation.h"

namespace cli {
namespace {

constexpr Program kStatusProgram{"magicpacket-send", ""};
constexpr std::uint16_t kDefaultTcpPort = 22;
constexpr std::chrono::milliseconds kDefaultTimeout{1000};

// One machine of the run: what it is called, what is probed, and how it ended.
struct Probed {
  std::string name;
  std::optional<packet::MacAddress> mac;  // none for a host given as such
  std::optional<NetAddress> address;      // none when nothing is sent to it
  std::uint16_t port = kDefaultTcpPort;   // what a TCP connect tries
  network::ProbeReport report;
};

// The names to probe: those given, else every machine of the files, each name once.
std::vector<std::string> NamesToProbe(const SendOptions& options, const MachineBook& book) {
  if (!options.macs.empty()) return options.macs;
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const MachineLine& line : book.Lines()) {
    // An earlier file's machine hides a later one of its name.
    if (line.name != "*" && seen.insert(line.name).second) names.push_back(line.name);
  }
  return names;
}

// What a broadcast or multicast destination leaves unknown: the reason, nullopt for a
// unicast address. `listing` is read at the first IPv4 address.
std::optional<std::string> NotUnicast(const NetAddress& address,
                                      network::InterfaceTable& interfaces,
                                      std::optional<network::InterfaceListing>& listing) {
  const std::string text = AddressText(address);
  if (address.IsMulticast() || (!address.IsIpv6() && IN_MULTICAST(ntohl(address.Ipv4())))) {
    return text + " is a multicast address: nothing sent";
  }
  if (address.IsIpv6()) return std::nullopt;
  if (address.Ipv4() == INADDR_BROADCAST) return text + " is a broadcast address: nothing sent";
  if (!listing) listing = interfaces.List();
  if (listing->error != 0) {
    return "cannot tell whether " + text +
           " is a broadcast address: nothing sent (getifaddrs: " + std::strerror(listing->error) +
           ")";
  }
  if (IsBroadcastAddress(address.Ipv4(), listing->addresses)) {
    return text + " is a broadcast address: nothing sent";
  }
  return std::nullopt;
}

// An IPv4-mapped IPv6 address (::ffff:10.1.0.2) as the IPv4 address it stands for, which
// the broadcast check and the probe take; any other address as it is.
NetAddress Unmapped(const NetAddress& address) {
  if (!address.IsIpv6()) return address;
  const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&six)) return address;
  in_addr_t four = 0;
  std::memcpy(&four, &six.s6_addr[12], sizeof four);
  return Ipv4Destination(four);
}

// Says once on `err` how many machines were left unprobed because no socket could be had
// (the descriptors ran out): their lines say only unknown, and --json not why.
void SayUnprobed(const std::vector<Probed>& machines, std::FILE* err) {
  std::size_t count = 0;
  int error = 0;
  for (const Probed& probed : machines) {
    const int e = probed.report.error_number;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      ++count;
      error = e;
    }
  }
  if (count == 0) return;
  PrintError(kStatusProgram, err,
             "--status: " + std::to_string(count) + (count == 1 ? " machine" : " machines") +
                 " not probed: no socket could be opened: " + std::strerror(error));
}

// Reads one name into `probed`: a machine of the files (its wait-host, else its
// destination, with its wait-port), else a host as given. False when it can be neither,
// said on `err`.
bool ReadName(const std::string& name, const MachineBook& book, const SendSystem& system,
              Probed& probed, std::FILE* err) {
  probed.name = name;
  const std::optional<NamedMachine> machine =
      packet::ParseMacNotation(name) ? std::nullopt : book.Find(name);
  std::string host = name;
  std::string prefix = "--status: ";
  std::string interface;
  if (machine) {
    const MachineSettings& settings = machine->settings;
    probed.mac = machine->mac;
    interface = settings.interface.value_or("");
    if (settings.wait_port) {
      const auto port = ReadPortArgument(*settings.wait_port, system.sockets, "tcp");
      if (const auto* why = std::get_if<std::string>(&port)) {
        PrintError(kStatusProgram, err, *machine->set_at.wait_port + ": wait-port: " + *why);
        return false;
      }
      probed.port = std::get<std::uint16_t>(port);
    }
    if (settings.wait_host) {
      host = *settings.wait_host;
      prefix = *machine->set_at.wait_host + ": wait-host: ";
    } else if (settings.host) {
      host = *settings.host;
      prefix = *machine->set_at.host + ": ";
    } else {
      // The machine is woken by the limited broadcast: there is nothing to ask.
      probed.report.why = "no wait-host and no destination but the broadcast address";
      return true;
    }
  }
  const auto resolved = ResolveDestination(host, AddressFamily::kAny, interface, system.sockets);
  if (!resolved) {
    PrintError(kStatusProgram, err, prefix + resolved.error().message);
    return false;
  }
  probed.address = Unmapped(*resolved);
  return true;
}

std::string Milliseconds(std::chrono::microseconds round_trip) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(round_trip.count()) / 1000.0);
  return text;
}

// One machine's line of text: its fields, "-" for each one it lacks.
std::vector<std::string> TextFields(const Probed& probed) {
  const network::ProbeReport& report = probed.report;
  const char* by = network::MethodName(report.by);
  std::string last = report.round_trip ? Milliseconds(*report.round_trip) : report.why;
  if (last.empty()) last = "-";
  return {EscapeControls(probed.name), network::StateName(report.state),
          probed.address ? AddressText(*probed.address) : "-", by != nullptr ? by : "-", last};
}

// One machine's JSON object.
std::string JsonLine(const Probed& probed) {
  const network::ProbeReport& report = probed.report;
  nlohmann::ordered_json line;
  line["name"] = probed.name;
  line["mac"] = probed.mac ? nlohmann::ordered_json(packet::FormatMacText(*probed.mac)) : nullptr;
  line["host"] = probed.address ? nlohmann::ordered_json(AddressText(*probed.address)) : nullptr;
  line["state"] = network::StateName(report.state);
  const char* by = network::MethodName(report.by);
  line["by"] = by != nullptr ? nlohmann::ordered_json(by) : nullptr;
  // To the microsecond, as the clock gives it.
  line["ms"] =
      report.round_trip
          ? nlohmann::ordered_json(static_cast<double>(report.round_trip->count()) / 1000.0)
          : nullptr;
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes every machine's line, the text in columns.
void WriteLines(const std::vector<Probed>& machines, bool json, StreamLog& log) {
  log.Hold();
  if (json) {
    for (const Probed& probed : machines) log.Append(JsonLine(probed));
    return log.Release();
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> widths(5, 0);
  for (const Probed& probed : machines) {
    rows.push_back(TextFields(probed));
    for (std::size_t i = 0; i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], rows.back()[i].size());
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      line += row[i] + std::string(widths[i] - row[i].size() + 2, ' ');
    }
    log.Append(line + row.back());
  }
  log.Release();
}

// Whether `value` is a number of seconds above 0 but below a millisecond: "0.0001".
bool BelowAMillisecond(const std::string& value) {
  const std::size_t dot = value.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == value.size()) return false;
  const auto digits = [](const std::string& part, char least) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::any_of(part.begin(), part.end(), [least](char c) { return c >= least; });
  };
  const std::string whole = value.substr(0, dot);
  const std::string fraction = value.substr(dot + 1);
  if (!digits(whole, '0') || !digits(fraction, '0') || digits(whole, '1')) return false;
  // Nothing in the first three places, something after them.
  return fraction.size() > 3 && !digits(fraction.substr(0, 3), '1') &&
         digits(fraction.substr(3), '1');
}

}  // namespace

platform::Result<void> TakeStatusTimeout(const std::string& value, SendOptions& options) {
  // The same reading of seconds as --wait's.
  DeliveryOptions scratch;
  if (BelowAMillisecond(value)) {
    return platform::Fail("--timeout: '" + value +
                          "' is below a millisecond, the shortest timeout");
  }
  if (ApplyDeliveryOption("wait", value, scratch) || !scratch.wait) {
    return platform::Fail("--timeout: '" + value +
                          "' is not a number of seconds above 0 and up to 86400");
  }
  options.timeout = scratch.wait;
  return platform::Ok();
}

platform::Result<SendOptions> CheckStatusOptions(const SendOptions& options) {
  if (options.help || options.version) return options;
  if (!options.status) return platform::Fail("--timeout needs --status");
  for (const std::string& name : options.given) {
    if (name == "status" || name == "json" || name == "timeout") continue;
    return platform::Fail("--" + name +
                          " does not go with --status, which takes only --json and --timeout");
  }
  return options;
}

SendExit RunStatus(const SendOptions& options, const SendSystem& system, StreamLog& log,
                   std::FILE* err) {
  const MachineBook book = MachineBook::Load(
      system.machine_files != nullptr ? *system.machine_files : std::vector<std::string>{});
  for (const std::string& line : book.Warnings()) PrintError(kStatusProgram, err, line);
  for (const std::string& line : book.Refusals()) PrintError(kStatusProgram, err, line);
  if (!book.Refusals().empty()) return SendExit::kBadInput;
  const std::vector<std::string> names = NamesToProbe(options, book);
  if (names.empty()) {
    PrintError(kStatusProgram, err,
               "--status: no machine to probe: name one, or add machines to the machines files "
               "(--learn)");
    return SendExit::kBadInput;
  }
  std::vector<Probed> machines(names.size());
  bool good = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!ReadName(names[i], book, system, machines[i], err)) good = false;
  }
  if (!good) return SendExit::kBadInput;
  if (system.probes == nullptr) {
    PrintError(kStatusProgram, err, "--status: machines cannot be probed here");
    return SendExit::kFailed;
  }
  // Only unicast addresses are probed; the reports come back in their order.
  std::optional<network::InterfaceListing> listing;
  std::vector<sockaddr_storage> targets;
  std::vector<std::size_t> probed_at;
  for (std::size_t i = 0; i < machines.size(); ++i) {
    Probed& probed = machines[i];
    if (!probed.address) continue;
    if (auto why = NotUnicast(*probed.address, system.interfaces, listing)) {
      probed.report.why = std::move(*why);
      probed.address.reset();
      continue;
    }
    targets.push_back(probed.address->WithPort(probed.port));
    probed_at.push_back(i);
  }
  const auto reports =
      network::ProbeAll(*system.probes, targets, options.timeout.value_or(kDefaultTimeout));
  if (!reports) {
    PrintError(kStatusProgram, err, "--status: the probes stopped: " + reports.error().message);
    return SendExit::kFailed;
  }
  for (std::size_t i = 0; i < probed_at.size(); ++i) machines[probed_at[i]].report = (*reports)[i];
  SayUnprobed(machines, err);
  WriteLines(machines, options.json, log);
  const bool all_up = std::all_of(machines.begin(), machines.end(), [](const Probed& probed) {
    return probed.report.state == network::ProbeState::kUp;
  });
  return all_up ? SendExit::kSent : SendExit::kWaitTimedOut;
}

std::function<platform::Result<bool>(const sockaddr_storage&)> ReachableIn(
    network::NeighbourTable& table) {
  return [&table](const sockaddr_storage& address) -> platform::Result<bool> {
    if (address.ss_family != AF_INET) return false;
    const in_addr_t wanted = reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr;
    const auto listed = table.List();
    if (!listed) {
      const int error = listed.error().error_number;
      return platform::Fail(std::string("the neighbour table: ") + std::strerror(error), error);
    }
    const std::vector<network::NeighbourEntry>& entries = *listed;
    return std::any_of(entries.begin(), entries.end(), [&](const network::NeighbourEntry& entry) {
      return entry.address == wanted && (entry.state & NUD_REACHABLE) != 0;
    });
  };
}

}  // namespace cli
