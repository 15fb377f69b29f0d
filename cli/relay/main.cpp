#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/machines/targets.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/relay.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  // Standard streams that stay closed are a fault of the start that trying again does not
  // mend, as bad usage is.
  if (!platform::OpenClosedStandardStreams()) return cli::ExitCode(cli::RelayExit::kFailed);
  // A reader that goes away ends the relay in order, with status 3 and the summary.
  std::signal(SIGPIPE, SIG_IGN);
  // A reload asked while the relay starts (systemd takes it as started at once) must not
  // end it: the files are being read anyway. The loop then reads them again on SIGHUP.
  std::signal(SIGHUP, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::MachinesAllowNames book(
      cli::MachinesFilePaths(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")),
      cli::SystemMacNames(), stderr);
  return cli::ExitCode(cli::RunRelay(args, stdout, stderr, book));
}
