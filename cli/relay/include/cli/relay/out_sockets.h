#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace cli {

// One UDP socket for each out interface, open for as long as the relay runs: bound to the
// interface (so that what it sends leaves by it whatever the routes say) and to a port of
// its own (so that the relay knows its own packets when they come back), with broadcast
// permitted. A relay then costs one send a copy. A socket is opened again when its
// interface is another one (the same name with a new index).
class OutSockets {
 public:
  // An interface the relay sends out of: its name and index now (0 while it is missing).
  struct Interface {
    std::string name;
    int index = 0;
  };

  // Opens what `interfaces` need and closes what they no longer do; the reason for each
  // socket that could not be opened (tried again at the next call).
  [[nodiscard]] std::vector<std::string> Update(const std::vector<Interface>& interfaces);

  // Sends `packet` `copies` times to `address` (network byte order) at `port` out of the
  // interface named `interface`: how many went out, and in `why` the reason when not all.
  [[nodiscard]] unsigned Send(const std::string& interface, in_addr_t address, std::uint16_t port,
                              std::span<const std::uint8_t> packet, unsigned copies,
                              std::string& why);

  // The ports the open sockets are bound to.
  [[nodiscard]] std::vector<std::uint16_t> Ports() const;

 private:
  struct Socket {
    std::string name;
    int index = 0;
    platform::FileDescriptor fd;
    std::uint16_t port = 0;
  };

  std::vector<Socket> sockets_;
};

}  // namespace cli
