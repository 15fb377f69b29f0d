#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/relay/allow_list.h"
#include "cli/relay/relay.h"
#include "cli/send/targets.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  if (!platform::OpenClosedStandardStreams()) return 1;
  // A reader that goes away ends the relay in order, with status 3 and the summary.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::NamesMachineBook book(cli::SystemMacNames());
  return cli::RunRelay(args, stdout, stderr, book);
}
