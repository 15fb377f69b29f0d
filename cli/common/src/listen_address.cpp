#include "cli/common/listen_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <variant>

#include "cli/common/number.h"
#include "cli/common/option_driver.h"
#include "cli/common/port_argument.h"

namespace cli {
namespace {

// The interface index of the scope of `text` (after its '%'): a number, or the name of an
// interface, which must exist.
platform::Result<std::uint32_t> ReadScope(const std::string& text, std::string_view scope) {
  if (const auto number = ParseNumber<std::uint32_t>(scope); number && *number > 0) {
    return *number;
  }
  const std::string name(scope);
  if (const unsigned index = if_nametoindex(name.c_str()); index != 0) return index;
  const int error = errno;
  if (error == ENODEV || error == ENXIO || name.empty() || name.size() >= IF_NAMESIZE) {
    return platform::Fail("'" + text + "': there is no network interface '" + name + "'");
  }
  return platform::Fail(
      "'" + text + "': cannot look up network interface '" + name + "': " + std::strerror(error),
      error);
}

}  // namespace

platform::Result<void> TakeBind(const std::string& value, ListenAddress& address) {
  // A socket listens on one address; the default already takes every address.
  if (address.bind_given) {
    return platform::Fail(
        "--bind given twice: the monitor listens on one address (by default on every "
        "address)");
  }
  const std::size_t percent = value.find('%');
  const std::string text = value.substr(0, percent);
  sockaddr_in ipv4{};
  sockaddr_in6 ipv6{};
  if (percent == std::string::npos && inet_pton(AF_INET, text.c_str(), &ipv4.sin_addr) == 1) {
    ipv4.sin_family = AF_INET;
    std::memcpy(&address.bind_address, &ipv4, sizeof ipv4);
  } else if (inet_pton(AF_INET6, text.c_str(), &ipv6.sin6_addr) == 1) {
    ipv6.sin6_family = AF_INET6;
    if (percent != std::string::npos) {
      const auto scope = ReadScope(value, std::string_view(value).substr(percent + 1));
      if (!scope) return scope.error();
      ipv6.sin6_scope_id = *scope;
    } else if (IN6_IS_ADDR_LINKLOCAL(&ipv6.sin6_addr)) {
      return platform::Fail("'" + value +
                            "' is a link-local address: add the interface it is on, as in " +
                            value + "%eth0");
    }
    std::memcpy(&address.bind_address, &ipv6, sizeof ipv6);
  } else {
    return platform::Fail("'" + value + "' is not an IPv4 or IPv6 address");
  }
  address.bind_text = value;
  address.bind_given = true;
  return platform::Ok();
}

platform::Result<void> TakePort(const std::string& value, ListenAddress& address,
                                platform::SocketApi& api) {
  const auto port = ReadPortArgument(value, api, "udp");
  if (const auto* why = std::get_if<std::string>(&port)) return platform::Fail(*why);
  address.ports.push_back(std::get<std::uint16_t>(port));
  return platform::Ok();
}

void DeclareListenAddress(OptionDriver& driver, ListenAddress& address, platform::SocketApi& api) {
  driver.Valued("bind", 0,
                [&address](const std::string& value) { return TakeBind(value, address); });
  driver.Valued("port", 0, [&address, &api](const std::string& value) {
    return TakePort(value, address, api);
  });
}

void SettlePorts(ListenAddress& address, const std::vector<std::uint16_t>& defaults) {
  std::vector<std::uint16_t>& ports = address.ports;
  if (ports.empty()) ports = defaults;
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

}  // namespace cli
