#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// The socket library as the tool uses it: exactly the calls the UDP component, the send
// command and the application need, so that tests can script every result.
class SocketApi {
 public:
  virtual ~SocketApi() = default;

  // Starts and cleans up the socket library; 0 on success.
  virtual int Startup(std::uint16_t version) = 0;
  virtual int Cleanup() = 0;

  // The socket calls; each returns -1 on failure and leaves the code for LastError().
  virtual SocketHandle Socket(int family, int type, int protocol) = 0;
  virtual int Connect(SocketHandle s, const sockaddr_in& to) = 0;
  virtual int SetSockOpt(SocketHandle s, int level, int name, const void* value,
                         socklen_t length) = 0;
  virtual long SendTo(SocketHandle s, const void* data, std::size_t length, int flags,
                      const sockaddr_in& to) = 0;
  virtual int Shutdown(SocketHandle s, int how) = 0;
  virtual int Close(SocketHandle s) = 0;

  // First IPv4 address of a host name, in network byte order; nullopt when not found.
  virtual std::optional<in_addr_t> LookUpHost(const std::string& name) = 0;
  // An IPv4 address text in every form inet_aton accepts, in network byte order;
  // nullopt when the text is no address (so 255.255.255.255 stays a valid address).
  virtual std::optional<in_addr_t> ParseAddress(const std::string& text) = 0;
  // Port of a service name for `protocol` ("udp", "tcp"), or for any protocol when it is
  // null, in host byte order; nullopt when unknown.
  virtual std::optional<std::uint16_t> LookUpService(const std::string& name,
                                                     const char* protocol) = 0;

  // The family-agnostic calls beside the IPv4 ones above, for senders that also speak
  // IPv6: `to` is `length` bytes of an IPv4 or IPv6 socket address.
  virtual int ConnectTo(SocketHandle s, const sockaddr& to, socklen_t length) = 0;
  virtual long SendToAddress(SocketHandle s, const void* data, std::size_t length, int flags,
                             const sockaddr& to, socklen_t to_length) = 0;
  // The addresses of family `family` (AF_INET6, say) of a host name, in the resolver's
  // order (getaddrinfo); `error` is its EAI_ code, 0 when the look-up answered.
  struct Addresses {
    int error = 0;
    std::vector<sockaddr_storage> found;
  };
  virtual Addresses LookUpAddresses(const std::string& name, int family) = 0;
  // The index of a network interface (if_nametoindex); 0 when there is none, with the code
  // left for LastError().
  virtual unsigned InterfaceIndex(const std::string& name) = 0;

  // Error code of the last failed call.
  virtual int LastError() = 0;
};

// The process's real socket library.
SocketApi& SystemSocketApi();

}  // namespace platform
