#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/listen/monitor.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  if (!platform::OpenClosedStandardStreams()) return cli::ExitCode(cli::ListenExit::kFailed);
  // A reader that goes away ends the monitor in order, with status 3 and the summary on
  // standard error, rather than silently by the signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::ExitCode(cli::RunListen(args, stdout, stderr));
}
