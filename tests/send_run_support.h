#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "captured_file.h"
#include "cli/machines/targets.h"
#include "cli/send/run.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"

namespace testing_support {

// /etc/ethers as a test writes it: one name, "printer".
class PrinterName final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    if (name == "printer") return packet::MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    return std::nullopt;
  }
};

// What a run of magicpacket-send gave: its status and both streams.
struct Captured {
  int status;
  std::string out;
  std::string err;
};

// Runs magicpacket-send on `args` over `api`, with PrinterName for /etc/ethers.
inline Captured RunSendCaptured(const std::vector<std::string>& args, platform::SocketApi& api) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  PrinterName names;
  const int status = cli::ExitCode(cli::RunSend(args, out, err, api, names));
  return {status, ReadAll(out), ReadAll(err)};
}

}  // namespace testing_support
