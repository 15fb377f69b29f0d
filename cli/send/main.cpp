#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/send/run.h"
#include "platform/socket_api.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  if (!platform::OpenClosedStandardStreams()) return cli::ExitCode(cli::SendExit::kFailed);
  // A reader that goes away must not stop the sends: a failed write of the log is
  // reported and shows in the exit status instead.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::ExitCode(cli::RunSend(args, stdout, stderr, platform::SystemSocketApi()));
}
