#include "transmit/send_command.h"

#include <sys/socket.h>

#include <string>

#include "packet/magic_packet.h"
#include "platform/convert.h"
#include "transmit/log.h"
#include "transmit/udp_socket.h"

namespace transmit {
namespace {

void AppendResult(Log& log, std::string_view prefix, long result) {
  std::string line(prefix);
  line += std::to_string(result);
  log.Append(line);
}

}  // namespace

std::uint16_t PortValue(std::string_view port_text) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(platform::StrToInt(port_text)));
}

std::string PortValueText(std::uint16_t port) { return std::to_string(port); }

bool SendResult::SentWhole() const { return bytes_sent == static_cast<long>(packet_size); }

SendResult SendMagicPacket(std::string_view mac_text, std::string_view port_text,
                           std::string_view host_text, TUdpSocket& socket, Log& log,
                           const packet::SecureOnPassword& password) {
  const packet::MacParseResult parsed = packet::ParseMacAddress(mac_text);
  if (!parsed.ok()) {
    log.Append(kMacFormatErrorLine);
    SendResult result;
    result.mac_rejected = true;
    return result;
  }
  return SendPacket(parsed.mac, PortValue(port_text), host_text, socket, log, password);
}

SendResult SendPacket(const packet::MacAddress& mac, std::uint16_t port, std::string_view host_text,
                      TUdpSocket& socket, Log& log, const packet::SecureOnPassword& password) {
  SendResult result;
  packet::MagicPacketBuffer magic;
  const std::size_t size = packet::BuildMagicPacket(mac, password, magic);
  result.packet_size = size;

  const int errors_before = socket.ErrorCount();
  socket.SetRemoteHost(std::string(host_text));
  socket.SetRemotePort(PortValueText(port));
  socket.Open();

  const int permit = 1;
  AppendResult(
      log, kSetSockOptPrefix,
      socket.Api().SetSockOpt(socket.Handle(), SOL_SOCKET, SO_BROADCAST, &permit, sizeof permit));
  socket.Connect();

  const auto& to = socket.RemoteAddress();
  result.bytes_sent = socket.SendTo(magic.data(), static_cast<int>(size), to ? &*to : nullptr, 0);
  AppendResult(log, kSendToPrefix, result.bytes_sent);
  socket.Close();
  result.errors = socket.ErrorCount() - errors_before;
  return result;
}

void BindLogEvents(TUdpSocket& socket, Log& log) {
  socket.OnConnect = [&log](TUdpSocket&) { log.Append(kConnectLine); };
  socket.OnError = [&log](TUdpSocket&, int) { log.Append(kErrorLine); };
  socket.OnDisconnect = [&log](TUdpSocket&) { log.Append(kDisconnectLine); };
}

}  // namespace transmit
