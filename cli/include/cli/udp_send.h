#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/program.h"
#include "packet/magic_packet.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"

namespace platform {
class SocketApi;
}

namespace cli {

// Sends magic packets over UDP with the send command, its lines going to a log and, for
// each error event, one line on the error stream that names the call, the address and
// the system's reason.
class UdpSender {
 public:
  UdpSender(const Program& program, platform::SocketApi& api, transmit::Log& log, std::FILE* err);

  // Binds every socket to the interface `device` (SO_BINDTODEVICE); empty for none.
  void SetDevice(const std::string& device) { socket_.SetDevice(device); }

  // One run of the send command for `mac` to `host` at `port`, with an optional SecureOn
  // `password` after the sixteen copies.
  transmit::SendResult Send(const packet::MacAddress& mac, std::uint16_t port,
                            const std::string& host, const packet::SecureOnPassword& password = {});

 private:
  std::string Reason(const transmit::TUdpSocket::Failure& failure) const;

  const Program& program_;
  transmit::Log& log_;
  transmit::TUdpSocket socket_;
  std::FILE* err_;
  // Error events of the current send before this one.
  int errors_in_send_ = 0;
};

}  // namespace cli
