#include "cli/send/ipv6_send.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cli {
namespace {

// One send's socket and what it has said, so that each reason is said once.
class Ipv6Socket {
 public:
  Ipv6Socket(platform::SocketApi& api, const sockaddr_in6& to, const std::string& device,
             const std::string& shown, transmit::Log& log,
             const std::function<void(const std::string&)>& say)
      : api_(api), to_(to), device_(device), shown_(shown), log_(log), say_(say) {}
  Ipv6Socket(const Ipv6Socket&) = delete;
  Ipv6Socket& operator=(const Ipv6Socket&) = delete;
  ~Ipv6Socket() { Close(); }

  platform::SocketHandle Handle() const { return handle_; }
  int Errors() const { return errors_; }

  // Creates and prepares a socket when there is none, then connects it when not yet.
  void Open() {
    if (handle_ == platform::kInvalidSocket && !Create()) return;
    if (connected_) return;
    if (api_.ConnectTo(handle_, reinterpret_cast<const sockaddr&>(to_), sizeof to_) == -1) {
      Fail("connect to " + shown_, api_.LastError());
      return;
    }
    connected_ = true;
    log_.Append(transmit::kConnectLine);
  }

  long SendTo(const void* data, std::size_t length) {
    if (handle_ == platform::kInvalidSocket) {
      // Nothing to send with: the reason was said a moment ago.
      log_.Append(transmit::kErrorLine);
      ++errors_;
      if (!said_) Say("sendto: nothing sent, as there is no socket", 0);
      return -1;
    }
    const long sent = api_.SendToAddress(handle_, data, length, 0,
                                         reinterpret_cast<const sockaddr&>(to_), sizeof to_);
    if (sent == -1) Fail("sendto " + shown_, api_.LastError());
    return sent;
  }

  void Close() {
    if (connected_) {
      if (api_.Shutdown(handle_, SHUT_RDWR) == -1) {
        const int error = api_.LastError();
        log_.Append(transmit::kErrorLine);
        ++errors_;
        Say("shutdown of the socket to " + shown_ + ": " + std::strerror(error), 0);
      }
      connected_ = false;
      log_.Append(transmit::kDisconnectLine);
    }
    if (handle_ != platform::kInvalidSocket) {
      api_.Close(handle_);
      handle_ = platform::kInvalidSocket;
    }
  }

 private:
  // A socket bound to the device and, for a group, pinned to its link; a socket that
  // cannot be is dropped, as one that could not be created.
  bool Create() {
    const platform::SocketHandle s = api_.Socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s == platform::kInvalidSocket) {
      Fail("socket", api_.LastError());
      return false;
    }
    const auto set = [&](int level, int name, const void* value, socklen_t length,
                         const std::string& what) {
      if (api_.SetSockOpt(s, level, name, value, length) == 0) return true;
      const int error = api_.LastError();
      api_.Close(s);
      Fail(what, error);
      return false;
    };
    if (!device_.empty() &&
        !set(SOL_SOCKET, SO_BINDTODEVICE, device_.data(), static_cast<socklen_t>(device_.size()),
             "bind to interface " + device_)) {
      return false;
    }
    if (IN6_IS_ADDR_MULTICAST(&to_.sin6_addr)) {
      const int index = static_cast<int>(to_.sin6_scope_id);
      const int hops = 1;
      if (!set(IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index,
               "cannot choose the interface of the multicast (setsockopt IPV6_MULTICAST_IF)") ||
          !set(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops,
               "cannot keep the multicast on its link (setsockopt IPV6_MULTICAST_HOPS)")) {
        return false;
      }
    }
    handle_ = s;
    return true;
  }

  // An error line, and the reason unless the same code was said in this send already.
  void Fail(const std::string& what, int error) {
    log_.Append(transmit::kErrorLine);
    ++errors_;
    if (std::find(said_errors_.begin(), said_errors_.end(), error) != said_errors_.end()) return;
    Say(what + ": " + std::strerror(error), error);
  }

  void Say(const std::string& reason, int error) {
    say_(reason);
    if (error != 0) said_errors_.push_back(error);
    said_ = true;
  }

  platform::SocketApi& api_;
  const sockaddr_in6 to_;
  const std::string device_;
  const std::string shown_;
  transmit::Log& log_;
  const std::function<void(const std::string&)>& say_;
  platform::SocketHandle handle_ = platform::kInvalidSocket;
  bool connected_ = false;
  int errors_ = 0;
  std::vector<int> said_errors_;
  bool said_ = false;
};

}  // namespace

transmit::SendResult SendPacketOverIpv6(platform::SocketApi& api, const packet::MacAddress& mac,
                                        std::uint16_t port, const NetAddress& to,
                                        const std::string& device,
                                        const packet::SecureOnPassword& password,
                                        transmit::Log& log,
                                        const std::function<void(const std::string&)>& say) {
  transmit::SendResult result;
  packet::MagicPacketBuffer magic;
  const std::size_t size = packet::BuildMagicPacket(mac, password, magic);
  result.packet_size = size;

  Ipv6Socket socket(api, to.Ipv6(port), device, AddressText(to, port), log, say);
  socket.Open();
  // The same step as over IPv4, so that the log reads the same; the kernel takes the
  // option on any socket.
  const int permit = 1;
  log.Append(std::string(transmit::kSetSockOptPrefix) +
             std::to_string(api.SetSockOpt(socket.Handle(), SOL_SOCKET, SO_BROADCAST, &permit,
                                           sizeof permit)));
  socket.Open();
  result.bytes_sent = socket.SendTo(magic.data(), size);
  log.Append(std::string(transmit::kSendToPrefix) + std::to_string(result.bytes_sent));
  socket.Close();
  result.errors = socket.Errors();
  return result;
}

}  // namespace cli
