#pragma once

#include <netinet/in.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_api.h"

namespace transmit {

// A UDP socket component: a destination given as host and port texts, resolved at every
// connect, and events fired synchronously inside open, connect, send-to and close.
// States: inactive (no socket), open but not connected, connected.
class TUdpSocket {
 public:
  using NotifyEvent = std::function<void(TUdpSocket& sender)>;
  using ErrorEvent = std::function<void(TUdpSocket& sender, int socket_error)>;
  using DataEvent = std::function<void(TUdpSocket& sender, const void*& data, int& length)>;

  // The step behind an OnError, for handlers that say more than the event's code.
  enum class Call { kSocket, kBindToDevice, kResolve, kConnect, kSendTo, kShutdown };
  struct Failure {
    Call call = Call::kSocket;
    int error = 0;
    // Where the failed call was aimed; nullopt when the destination did not resolve.
    std::optional<sockaddr_in> to;
  };

  explicit TUdpSocket(platform::SocketApi& api);
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // Whether the component finds `host` by a name look-up at its connect: a text that is
  // neither empty nor begins with a digit (such a text is an address or nothing).
  [[nodiscard]] static bool LooksUpByName(std::string_view host);

  // Destination texts; storing a different text closes an active component first.
  const std::string& RemoteHost() const { return remote_host_; }
  void SetRemoteHost(const std::string& host);
  void SetRemotePort(const std::string& port);

  // The network interface that every new socket is bound to (SO_BINDTODEVICE) before
  // its first connect; empty for none. Storing a different name closes an active
  // component first.
  const std::string& Device() const { return device_; }
  void SetDevice(const std::string& device);

  // The socket layer under this component, for calls the component does not wrap.
  platform::SocketApi& Api() const { return api_; }

  bool Active() const { return handle_ != platform::kInvalidSocket; }
  bool Connected() const { return connected_; }
  // The socket of the last open; kInvalidSocket while the component holds none.
  platform::SocketHandle Handle() const { return handle_; }
  // Where the last connect attempt resolved the destination; nullopt when the host or
  // port could not be resolved or no connect was tried on the current socket.
  const std::optional<sockaddr_in>& RemoteAddress() const { return remote_address_; }

  // The failure that fired the latest OnError, and how many OnError fired so far.
  const Failure& LastFailure() const { return last_failure_; }
  int ErrorCount() const { return error_count_; }

  // Creates a socket when inactive, then connects it when not yet connected.
  void Open();
  // Does the open once more; tells whether the component is connected.
  bool Connect();
  // Fires OnSend, then sends; fires OnError and returns -1 when the send fails.
  // A null destination is refused without sending anything.
  int SendTo(const void* data, int length, const sockaddr_in* to, int flags);
  // Shuts a connected socket down (OnDisconnect) and releases the socket.
  void Close();

  NotifyEvent OnConnect;
  ErrorEvent OnError;
  NotifyEvent OnDisconnect;
  DataEvent OnSend;

 private:
  void ReportError(Call call, int code, const std::optional<sockaddr_in>& to);
  std::optional<sockaddr_in> ResolveRemote() const;

  platform::SocketApi& api_;
  std::string remote_host_;
  std::string remote_port_;
  std::string device_;
  platform::SocketHandle handle_ = platform::kInvalidSocket;
  bool connected_ = false;
  std::optional<sockaddr_in> remote_address_;
  Failure last_failure_;
  int error_count_ = 0;
};

}  // namespace transmit
