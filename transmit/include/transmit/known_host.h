#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

#include "platform/socket_api.h"

namespace transmit {

// A socket layer that answers the look-up of one host name with an answer found before
// (on another thread, so that a slow resolver holds no window), and passes every other
// call, the look-ups of other names included, to the layer beneath. A socket component on
// it resolves that name at each connect without asking the resolver again.
class KnownHostApi final : public platform::SocketApi {
 public:
  explicit KnownHostApi(platform::SocketApi& beneath) : beneath_(beneath) {}

  // The layer that every call but the known look-up goes to.
  platform::SocketApi& Beneath() const { return beneath_; }
  // Answers the look-up of `name` with `address` (nullopt: the look-up found nothing)
  // until Forget.
  void Remember(const std::string& name, std::optional<in_addr_t> address);
  void Forget();

  int Startup(std::uint16_t version) override { return beneath_.Startup(version); }
  int Cleanup() override { return beneath_.Cleanup(); }
  platform::SocketHandle Socket(int family, int type, int protocol) override {
    return beneath_.Socket(family, type, protocol);
  }
  int Connect(platform::SocketHandle s, const sockaddr_in& to) override {
    return beneath_.Connect(s, to);
  }
  int SetSockOpt(platform::SocketHandle s, int level, int name, const void* value,
                 socklen_t length) override {
    return beneath_.SetSockOpt(s, level, name, value, length);
  }
  long SendTo(platform::SocketHandle s, const void* data, std::size_t length, int flags,
              const sockaddr_in& to) override {
    return beneath_.SendTo(s, data, length, flags, to);
  }
  int Shutdown(platform::SocketHandle s, int how) override { return beneath_.Shutdown(s, how); }
  int Close(platform::SocketHandle s) override { return beneath_.Close(s); }
  std::optional<in_addr_t> LookUpHost(const std::string& name) override;
  std::optional<in_addr_t> ParseAddress(const std::string& text) override {
    return beneath_.ParseAddress(text);
  }
  std::optional<std::uint16_t> LookUpService(const std::string& name,
                                             const char* protocol) override {
    return beneath_.LookUpService(name, protocol);
  }
  int ConnectTo(platform::SocketHandle s, const sockaddr& to, socklen_t length) override {
    return beneath_.ConnectTo(s, to, length);
  }
  long SendToAddress(platform::SocketHandle s, const void* data, std::size_t length, int flags,
                     const sockaddr& to, socklen_t to_length) override {
    return beneath_.SendToAddress(s, data, length, flags, to, to_length);
  }
  Addresses LookUpAddresses(const std::string& name, int family) override {
    return beneath_.LookUpAddresses(name, family);
  }
  unsigned InterfaceIndex(const std::string& name) override {
    return beneath_.InterfaceIndex(name);
  }
  int LastError() override { return beneath_.LastError(); }

 private:
  struct Known {
    std::string name;
    std::optional<in_addr_t> address;
  };

  platform::SocketApi& beneath_;
  std::optional<Known> known_;
};

}  // namespace transmit
