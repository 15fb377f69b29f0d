#include "cli/send/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <variant>

#include "cli/common/program.h"
#include "cli/machines/machines.h"
#include "cli/machines/targets.h"
#include "cli/send/check_arguments.h"
#include "cli/send/help_text.h"
#include "cli/send/list_learn.h"
#include "cli/send/machine_settings.h"
#include "cli/send/options.h"
#include "cli/send/plan.h"
#include "cli/send/rounds.h"
#include "cli/send/status.h"
#include "cli/send/stream_log.h"
#include "cli/send/wait_for_machine.h"
#include "network/ethernet_sender.h"
#include "network/interfaces.h"
#include "network/neighbours.h"
#include "network/probe.h"
#include "network/routes.h"

namespace cli {

using network::SystemEthernetLink;
using network::SystemInterfaceTable;
using network::SystemNeighbourTable;
using network::SystemRouteTable;

namespace {

// --status, --list or --learn: the actions that ask or keep rather than send.
SendExit RunAskingAction(const SendOptions& options, const SendSystem& system, StreamLog& log,
                         std::FILE* err) {
  const SendExit status = options.status ? RunStatus(options, system, log, err)
                          : options.list ? ListMachineFiles(options, system, log, err)
                                         : LearnMachine(options, system, log, err);
  return log.Finish() ? status : std::max(status, SendExit::kFailed);
}

}  // namespace

SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                 const SendSystem& system) {
  auto parsed = ParseSendOptions(args);
  if (!parsed) {
    PrintUsageError(kSendProgram, err, parsed.error().message);
    return SendExit::kBadInput;
  }
  SendOptions options = std::move(*parsed);
  const DeliveryOptions& delivery = options.delivery;
  StreamLog log(kSendProgram, out, err);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (PrintHelpOrVersion(kSendProgram, flags, out)) {
    // A help text longer than the stream's buffer meets a full disk in the write itself,
    // and the flush that follows has no errno left to tell.
    const int error = std::ferror(out) ? errno : 0;
    return log.Finish(error) ? SendExit::kSent : SendExit::kFailed;
  }

  if (options.status || options.list || options.learn) {
    return RunAskingAction(options, system, log, err);
  }
  NamedMachines names(system.machine_files, system.names, err);
  const std::optional<Targets> targets = CheckArguments(options, system.sockets, names, err);
  if (!targets) return SendExit::kBadInput;
  RunPlan plan;
  if (const auto refusal = PlanRun(options, *targets, system, err, plan)) {
    if (refusal->usage) {
      PrintUsageError(kSendProgram, err, refusal->message);
    } else {
      PrintError(kSendProgram, err, refusal->message);
    }
    return refusal->status;
  }

  SendExit status = SendRounds(options, *targets, plan, system, log, err);
  if (!delivery.ethernet.empty()) system.ethernet.Close();
  if (delivery.wait && options.dry_run) {
    log.Append("would then wait up to " + std::to_string(delivery.wait->count()) + " ms for " +
               plan.wait_target.shown + " to answer");
  }
  if (!log.Finish()) status = std::max(status, SendExit::kFailed);
  if (delivery.wait && !options.dry_run) {
    status = std::max(status, WaitForMachine(system.probe, plan.wait_target.address,
                                             plan.wait_target.shown, *delivery.wait,
                                             system.terminal, std::string(kSendProgram.name), err));
  }
  return status;
}

namespace {

// The system's side effects, with the machines files at `machine_files` (none: null).
SendExit RunWithSystem(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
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

SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                 platform::SocketApi& api, MacNames& names) {
  return RunWithSystem(args, out, err, api, names, nullptr);
}

SendExit RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                 platform::SocketApi& api) {
  const std::vector<std::string> files =
      MachinesFilePaths(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  return RunWithSystem(args, out, err, api, SystemMacNames(), &files);
}

}  // namespace cli
