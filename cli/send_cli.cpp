#include "send_cli.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "program.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [--host=TEXT] [--port=TEXT] [--] MAC...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  --host=TEXT   host name or IPv4 address (default 192.168.0.1)\n"
    "  --port=TEXT   UDP port, decimal or hexadecimal (default 7)\n"
    "  --            ends the options, so that a MAC may start with '-'\n"
    "  --help        shows this help\n"
    "  --version     shows the version\n"
    "\n"
    "Exit status: 0 when every packet went out whole, 1 when a send failed,\n"
    "2 for a MAC or port that is not valid, or for bad usage.\n";

constexpr Program kProgram{"magicpacket-send", kUsage};

// Writes each line the moment it is appended, and remembers how the send ended.
class StdoutLog final : public transmit::Log {
 public:
  explicit StdoutLog(std::FILE* out) : out_(out) {}

  void Append(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    if (line == transmit::kMacFormatErrorLine) mac_rejected_ = true;
    if (line.starts_with(transmit::kSendToPrefix)) {
      sent_whole_ = line.substr(transmit::kSendToPrefix.size()) == "102";
    }
  }

  // Status of the send whose lines came since the last call.
  int TakeStatus() {
    const int status = mac_rejected_ ? kExitBadInput : sent_whole_ ? kExitSent : kExitSendFailed;
    mac_rejected_ = false;
    sent_whole_ = false;
    return status;
  }

 private:
  std::FILE* out_;
  bool mac_rejected_ = false;
  bool sent_whole_ = false;
};

struct Options {
  std::string host = "192.168.0.1";
  std::string port = "7";
  std::vector<std::string> macs;
  StandardFlags flags;
  std::optional<std::string> usage_error;
};

// Reads the options; bad usage leaves its message in `usage_error`.
Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
      // A single '-' or a text like "-1-00-..." is a MAC, not an option.
      options.macs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (options.flags.Take(arg)) continue;
    std::string error;
    if (auto host = TakeValue(args, i, "--host", error)) {
      options.host = std::move(*host);
    } else if (auto port = TakeValue(args, i, "--port", error)) {
      options.port = std::move(*port);
    } else {
      options.usage_error = error.empty() ? "unknown option " + arg : error;
      return options;
    }
  }
  if (options.macs.empty() && !options.flags.help && !options.flags.version) {
    options.usage_error = "no MAC address given";
  }
  return options;
}

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  const Options options = ParseOptions(args);
  if (const auto status =
          EndEarly(kProgram, options.usage_error, options.flags, out, err, kExitBadInput)) {
    return *status;
  }

  StdoutLog log(out);
  transmit::TUdpSocket socket(api);
  transmit::BindLogEvents(socket, log);
  int status = kExitSent;
  for (const std::string& mac : options.macs) {
    try {
      transmit::SendMagicPacket(mac, options.port, options.host, socket, log);
    } catch (const platform::Exception& e) {
      PrintError(kProgram, err, platform::WithFullStop(e.Message()));
      return kExitBadInput;
    }
    status = std::max(status, log.TakeStatus());
  }
  return status;
}

}  // namespace cli
