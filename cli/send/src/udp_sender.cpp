#include "cli/send/udp_sender.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/send/ipv6_send.h"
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

int UdpSender::WatchedApi::SetSockOpt(platform::SocketHandle s, int level, int name,
                                      const void* value, socklen_t length) {
  const int result = api_.SetSockOpt(s, level, name, value, length);
  // On no socket at all, the failed socket call has said why already.
  // Only a broadcast needs the permission: said when the send then fails.
  if (result == -1 && name == SO_BROADCAST && s != platform::kInvalidSocket) {
    sender_.held_.push_back(std::string("cannot permit broadcast (setsockopt SO_BROADCAST): ") +
                            std::strerror(api_.LastError()));
  }
  return result;
}

UdpSender::UdpSender(const Program& program, platform::SocketApi& api, transmit::Log& log,
                     std::FILE* err)
    : program_(program), log_(log), api_(api, *this), socket_(api_), err_(err) {
  transmit::BindLogEvents(socket_, log);
  socket_.OnError = [this, &log](transmit::TUdpSocket& sender, int) {
    log.Append(transmit::kErrorLine);
    Report(sender.LastFailure());
    ++errors_in_send_;
  };
}

transmit::SendResult UdpSender::Send(const packet::MacAddress& mac, std::uint16_t port,
                                     const std::string& host,
                                     const packet::SecureOnPassword& password) {
  errors_in_send_ = 0;
  held_.clear();
  said_errors_.clear();
  said_ = false;
  const transmit::SendResult result =
      transmit::SendPacket(mac, port, host, socket_, log_, password);
  // A send that failed said what was held at its first error after it.
  held_.clear();
  return result;
}

transmit::SendResult UdpSender::Send(const packet::MacAddress& mac, std::uint16_t port,
                                     const NetAddress& to,
                                     const packet::SecureOnPassword& password) {
  if (!to.IsIpv6()) return Send(mac, port, AddressText(to), password);
  return SendPacketOverIpv6(api_, mac, port, to, socket_.Device(), password, log_,
                            [this](const std::string& reason) {
                              if (before_error_) before_error_();
                              PrintError(program_, err_, reason);
                            });
}

void UdpSender::Report(const transmit::TUdpSocket::Failure& failure) {
  using Call = transmit::TUdpSocket::Call;
  // The socket layer refuses a broadcast destination until broadcast is permitted, which
  // the command does right after this first connect: no news unless the send then fails.
  if (failure.call == Call::kConnect && failure.error == EACCES && errors_in_send_ == 0) {
    held_.push_back(Reason(failure) +
                    " (expected before broadcast is permitted; tried again after)");
    said_errors_.push_back(EACCES);
    return;
  }
  if (failure.call == Call::kShutdown) {
    Say(Reason(failure), 0);
    return;
  }
  SayHeld();
  // Nothing to send with, or nowhere to send to: the reason was said a moment ago.
  const bool follows = failure.call == Call::kSendTo && (!socket_.Active() || !failure.to);
  if (follows && said_) return;
  if (!follows &&
      std::find(said_errors_.begin(), said_errors_.end(), failure.error) != said_errors_.end()) {
    return;
  }
  Say(Reason(failure), follows ? 0 : failure.error);
}

void UdpSender::Say(const std::string& reason, int error) {
  if (before_error_) before_error_();
  PrintError(program_, err_, reason);
  if (error != 0) said_errors_.push_back(error);
  said_ = true;
}

void UdpSender::SayHeld() {
  for (const std::string& reason : held_) Say(reason, 0);
  held_.clear();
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
    case Call::kConnect:
    case Call::kSendTo: {
      if (failure.call == Call::kSendTo) {
        if (!socket_.Active()) return "sendto: nothing sent, as there is no socket";
        if (!failure.to) return "sendto: nothing sent, as the destination has no address";
      }
      std::string reason = (failure.call == Call::kConnect ? "connect to " : "sendto ") +
                           AddressText(*failure.to) + ": " + system;
      if (failure.error == ENETUNREACH && failure.to->sin_addr.s_addr == INADDR_BROADCAST &&
          socket_.Device().empty()) {
        reason +=
            " (no route for the limited broadcast: name the interface with -I NAME, or send "
            "on every interface with --all-interfaces)";
      }
      return reason;
    }
    case Call::kShutdown:
      return "shutdown of the socket to " +
             (failure.to ? AddressText(*failure.to) : std::string("?")) + ": " + system;
  }
  return system;
}

}  // namespace cli
