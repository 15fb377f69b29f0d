#include "network/udp_receiver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace network {
namespace {

// A UDP socket bound to one port.
class UdpListener final : public Listener {
 public:
  UdpListener(int fd, int family, std::uint16_t port)
      : Listener(fd, family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)),
        port_(port) {}

 public:
  void DescribeSender(const void* name, Arrival& arrival) const override {
    std::memcpy(&arrival.from_address, name, address_size());
    // Both families keep the port at the same place, in network order.
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
    arrival.from_port = ntohs(reinterpret_cast<const sockaddr_in&>(arrival.from_address).sin_port);
    arrival.port = port_;
  }

 private:
  std::uint16_t port_;
};

// Where the sockets are bound, and how.
struct Endpoint {
  sockaddr_storage address{};
  std::string text;  // the address as error lines name it
  std::string note;  // what the "listening on" line adds after it
  int v6only = -1;   // IPV6_V6ONLY for an IPv6 socket; -1 for an IPv4 one
};

Endpoint Unspecified(int family, ListenFamily families) {
  Endpoint at;
  at.address.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) {
    at.text = "0.0.0.0";
  } else {
    at.text = "::";
    at.v6only = families == ListenFamily::kIpv6 ? 1 : 0;
    at.note = at.v6only ? " (IPv6 only)" : " (IPv6 and IPv4)";
  }
  return at;
}

Endpoint ChooseEndpoint(const UdpListenSettings& options) {
  if (!options.bind_given) {
    return Unspecified(options.family == ListenFamily::kIpv4 ? AF_INET : AF_INET6, options.family);
  }
  Endpoint at;
  at.address = options.bind_address;
  at.text = options.bind_text;
  if (at.address.ss_family == AF_INET6) {
    // Off, so that "::" and a mapped IPv4 address take IPv4 too, whatever the system's
    // net.ipv6.bindv6only says; on with -6.
    at.v6only = options.family == ListenFamily::kIpv6 ? 1 : 0;
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(at.address);
    if (IN6_IS_ADDR_UNSPECIFIED(&ipv6.sin6_addr)) {
      at.note = at.v6only ? " (IPv6 only)" : " (IPv6 and IPv4)";
    }
  }
  return at;
}

std::string Where(const Endpoint& at, std::uint16_t port) {
  return "cannot listen on " + at.text + " port " + std::to_string(port);
}

std::string BindFailure(int error, const Endpoint& at, std::uint16_t port) {
  switch (error) {
    case EACCES:
      return Where(at, port) +
             ": a port below 1024 needs privilege; use a port from 1024 up, or give the "
             "program the CAP_NET_BIND_SERVICE capability";
    case EADDRINUSE:
      return Where(at, port) + ": the port is already in use";
    case EADDRNOTAVAIL:
      return Where(at, port) + ": the address is not one of this machine's";
    case EAFNOSUPPORT:
      return Where(at, port) + ": IPv6 is not available on this machine";
    default:
      return Where(at, port) + ": " + std::strerror(error);
  }
}

platform::Result<void> OpenOne(const Endpoint& at, std::uint16_t port, int bytes,
                               Listeners& listeners, ReceiveBuffer& buffer) {
  const int family = at.address.ss_family;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    const int error = errno;
    return platform::Fail(error == EAFNOSUPPORT
                              ? BindFailure(error, at, port)
                              : std::string("cannot create a socket: ") + std::strerror(error),
                          error);
  }
  listeners.push_back(std::make_unique<UdpListener>(fd, family, port));
  if (at.v6only >= 0 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &at.v6only, sizeof at.v6only) != 0) {
    const int error = errno;
    return platform::Fail(Where(at, port) + ": cannot " +
                              (at.v6only ? "keep IPv4 out of" : "take IPv4 as well on") +
                              " an IPv6 socket: " + std::strerror(error),
                          error);
  }
  sockaddr_storage address = at.address;
  socklen_t size = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    const int error = errno;
    return platform::Fail(BindFailure(error, at, port), error);
  }
  TakeSmaller(buffer, PrepareReceiving(fd, bytes));
  return platform::Ok();
}

platform::Result<void> OpenAll(const Endpoint& at, const UdpListenSettings& settings,
                               Listeners& listeners, ReceiveBuffer& buffer) {
  for (const std::uint16_t port : settings.ports) {
    platform::Result<void> opened = OpenOne(at, port, settings.receive_buffer, listeners, buffer);
    if (!opened) return opened;
  }
  return platform::Ok();
}

// True when a failure to listen at "::" means that the machine has no IPv6: its kernel
// was started without it (no socket), or it is turned off (no address to bind).
bool NoIpv6(const platform::Error& failure) {
  return failure.error_number == EAFNOSUPPORT || failure.error_number == EADDRNOTAVAIL;
}

}  // namespace

platform::Result<std::string> OpenUdpListeners(const UdpListenSettings& settings,
                                               Listeners& listeners, ReceiveBuffer& buffer) {
  Endpoint at = ChooseEndpoint(settings);
  const std::size_t before = listeners.size();
  const ReceiveBuffer buffer_before = buffer;
  platform::Result<void> opened = OpenAll(at, settings, listeners, buffer);
  if (!opened && !settings.bind_given && settings.family == ListenFamily::kBoth &&
      NoIpv6(opened.error())) {
    // Where IPv6 is missing, every address is IPv4's: start again there.
    listeners.resize(before);
    buffer = buffer_before;
    at = Unspecified(AF_INET, ListenFamily::kIpv4);
    at.note = " (IPv4 only: IPv6 is not available on this machine)";
    opened = OpenAll(at, settings, listeners, buffer);
  }
  if (!opened) return opened.error();
  return at.text + at.note;
}

}  // namespace network
