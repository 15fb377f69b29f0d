#include "cli/send/check_arguments.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "cli/common/port_argument.h"
#include "cli/machines/password_file.h"
#include "cli/machines/targets.h"
#include "cli/send/help_text.h"
#include "cli/send/machine_settings.h"
#include "cli/send/options.h"
#include "cli/send/records.h"
#include "packet/mac_notation.h"

namespace cli {
namespace {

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
  for (const std::string& refusal : list.refusals) PrintError(kSendProgram, err, refusal);
  return list.refusals.empty();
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
      PrintError(kSendProgram, err, NotAMacMessage(text));
    }
  }
  if (macs.size() == options.macs.size()) return true;
  const std::string hint = MacNotationsHint();
  std::fprintf(err, "%s\n", hint.c_str());
  return false;
}

}  // namespace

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
      PrintError(kSendProgram, err, prefix + *why);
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
      PrintError(kSendProgram, err, *why);
      good = false;
    } else {
      targets.password = std::get<packet::SecureOnPassword>(read);
    }
  }
  for (std::size_t i = 0; i < macs.size(); ++i) {
    Target target{macs[i], options.host, targets.port, targets.password, "", delivery.interface};
    if (!named[i]) {
      targets.machines.push_back(std::move(target));
      continue;
    }
    auto taken = TakeMachineSettings(*named[i], options, api, std::move(target));
    if (taken) {
      targets.machines.push_back(std::move(taken).value());
    } else {
      PrintError(kSendProgram, err, taken.error().message);
      good = false;
    }
  }
  if (!AddRecords(options, api, names, targets, err)) good = false;
  if (!names.Good()) good = false;
  if (!good) return std::nullopt;
  return targets;
}

}  // namespace cli
