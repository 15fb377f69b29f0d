#include "cli/relay/socket_options.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cli {

platform::Result<void> AskArrivalInterface(int fd) {
  const int on = 1;
  int family = AF_INET;
  socklen_t size = sizeof family;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size);
  const char* option = nullptr;
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    option = "IP_PKTINFO";
  } else if (family == AF_INET6 &&
             ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
    option = "IPV6_RECVPKTINFO";
  }
  if (option == nullptr) return platform::Ok();
  const int error = errno;
  return platform::Fail(std::string("cannot learn which interface a datagram arrives on "
                                    "(setsockopt ") +
                            option + ": " + std::strerror(error) + ")",
                        error);
}

}  // namespace cli
