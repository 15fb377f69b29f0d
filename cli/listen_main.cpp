#include <cstdio>
#include <string>
#include <vector>

#include "cli/listen_cli.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  if (!platform::OpenClosedStandardStreams()) return 1;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunListen(args, stdout, stderr);
}
