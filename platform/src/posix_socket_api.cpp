#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/socket_api.h"

namespace platform {
namespace {

class PosixSocketApi final : public SocketApi {
 public:
  // POSIX sockets need no library start or clean-up.
  int Startup(std::uint16_t /*version*/) override { return 0; }
  int Cleanup() override { return 0; }

  SocketHandle Socket(int family, int type, int protocol) override {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
  }
  int Connect(SocketHandle s, const sockaddr_in& to) override {
    return ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int SetSockOpt(SocketHandle s, int level, int name, const void* value,
                 socklen_t length) override {
    return ::setsockopt(s, level, name, value, length);
  }
  long SendTo(SocketHandle s, const void* data, std::size_t length, int flags,
              const sockaddr_in& to) override {
    return ::sendto(s, data, length, flags, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int Shutdown(SocketHandle s, int how) override { return ::shutdown(s, how); }
  int Close(SocketHandle s) override { return ::close(s); }

  // gethostbyname_r keeps the order in which the resolver (hosts file, DNS) gives the
  // addresses; getaddrinfo would re-sort them by RFC 6724 and change which one is first.
  std::optional<in_addr_t> LookUpHost(const std::string& name) override {
    hostent entry{};
    hostent* found = nullptr;
    int error = 0;
    std::vector<char> buffer(1024);
    while (::gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found, &error) ==
           ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
      return std::nullopt;
    }
    in_addr_t address;
    std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return address;
  }
  std::optional<in_addr_t> ParseAddress(const std::string& text) override {
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0) return std::nullopt;
    return address.s_addr;
  }
  std::optional<std::uint16_t> LookUpService(const std::string& name,
                                             const char* protocol) override {
    const servent* entry = ::getservbyname(name.c_str(), protocol);
    if (entry == nullptr) return std::nullopt;
    return ntohs(static_cast<std::uint16_t>(entry->s_port));
  }

  int ConnectTo(SocketHandle s, const sockaddr& to, socklen_t length) override {
    return ::connect(s, &to, length);
  }
  long SendToAddress(SocketHandle s, const void* data, std::size_t length, int flags,
                     const sockaddr& to, socklen_t to_length) override {
    return ::sendto(s, data, length, flags, &to, to_length);
  }
  Addresses LookUpAddresses(const std::string& name, int family) override {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* first = nullptr;
    Addresses result;
    result.error = ::getaddrinfo(name.c_str(), nullptr, &hints, &first);
    if (result.error != 0) return result;
    for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage address{};
      std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
      result.found.push_back(address);
    }
    ::freeaddrinfo(first);
    return result;
  }
  unsigned InterfaceIndex(const std::string& name) override {
    return ::if_nametoindex(name.c_str());
  }

  int LastError() override { return errno; }
};

}  // namespace

SocketApi& SystemSocketApi() {
  static PosixSocketApi api;
  return api;
}

}  // namespace platform
