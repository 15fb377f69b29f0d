#include "cli/udp_send.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "transmit/log.h"

namespace cli {
namespace {

std::string AddressText(const sockaddr_in& to) {
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
  return std::string(address) + ":" + std::to_string(ntohs(to.sin_port));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

UdpSender::UdpSender(const Program& program, platform::SocketApi& api, transmit::Log& log,
                     std::FILE* err)
    : program_(program), log_(log), socket_(api), err_(err) {
  transmit::BindLogEvents(socket_, log);
  socket_.OnError = [this, &log](transmit::TUdpSocket& sender, int) {
    log.Append(transmit::kErrorLine);
    PrintError(program_, err_, Reason(sender.LastFailure()));
    ++errors_in_send_;
  };
}

transmit::SendResult UdpSender::Send(const packet::MacAddress& mac, std::uint16_t port,
                                     const std::string& host,
                                     const packet::SecureOnPassword& password) {
  errors_in_send_ = 0;
  return transmit::SendMagicPacket(packet::FormatMacText(mac.data(), mac.size()),
                                   transmit::PortValueText(port), host, socket_, log_, password);
}

std::string UdpSender::Reason(const transmit::TUdpSocket::Failure& failure) const {
  using Call = transmit::TUdpSocket::Call;
  const std::string system = std::strerror(failure.error);
  const std::string& host = socket_.RemoteHost();
  switch (failure.call) {
    case Call::kSocket:
      return "socket: " + system;
    case Call::kBindToDevice:
      return "bind to interface " + socket_.Device() + ": " + system;
    case Call::kResolve:
      if (!host.empty() && IsDigit(host.front())) return "'" + host + "' is not an IPv4 address";
      return "no IPv4 address for host '" + host + "'";
    case Call::kConnect: {
      std::string reason = "connect to " + AddressText(*failure.to) + ": " + system;
      // The socket layer refuses a broadcast destination until broadcast is permitted,
      // which the command does right after this first connect.
      if (failure.error == EACCES && errors_in_send_ == 0) {
        reason += " (expected before broadcast is permitted; tried again after)";
      }
      return reason;
    }
    case Call::kSendTo:
      if (!socket_.Active()) return "sendto: nothing sent, as there is no socket";
      if (!failure.to) return "sendto: nothing sent, as the destination has no address";
      return "sendto " + AddressText(*failure.to) + ": " + system;
    case Call::kShutdown:
      return "shutdown of the socket to " +
             (failure.to ? AddressText(*failure.to) : std::string("?")) + ": " + system;
  }
  return system;
}

}  // namespace cli
