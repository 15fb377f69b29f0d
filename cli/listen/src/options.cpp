#include "cli/listen/options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <variant>

#include "cli/common/number.h"
#include "cli/common/port_argument.h"

namespace cli {
namespace {

// Leading '-': an operand comes back in its place (code 1), so that it is refused where it
// stands; ':' : a missing value is reported as ':' rather than '?'.
constexpr const char* kShortOptions = "-:hV46";
constexpr int kOperand = 1;

// Codes of the long options without a short form.
enum OptionId : int {
  kBind = 256,
  kPort,
  kCount,
  kTimeout,
  kBuffer,
  kEthernet,
  kJson,
  kCheck,
};

constexpr option kLongOptions[] = {
    {"bind", required_argument, nullptr, kBind},
    {"port", required_argument, nullptr, kPort},
    {"count", required_argument, nullptr, kCount},
    {"timeout", required_argument, nullptr, kTimeout},
    {"buffer", required_argument, nullptr, kBuffer},
    {"ethernet", required_argument, nullptr, kEthernet},
    {"json", no_argument, nullptr, kJson},
    {"check", optional_argument, nullptr, kCheck},
    {"ipv4", no_argument, nullptr, '4'},
    {"ipv6", no_argument, nullptr, '6'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

std::string ApplyTimeout(const std::string& value, ListenOptions& options) {
  const auto seconds = ParseNumber<double>(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
    return "'" + value + "' is not a number of seconds above 0";
  }
  if (*seconds > kMaxTimeoutSeconds) {
    return "'" + value + "' is more than the longest timeout, 1000000000 seconds";
  }
  options.timeout_seconds = *seconds;
  return {};
}

// The interface index of the scope of `text` (after its '%'): a number, or the name of an
// interface, which must exist; 0 and the reason when there is none.
std::uint32_t ReadScope(const std::string& text, std::string_view scope, std::string& why) {
  if (const auto number = ParseNumber<std::uint32_t>(scope); number && *number > 0) {
    return *number;
  }
  const std::string name(scope);
  if (const unsigned index = if_nametoindex(name.c_str()); index != 0) return index;
  why = errno == ENODEV || errno == ENXIO || name.empty() || name.size() >= IF_NAMESIZE
            ? "'" + text + "': there is no network interface '" + name + "'"
            : "'" + text + "': cannot look up network interface '" + name +
                  "': " + std::strerror(errno);
  return 0;
}

// Reads --bind: an IPv4 address, or an IPv6 address with "%IFACE" (or "%INDEX") where it is
// link-local.
std::string ApplyBind(const std::string& value, ListenOptions& options) {
  // A socket listens on one address; the default already takes every address.
  if (options.bind_given) {
    return "--bind given twice: the monitor listens on one address (by default on every "
           "address)";
  }
  const std::size_t percent = value.find('%');
  const std::string address = value.substr(0, percent);
  sockaddr_in ipv4{};
  sockaddr_in6 ipv6{};
  if (percent == std::string::npos && inet_pton(AF_INET, address.c_str(), &ipv4.sin_addr) == 1) {
    ipv4.sin_family = AF_INET;
    std::memcpy(&options.bind_address, &ipv4, sizeof ipv4);
  } else if (inet_pton(AF_INET6, address.c_str(), &ipv6.sin6_addr) == 1) {
    ipv6.sin6_family = AF_INET6;
    if (percent != std::string::npos) {
      std::string why;
      ipv6.sin6_scope_id = ReadScope(value, std::string_view(value).substr(percent + 1), why);
      if (!why.empty()) return why;
    } else if (IN6_IS_ADDR_LINKLOCAL(&ipv6.sin6_addr)) {
      return "'" + value + "' is a link-local address: add the interface it is on, as in " + value +
             "%eth0";
    }
    std::memcpy(&options.bind_address, &ipv6, sizeof ipv6);
  } else {
    return "'" + value + "' is not an IPv4 or IPv6 address";
  }
  options.bind_text = value;
  options.bind_given = true;
  return {};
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

// Reads --check; `value` is null where no interface was named.
std::string ApplyCheck(const char* value, ListenOptions& options) {
  if (options.check) {
    return "--check given twice: name one interface, or none for every interface backed by a "
           "device";
  }
  options.check = true;
  if (value == nullptr) return {};
  const std::string name = value;
  if (name.empty() || name.size() >= IF_NAMESIZE) {
    return "'" + name + "' is not a network interface name";
  }
  options.check_interface = name;
  return {};
}

// Applies one option's value; returns the error text, empty when fine.
std::string ApplyOption(int id, const std::string& value, ListenOptions& options,
                        platform::SocketApi& api) {
  switch (id) {
    case kBind:
      return ApplyBind(value, options);
    case kPort: {
      const auto port = ReadPortArgument(value, api, "udp");
      if (const auto* why = std::get_if<std::string>(&port)) return *why;
      options.ports.push_back(std::get<std::uint16_t>(port));
      return {};
    }
    case kCount: {
      const auto count = ParseNumber<unsigned long>(value);
      if (!count || *count == 0) return "'" + value + "' is not a count from 1 up";
      options.count = *count;
      return {};
    }
    case kTimeout:
      return ApplyTimeout(value, options);
    case kBuffer: {
      const auto bytes = ParseNumber<int>(value);
      if (!bytes || *bytes < 1 || *bytes > kMaxReceiveBuffer) {
        return "'" + value + "' is not a number of bytes from 1 to 1073741824";
      }
      options.receive_buffer = *bytes;
      options.receive_buffer_given = true;
      return {};
    }
    case kEthernet:
      if (options.ethernet_interface) {
        return "--ethernet given twice: the monitor takes frames on one interface; start one "
               "monitor for each";
      }
      if (value.empty() || value.size() >= IF_NAMESIZE) {
        return "'" + value + "' is not a network interface name";
      }
      options.ethernet_interface = value;
      return {};
    default:
      return {};
  }
}

// What follows from every option together: the families, and the ports in order.
void FinishOptions(bool ipv4, bool ipv6, ListenOptions& options) {
  if (std::string error = ApplyFamily(ipv4, ipv6, options); !error.empty()) {
    options.usage_error = error;
    return;
  }
  if (options.ports.empty()) options.ports = {7, 9};
  std::sort(options.ports.begin(), options.ports.end());
  options.ports.erase(std::unique(options.ports.begin(), options.ports.end()), options.ports.end());
}

}  // namespace

ListenOptions ParseListenOptions(const std::vector<std::string>& args, platform::SocketApi& api) {
  ListenOptions options;
  std::vector<std::string> copies = {"magicpacket-listen"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // 0 starts getopt afresh, so that the parse may run more than once in a process.
  optind = 0;
  opterr = 0;
  bool ipv4 = false;
  bool ipv6 = false;
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    const int id = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (id == -1) break;
    const std::string_view element = argv[static_cast<std::size_t>(at)];
    std::string error;
    if (id == kOperand) {
      error = "unexpected argument '" + std::string(optarg) + "'";
    } else if (id == '?' || id == ':') {
      if (!element.starts_with("--")) {
        error = ShortOptionRefusal(id, optopt);
      } else if (id == ':') {
        error = "option '--" + OptionName(kLongOptions, optopt) + "' requires an argument";
      } else {
        error = LongOptionRefusal(kLongOptions, element);
      }
    } else if (id == 'h') {
      options.flags.help = true;
    } else if (id == 'V') {
      options.flags.version = true;
    } else if (id == kJson) {
      options.json = true;
    } else if (id == '4') {
      ipv4 = true;
      options.listening_asked = true;
    } else if (id == '6') {
      ipv6 = true;
      options.listening_asked = true;
    } else if (id == kCheck) {
      error = ApplyCheck(optarg, options);
    } else {
      error = ApplyOption(id, optarg, options, api);
      options.listening_asked = true;
    }
    if (!error.empty()) {
      options.usage_error = error;
      return options;
    }
  }
  if (optind < argc) {
    options.usage_error =
        std::string("unexpected argument '") + argv[static_cast<std::size_t>(optind)] + "'";
    return options;
  }
  FinishOptions(ipv4, ipv6, options);
  return options;
}

}  // namespace cli
