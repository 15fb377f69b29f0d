#include "send_cli.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/exceptions.h"
#include "platform/socket_api.h"
#include "program.h"
#include "send_options.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-send [-i HOST] [-p PORT] [--] MAC...\n"
    "Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,\n"
    "with broadcast permitted, and prints every step of each send.\n"
    "\n"
    "  -i, --host=HOST  host name or IPv4 address (default 255.255.255.255)\n"
    "  -p, --port=PORT  UDP port, decimal or hexadecimal (default 9)\n"
    "  --               ends the options, so that a MAC may start with '-'\n"
    "  -h, --help       shows this help\n"
    "  -V, --version    shows the version\n"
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

}  // namespace

int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api) {
  auto parsed = ParseSendOptions(args);
  if (const auto* usage_error = std::get_if<UsageError>(&parsed)) {
    PrintUsageError(kProgram, err, usage_error->message);
    return kExitBadInput;
  }
  const SendOptions& options = std::get<SendOptions>(parsed);
  StandardFlags flags;
  flags.help = options.help;
  flags.version = options.version;
  if (const auto status = EndEarly(kProgram, std::nullopt, flags, out, err, kExitBadInput)) {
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
