#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "packet/magic_packet.h"

namespace cli {

// What magicpacket-send does beyond one UDP send per MAC: repeats, the interface the
// datagrams leave by, a SecureOn password, raw Ethernet frames, and a wait for the
// machine to answer.
struct DeliveryOptions {
  unsigned long repeat = 1;
  std::chrono::milliseconds interval{100};
  std::string interface;  // --interface: SO_BINDTODEVICE; empty for none
  bool all_interfaces = false;
  packet::SecureOnPassword password;  // size 0: none
  // --password-file: where the password is read before the first send ("-": standard
  // input), so that it never shows in the process list; empty for none.
  std::string password_file;
  std::string ethernet;  // --ethernet: raw frames on this interface
  std::optional<std::chrono::milliseconds> wait;
  std::optional<std::string> wait_port;  // default 22
  std::optional<std::string> wait_host;
};

// Stores the value of the option whose long name (without "--") is `name`; the reason
// when the value is not valid, nullopt when it is.
[[nodiscard]] std::optional<std::string> ApplyDeliveryOption(std::string_view name,
                                                             const std::string& value,
                                                             DeliveryOptions& delivery);

// The usage error of options that cannot go together, or that --wait lacks; nullopt
// when they fit. `host_given` and `port_given` tell whether --host and --port were given.
[[nodiscard]] std::optional<std::string> CheckDeliveryOptions(const DeliveryOptions& delivery,
                                                              bool host_given, bool port_given);

}  // namespace cli
