#include "transmit/udp_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/convert.h"
#include "platform/exceptions.h"

namespace transmit {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> ResolvePort(platform::SocketApi& api, const std::string& text) {
  // Service names always hold a letter (RFC 6335), so a text of digits alone, which is
  // what the send command passes, cannot name a service: skip the database look-up.
  if (!std::all_of(text.begin(), text.end(), IsDigit)) {
    if (const auto port = api.LookUpService(text, nullptr)) return port;
  }
  if (text.empty()) return 0;
  try {
    return static_cast<std::uint16_t>(platform::StrToInt(text));
  } catch (const platform::EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

TUdpSocket::TUdpSocket(platform::SocketApi& api) : api_(api) {}

TUdpSocket::~TUdpSocket() { Close(); }

void TUdpSocket::SetRemoteHost(const std::string& host) {
  if (host == remote_host_) return;
  if (Active()) Close();
  remote_host_ = host;
}

void TUdpSocket::SetRemotePort(const std::string& port) {
  if (port == remote_port_) return;
  if (Active()) Close();
  remote_port_ = port;
}

void TUdpSocket::SetDevice(const std::string& device) {
  if (device == device_) return;
  if (Active()) Close();
  device_ = device;
}

bool TUdpSocket::LooksUpByName(std::string_view host) {
  return !host.empty() && !IsDigit(host.front());
}

std::optional<sockaddr_in> TUdpSocket::ResolveRemote() const {
  std::optional<in_addr_t> address;
  if (remote_host_.empty()) {
    address = htonl(INADDR_ANY);
  } else if (!LooksUpByName(remote_host_)) {
    // A text that starts with a digit is an address or nothing: never a name look-up.
    address = api_.ParseAddress(remote_host_);
  } else {
    address = api_.LookUpHost(remote_host_);
  }
  const auto port = ResolvePort(api_, remote_port_);
  // An unresolved host has no address at all: connecting it to whatever an empty
  // address text converts to (the broadcast address on this platform) would wake
  // machines the user never named.
  if (!address || !port) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(*port);
  to.sin_addr.s_addr = *address;
  return to;
}

void TUdpSocket::ReportError(Call call, int code, const std::optional<sockaddr_in>& to) {
  last_failure_ = Failure{call, code, to};
  ++error_count_;
  if (OnError) OnError(*this, code);
}

void TUdpSocket::Open() {
  if (!Active()) {
    const platform::SocketHandle s = api_.Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == platform::kInvalidSocket) {
      ReportError(Call::kSocket, api_.LastError(), std::nullopt);
      return;
    }
    // The device must be bound before the first connect picks the route, so that even
    // the limited broadcast address leaves by it; a socket that cannot be bound is
    // dropped, as one that could not be created.
    if (!device_.empty() && api_.SetSockOpt(s, SOL_SOCKET, SO_BINDTODEVICE, device_.data(),
                                            static_cast<socklen_t>(device_.size())) == -1) {
      const int error = api_.LastError();
      api_.Close(s);
      ReportError(Call::kBindToDevice, error, std::nullopt);
      return;
    }
    handle_ = s;
  }
  if (connected_) return;
  remote_address_ = ResolveRemote();
  if (!remote_address_) {
    ReportError(Call::kResolve, EDESTADDRREQ, std::nullopt);
    return;
  }
  if (api_.Connect(handle_, *remote_address_) == -1) {
    ReportError(Call::kConnect, api_.LastError(), remote_address_);
    return;
  }
  connected_ = true;
  if (OnConnect) OnConnect(*this);
}

bool TUdpSocket::Connect() {
  Open();
  return connected_;
}

int TUdpSocket::SendTo(const void* data, int length, const sockaddr_in* to, int flags) {
  if (OnSend) OnSend(*this, data, length);
  if (to == nullptr) {
    ReportError(Call::kSendTo, EDESTADDRREQ, std::nullopt);
    return -1;
  }
  const long sent =
      api_.SendTo(handle_, data, static_cast<std::size_t>(std::max(length, 0)), flags, *to);
  if (sent == -1) {
    ReportError(Call::kSendTo, api_.LastError(), *to);
    return -1;
  }
  return static_cast<int>(sent);
}

void TUdpSocket::Close() {
  if (connected_) {
    if (api_.Shutdown(handle_, SHUT_RDWR) == -1) {
      ReportError(Call::kShutdown, api_.LastError(), remote_address_);
    }
    connected_ = false;
    if (OnDisconnect) OnDisconnect(*this);
  }
  if (Active()) {
    api_.Close(handle_);
    handle_ = platform::kInvalidSocket;
    remote_address_.reset();
  }
}

}  // namespace transmit
