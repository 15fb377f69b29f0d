#include <cstdio>
#include <string>
#include <vector>

#include "listen_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunListen(args, stdout, stderr);
}
