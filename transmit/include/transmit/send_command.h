#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packet/magic_packet.h"

namespace transmit {

class Log;
class TUdpSocket;

// Converts a port text to the port value: the low 16 bits of its 32-bit integer value.
// Throws platform::EConvertError when the text is not an integer.
std::uint16_t PortValue(std::string_view port_text);

// The unsigned decimal text of a port value, as "%hu" writes it.
std::string PortValueText(std::uint16_t port);

// What one run of the send command did, so that callers decide from values rather than
// from the log's text (the window ignores it, as the log says it all there).
struct SendResult {
  bool mac_rejected = false;
  // What the send-to returned: the bytes sent, or -1 (also when the command stopped before).
  long bytes_sent = -1;
  // OnError events that the socket fired during the command.
  int errors = 0;
  // The datagram's length: 102, or 106 or 108 with a password.
  std::size_t packet_size = packet::kMagicPacketSize;

  [[nodiscard]] bool SentWhole() const;
};

// The send command: reads the MAC text, converts the port text, points `socket` at the
// host and port, opens it, permits broadcast, connects again, sends the 102-byte magic
// packet and closes it, appending each step's line to `log`; reports what happened. Throws
// EConvertError for a port text that is not an integer, before the socket is touched. A
// SecureOn `password` follows the sixteen copies in the same datagram (106 or 108 bytes).
SendResult SendMagicPacket(std::string_view mac_text, std::string_view port_text,
                           std::string_view host_text, TUdpSocket& socket, Log& log,
                           const packet::SecureOnPassword& password = {});

// The send command from its typed values, for callers that hold them already (the
// command-line sender): the same steps and lines as SendMagicPacket after its reading of
// the MAC and port texts.
[[nodiscard]] SendResult SendPacket(const packet::MacAddress& mac, std::uint16_t port,
                                    std::string_view host_text, TUdpSocket& socket, Log& log,
                                    const packet::SecureOnPassword& password = {});

// Binds the socket's connect, error and disconnect events to the lines that the
// window's handlers write, for front ends that have no handlers of their own.
void BindLogEvents(TUdpSocket& socket, Log& log);

}  // namespace transmit
