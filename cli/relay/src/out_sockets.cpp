#include "cli/relay/out_sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network/arrival_text.h"

namespace cli {

using network::Dotted;

namespace {

// A socket bound to `name` and to a port the kernel chooses, broadcast permitted: the
// socket and its port, or the reason.
std::string Open(const std::string& name, platform::FileDescriptor& fd, std::uint16_t& port) {
  fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.IsOpen()) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0) {
    return "bind to interface " + name + ": " + std::strerror(errno);
  }
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return std::string("cannot permit broadcast (setsockopt SO_BROADCAST): ") +
           std::strerror(errno);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::string("bind: ") + std::strerror(errno);
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return std::string("getsockname: ") + std::strerror(errno);
  }
  port = ntohs(bound.sin_port);
  return {};
}

}  // namespace

std::vector<std::string> OutSockets::Update(const std::vector<Interface>& interfaces) {
  std::erase_if(sockets_, [&interfaces](const Socket& s) {
    return std::none_of(interfaces.begin(), interfaces.end(), [&s](const Interface& i) {
      return i.name == s.name && i.index == s.index && i.index != 0;
    });
  });
  std::vector<std::string> reasons;
  for (const Interface& interface : interfaces) {
    if (interface.index == 0 ||
        std::any_of(sockets_.begin(), sockets_.end(),
                    [&interface](const Socket& s) { return s.name == interface.name; })) {
      continue;
    }
    Socket socket{interface.name, interface.index, {}, 0};
    if (std::string why = Open(interface.name, socket.fd, socket.port); !why.empty()) {
      reasons.push_back(std::move(why));
      continue;
    }
    sockets_.push_back(std::move(socket));
  }
  return reasons;
}

unsigned OutSockets::Send(const std::string& interface, in_addr_t address, std::uint16_t port,
                          std::span<const std::uint8_t> packet, unsigned copies, std::string& why) {
  const auto socket = std::find_if(sockets_.begin(), sockets_.end(),
                                   [&interface](const Socket& s) { return s.name == interface; });
  if (socket == sockets_.end()) {
    why = "no socket out of " + interface + " (it is missing or could not be opened)";
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  unsigned sent = 0;
  for (unsigned copy = 0; copy < copies; ++copy) {
    const ssize_t done = ::sendto(socket->fd.Get(), packet.data(), packet.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (done == static_cast<ssize_t>(packet.size())) {
      ++sent;
    } else if (why.empty()) {
      why = "sendto " + Dotted(address) + ":" + std::to_string(port) + " out of " + interface +
            ": " + (done < 0 ? std::strerror(errno) : "sent in part");
    }
  }
  return sent;
}

std::vector<std::uint16_t> OutSockets::Ports() const {
  std::vector<std::uint16_t> ports;
  for (const Socket& socket : sockets_) ports.push_back(socket.port);
  return ports;
}

}  // namespace cli
