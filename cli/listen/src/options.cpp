#include "cli/listen/options.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "cli/common/listen_address.h"
#include "cli/common/number.h"
#include "cli/common/option_driver.h"

namespace cli {
namespace {

platform::Result<void> TakeTimeout(const std::string& value, ListenOptions& options) {
  const auto seconds = ParseTimeoutSeconds(value);
  if (!seconds) return seconds.error();
  options.timeout_seconds = *seconds;
  return platform::Ok();
}

// Settles -4 and -6 against each other and against --bind; returns the refusal, empty
// when they agree.
std::string ApplyFamily(bool ipv4, bool ipv6, ListenOptions& options) {
  if (ipv4 && ipv6) {
    return "-4 (--ipv4) and -6 (--ipv6) exclude each other: give one, or neither to listen "
           "on both";
  }
  const int bound = options.bind_address.ss_family;
  // An IPv4 address written as IPv6 (::ffff:a.b.c.d) takes IPv4 only.
  const bool mapped =
      bound == AF_INET6 &&
      IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6&>(options.bind_address).sin6_addr);
  if (ipv4 && bound == AF_INET6) {
    return "'" + options.bind_text + "' is an IPv6 address, but -4 (--ipv4) listens on IPv4 only";
  }
  if (ipv6 && (bound == AF_INET || mapped)) {
    return "'" + options.bind_text + "' is an IPv4 address, but -6 (--ipv6) listens on IPv6 only";
  }
  if (ipv4) options.family = ListenFamily::kIpv4;
  if (ipv6) options.family = ListenFamily::kIpv6;
  return {};
}

// Reads --check; no value where no interface was named.
platform::Result<void> TakeCheck(const std::optional<std::string>& value, ListenOptions& options) {
  if (options.check) {
    return platform::Fail(
        "--check given twice: name one interface, or none for every interface backed by a "
        "device");
  }
  options.check = true;
  if (!value) return platform::Ok();
  if (value->empty() || value->size() >= IF_NAMESIZE) {
    return platform::Fail("'" + *value + "' is not a network interface name");
  }
  options.check_interface = *value;
  return platform::Ok();
}

platform::Result<void> TakeCount(const std::string& value, ListenOptions& options) {
  const auto count = ParseNumber<unsigned long>(value);
  if (!count || *count == 0) return platform::Fail("'" + value + "' is not a count from 1 up");
  options.count = *count;
  return platform::Ok();
}

platform::Result<void> TakeBuffer(const std::string& value, ListenOptions& options) {
  const auto bytes = ParseNumber<int>(value);
  if (!bytes || *bytes < 1 || *bytes > kMaxReceiveBuffer) {
    return platform::Fail("'" + value + "' is not a number of bytes from 1 to 1073741824");
  }
  options.receive_buffer = *bytes;
  options.receive_buffer_given = true;
  return platform::Ok();
}

platform::Result<void> TakeEthernet(const std::string& value, ListenOptions& options) {
  if (options.ethernet_interface) {
    return platform::Fail(
        "--ethernet given twice: the monitor takes frames on one interface; start one "
        "monitor for each");
  }
  if (value.empty() || value.size() >= IF_NAMESIZE) {
    return platform::Fail("'" + value + "' is not a network interface name");
  }
  options.ethernet_interface = value;
  return platform::Ok();
}

}  // namespace

platform::Result<ListenOptions> ParseListenOptions(const std::vector<std::string>& args,
                                                   platform::SocketApi& api) {
  ListenOptions options;
  bool ipv4 = false;
  bool ipv6 = false;
  OptionDriver driver("magicpacket-listen");
  DeclareListenAddress(driver, options, api);
  const auto with = [&options](platform::Result<void> (*take)(const std::string&, ListenOptions&)) {
    return [&options, take](const std::string& value) { return take(value, options); };
  };
  driver.Valued("count", 0, with(TakeCount));
  driver.Valued("timeout", 0, with(TakeTimeout));
  driver.Valued("buffer", 0, with(TakeBuffer));
  driver.Valued("ethernet", 0, with(TakeEthernet));
  driver.Flag("json", 0, options.json);
  driver.Optional("check", [&options](const std::optional<std::string>& value) {
    return TakeCheck(value, options);
  });
  driver.Flag("ipv4", '4', ipv4);
  driver.Flag("ipv6", '6', ipv6);
  driver.Flag("help", 'h', options.flags.help);
  driver.Flag("version", 'V', options.flags.version);
  driver.Operands([](const std::string& operand) {
    return platform::Fail("unexpected argument '" + operand + "'");
  });
  if (auto read = driver.Read(args); !read) return read.error();
  if (std::string error = ApplyFamily(ipv4, ipv6, options); !error.empty()) {
    return platform::Fail(error);
  }
  // With --check, the monitor listens only where an option of the listening asks it to.
  options.listening_asked = options.bind_given || !options.ports.empty() || options.count ||
                            options.timeout_seconds || options.receive_buffer_given ||
                            options.ethernet_interface || ipv4 || ipv6;
  SettlePorts(options, {7, 9});
  return options;
}

}  // namespace cli
