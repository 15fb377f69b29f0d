#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/common/program.h"
#include "cli/send/destination.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"

namespace cli {

// Sends magic packets over UDP with the send command, its lines going to a log. Standard
// error hears only of what went wrong: each reason of a failed send once, at the moment
// it happens, with the call and the address. The connect that the socket layer refuses
// until broadcast is permitted is said only when the send then fails.
class UdpSender {
 public:
  UdpSender(const Program& program, platform::SocketApi& api, transmit::Log& log, std::FILE* err);

  // Binds every socket to the interface `device` (SO_BINDTODEVICE); empty for none.
  void SetDevice(const std::string& device) { socket_.SetDevice(device); }

  // Called before each line that standard error hears, so that a log that holds its
  // lines back can write them first and the two streams stay in order.
  void BeforeEachError(std::function<void()> call) { before_error_ = std::move(call); }

  // One run of the send command for `mac` to `host` at `port`, with an optional SecureOn
  // `password` after the sixteen copies. `host` is an address the caller has resolved.
  [[nodiscard]] transmit::SendResult Send(const packet::MacAddress& mac, std::uint16_t port,
                                          const std::string& host,
                                          const packet::SecureOnPassword& password = {});

  // The same to a resolved address: an IPv4 address as above, an IPv6 one on a socket of
  // its own family with the same steps and lines.
  [[nodiscard]] transmit::SendResult Send(const packet::MacAddress& mac, std::uint16_t port,
                                          const NetAddress& to,
                                          const packet::SecureOnPassword& password = {});

 private:
  // The socket layer as the send command sees it, with a word when permitting broadcast
  // fails, which the command itself only logs as "setsockopt = -1".
  class WatchedApi final : public platform::SocketApi {
   public:
    WatchedApi(platform::SocketApi& api, UdpSender& sender) : api_(api), sender_(sender) {}
    int Startup(std::uint16_t version) override { return api_.Startup(version); }
    int Cleanup() override { return api_.Cleanup(); }
    platform::SocketHandle Socket(int family, int type, int protocol) override {
      return api_.Socket(family, type, protocol);
    }
    int Connect(platform::SocketHandle s, const sockaddr_in& to) override {
      return api_.Connect(s, to);
    }
    int SetSockOpt(platform::SocketHandle s, int level, int name, const void* value,
                   socklen_t length) override;
    long SendTo(platform::SocketHandle s, const void* data, std::size_t length, int flags,
                const sockaddr_in& to) override {
      return api_.SendTo(s, data, length, flags, to);
    }
    int Shutdown(platform::SocketHandle s, int how) override { return api_.Shutdown(s, how); }
    int Close(platform::SocketHandle s) override { return api_.Close(s); }
    std::optional<in_addr_t> LookUpHost(const std::string& name) override {
      return api_.LookUpHost(name);
    }
    std::optional<in_addr_t> ParseAddress(const std::string& text) override {
      return api_.ParseAddress(text);
    }
    std::optional<std::uint16_t> LookUpService(const std::string& name,
                                               const char* protocol) override {
      return api_.LookUpService(name, protocol);
    }
    int ConnectTo(platform::SocketHandle s, const sockaddr& to, socklen_t length) override {
      return api_.ConnectTo(s, to, length);
    }
    long SendToAddress(platform::SocketHandle s, const void* data, std::size_t length, int flags,
                       const sockaddr& to, socklen_t to_length) override {
      return api_.SendToAddress(s, data, length, flags, to, to_length);
    }
    Addresses LookUpAddresses(const std::string& name, int family) override {
      return api_.LookUpAddresses(name, family);
    }
    unsigned InterfaceIndex(const std::string& name) override { return api_.InterfaceIndex(name); }
    int LastError() override { return api_.LastError(); }

   private:
    platform::SocketApi& api_;
    UdpSender& sender_;
  };

  void Report(const transmit::TUdpSocket::Failure& failure);
  void Say(const std::string& reason, int error);
  void SayHeld();
  std::string Reason(const transmit::TUdpSocket::Failure& failure) const;

  const Program& program_;
  transmit::Log& log_;
  WatchedApi api_;
  transmit::TUdpSocket socket_;
  std::FILE* err_;
  // Error events of the current send before this one.
  int errors_in_send_ = 0;
  // What went wrong in the current send that does no harm unless the send fails: the
  // refused first connect of a broadcast, a failed permission to broadcast.
  std::vector<std::string> held_;
  // The system's codes already said in the current send, and whether anything was.
  std::vector<int> said_errors_;
  bool said_ = false;
  std::function<void()> before_error_;
};

}  // namespace cli
