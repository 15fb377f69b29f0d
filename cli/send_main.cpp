#include <cstdio>
#include <string>
#include <vector>

#include "platform/socket_api.h"
#include "send_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunSend(args, stdout, stderr, platform::SystemSocketApi());
}
