#include "cli/relay/options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/common/number.h"
#include "cli/common/port_argument.h"
#include "cli/relay/reload.h"
#include "cli/send/password_file.h"
#include "network/interfaces.h"

namespace cli {

using network::InterfaceNameFault;

namespace {

// Leading '-': an operand comes back in its place (code 1), so that it is refused where it
// stands; ':' : a missing value is reported as ':' rather than '?'.
constexpr const char* kShortOptions = "-:hV";
constexpr int kOperand = 1;

enum OptionId : int {
  kBind = 256,
  kPort,
  kEthernet,
  kTo,
  kToPort,
  kToEthernet,
  kCopies,
  kAllow,
  kAllowAny,
  kAllowFrom,
  kFrom,
  kNoReversePath,
  kRateSource,
  kSecret,
  kSecretFile,
  kRate,
  kJson,
  kTimeout,
};

constexpr option kLongOptions[] = {
    {"bind", required_argument, nullptr, kBind},
    {"port", required_argument, nullptr, kPort},
    {"ethernet", required_argument, nullptr, kEthernet},
    {"to", required_argument, nullptr, kTo},
    {"to-port", required_argument, nullptr, kToPort},
    {"to-ethernet", no_argument, nullptr, kToEthernet},
    {"copies", required_argument, nullptr, kCopies},
    {"allow", required_argument, nullptr, kAllow},
    {"allow-any", no_argument, nullptr, kAllowAny},
    {"allow-from", required_argument, nullptr, kAllowFrom},
    {"from", required_argument, nullptr, kFrom},
    {"no-reverse-path", no_argument, nullptr, kNoReversePath},
    {"rate-source", required_argument, nullptr, kRateSource},
    {"secret", required_argument, nullptr, kSecret},
    {"secret-file", required_argument, nullptr, kSecretFile},
    {"rate", required_argument, nullptr, kRate},
    {"json", no_argument, nullptr, kJson},
    {"timeout", required_argument, nullptr, kTimeout},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The parts of a comma-separated list, each checked for emptiness by the caller.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string ApplyTo(const std::string& value, RelayOptions& options) {
  for (const std::string& name : SplitCommas(value)) {
    if (const auto fault = InterfaceNameFault(name)) return "--to: " + *fault;
    if (std::find(options.to.begin(), options.to.end(), name) == options.to.end()) {
      options.to.push_back(name);
    }
  }
  return {};
}

std::string ApplyFrom(const std::string& value, RelayOptions& options) {
  for (const std::string& name : SplitCommas(value)) {
    if (const auto fault = InterfaceNameFault(name)) return "--from: " + *fault;
    if (std::find(options.from.begin(), options.from.end(), name) == options.from.end()) {
      options.from.push_back(name);
    }
  }
  return {};
}

std::string ApplyRateSource(const std::string& value, RelayOptions& options) {
  const auto per_source = ParseNumber<unsigned>(value);
  if (!per_source || *per_source == 0) {
    return "'" + value + "' is not a rate: relays a minute from one sender, from 1 up";
  }
  options.rate_source = *per_source;
  return {};
}

std::string ApplyAllowFrom(const std::string& value, RelayOptions& options) {
  for (const std::string& text : SplitCommas(value)) {
    const auto network = ParseNetwork(text);
    if (!network) return "'" + text + "' is not a network (ADDRESS/BITS, or one ADDRESS)";
    options.allow_from.push_back(*network);
  }
  return {};
}

std::string ApplyRate(const std::string& value, RelayOptions& options) {
  const std::vector<std::string> parts = SplitCommas(value);
  const auto per_mac = ParseNumber<unsigned>(parts.front());
  const auto total = parts.size() == 2 ? ParseNumber<unsigned>(parts[1]) : per_mac;
  if (parts.size() > 2 || !per_mac || !total || *per_mac == 0 || *total == 0) {
    return "'" + value +
           "' is not a rate: N or N,TOTAL, relays a minute of one MAC and in all, "
           "each from 1 up";
  }
  options.rate_per_mac = *per_mac;
  if (parts.size() == 2) options.rate_total = *total;
  return {};
}

std::string ApplyTimeout(const std::string& value, RelayOptions& options) {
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

std::string Twice(std::string_view name) { return "--" + std::string(name) + " given twice"; }

// Applies one option's value; returns the error text, empty when fine. --bind and --port
// are gathered into `listen_args` for the monitor's reading.
std::string ApplyOption(int id, const std::string& value, RelayOptions& options,
                        std::vector<std::string>& listen_args, platform::SocketApi& api) {
  switch (id) {
    case kBind:
      listen_args.push_back("--bind=" + value);
      return {};
    case kPort:
      listen_args.push_back("--port=" + value);
      return {};
    case kEthernet:
      if (options.ethernet_in)
        return Twice("ethernet") + ": the relay takes frames on one interface";
      if (const auto fault = InterfaceNameFault(value)) return "--ethernet: " + *fault;
      options.ethernet_in = value;
      return {};
    case kTo:
      return ApplyTo(value, options);
    case kToPort: {
      const auto port = ReadPortArgument(value, api, "udp");
      if (const auto* why = std::get_if<std::string>(&port)) return *why;
      options.to_port = std::get<std::uint16_t>(port);
      options.to_port_given = true;
      return {};
    }
    case kCopies: {
      const auto copies = ParseNumber<unsigned>(value);
      if (!copies || *copies == 0 || *copies > kMaxCopies) {
        return "'" + value + "' is not a number of copies from 1 to " + std::to_string(kMaxCopies);
      }
      options.copies = *copies;
      return {};
    }
    case kAllow:
      if (options.allow_file) return Twice("allow") + ": list every machine in one file";
      options.allow_file = value;
      return {};
    case kAllowFrom:
      return ApplyAllowFrom(value, options);
    case kFrom:
      return ApplyFrom(value, options);
    case kRateSource:
      return ApplyRateSource(value, options);
    case kSecret: {
      const auto secret = ParsePassword(value);
      // The value is a secret: never quoted back.
      if (!secret) {
        return "--secret is not a SecureOn password: six bytes written as a MAC, or four as an "
               "IPv4 address";
      }
      options.secret = *secret;
      return {};
    }
    case kSecretFile:
      options.secret_file = value;
      return {};
    case kRate:
      return ApplyRate(value, options);
    case kTimeout:
      return ApplyTimeout(value, options);
    default:
      return {};
  }
}

// The refusals of options that do not go together, or of a relay that would not be safe
// to start; empty when the options fit.
std::string CheckTogether(const RelayOptions& options) {
  if (options.to.empty()) {
    return "--to=IFACE is required: the interfaces whose networks the packets are relayed to";
  }
  if (options.allow_file && options.allow_any) {
    return "--allow and --allow-any cannot go together";
  }
  if (!options.allow_file && !options.allow_any) {
    return "--allow=FILE or --allow-any is required: the relay wakes only the machines it is "
           "told to";
  }
  if (options.secret.size > 0 && options.secret_file) {
    return "--secret and --secret-file cannot go together";
  }
  if (options.to_ethernet && options.to_port_given) {
    return "--to-port cannot go with --to-ethernet: raw frames have no port";
  }
  if (options.ethernet_in &&
      std::find(options.to.begin(), options.to.end(), *options.ethernet_in) != options.to.end()) {
    return "--ethernet=" + *options.ethernet_in +
           " is also a --to interface: the relay would take back what it sends";
  }
  if (const auto both = std::find_first_of(options.from.begin(), options.from.end(),
                                           options.to.begin(), options.to.end());
      both != options.from.end()) {
    return "--from=" + *both + " is also a --to interface: the relay would take back what it sends";
  }
  if (options.ethernet_in && !options.from.empty() &&
      std::find(options.from.begin(), options.from.end(), *options.ethernet_in) ==
          options.from.end()) {
    return "--ethernet=" + *options.ethernet_in +
           " is not a --from interface: no frame it takes would be relayed";
  }
  return {};
}

// Takes one element that getopt_long returned as `id`; the refusal, empty when fine.
std::string TakeElement(int id, std::string_view element, RelayOptions& options,
                        std::vector<std::string>& listen_args, platform::SocketApi& api) {
  if (id == kOperand) return "unexpected argument '" + std::string(optarg) + "'";
  if (id == '?' || id == ':') {
    if (!element.starts_with("--")) return ShortOptionRefusal(id, optopt);
    if (id == ':')
      return "option '--" + OptionName(kLongOptions, optopt) + "' requires an argument";
    return LongOptionRefusal(kLongOptions, element);
  }
  switch (id) {
    case 'h':
      options.flags.help = true;
      return {};
    case 'V':
      options.flags.version = true;
      return {};
    case kJson:
      options.json = true;
      return {};
    case kToEthernet:
      options.to_ethernet = true;
      return {};
    case kAllowAny:
      options.allow_any = true;
      return {};
    case kNoReversePath:
      options.reverse_path = false;
      return {};
    default:
      return ApplyOption(id, optarg, options, listen_args, api);
  }
}

}  // namespace

SourceAddress ReadSourceAddress(const sockaddr_storage& from, bool over_ipv4) {
  SourceAddress source;
  if (from.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &from, sizeof ipv4);
    source.ipv4 = ipv4.sin_addr.s_addr;
    return source;
  }
  sockaddr_in6 ipv6{};
  std::memcpy(&ipv6, &from, sizeof ipv6);
  if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr) && over_ipv4) {
    std::memcpy(&source.ipv4, &ipv6.sin6_addr.s6_addr[12], sizeof source.ipv4);
    return source;
  }
  source.ipv6 = true;
  source.mapped = IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr);
  source.address6 = ipv6.sin6_addr;
  return source;
}

bool Network::Contains(const SourceAddress& source) const {
  if (source.ipv6 != ipv6) return false;
  if (!ipv6) return Contains(source.ipv4);
  for (int bit = 0; bit < bits6; ++bit) {
    const int one = 0x80 >> (bit % 8);
    if ((source.address6.s6_addr[bit / 8] & one) != (address6.s6_addr[bit / 8] & one)) {
      return false;
    }
  }
  return true;
}

std::optional<Network> ParseNetwork(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string address_text = text.substr(0, slash);
  in6_addr address6{};
  if (inet_pton(AF_INET6, address_text.c_str(), &address6) == 1) {
    int bits = 128;
    if (slash != std::string::npos) {
      const auto parsed = ParseNumber<int>(std::string_view(text).substr(slash + 1));
      if (!parsed || *parsed < 0 || *parsed > 128 || slash + 1 == text.size()) return std::nullopt;
      bits = *parsed;
    }
    Network network;
    network.ipv6 = true;
    network.bits6 = bits;
    for (int bit = 0; bit < bits; ++bit) {
      const int mask = 0x80 >> (bit % 8);
      network.address6.s6_addr[bit / 8] = static_cast<std::uint8_t>(
          network.address6.s6_addr[bit / 8] | (address6.s6_addr[bit / 8] & mask));
    }
    return network;
  }
  in_addr address{};
  if (inet_pton(AF_INET, address_text.c_str(), &address) != 1) return std::nullopt;
  int bits = 32;
  if (slash != std::string::npos) {
    const auto parsed = ParseNumber<int>(std::string_view(text).substr(slash + 1));
    if (!parsed || *parsed < 0 || *parsed > 32 || slash + 1 == text.size()) return std::nullopt;
    bits = *parsed;
  }
  const std::uint32_t host_mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  Network network;
  network.mask = htonl(host_mask);
  network.address = address.s_addr & network.mask;
  return network;
}

RelayOptions ParseRelayOptions(const std::vector<std::string>& args, platform::SocketApi& api,
                               const char* credentials) {
  RelayOptions options;
  std::vector<std::string> listen_args;
  std::vector<std::string> copies = {"magicpacket-relay"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // 0 starts getopt afresh, so that the parse may run more than once in a process.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    const int id = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (id == -1) break;
    const std::string error =
        TakeElement(id, argv[static_cast<std::size_t>(at)], options, listen_args, api);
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
  if (options.flags.help || options.flags.version) return options;
  // The relay's own default port is the discard port that senders use.
  if (std::none_of(listen_args.begin(), listen_args.end(),
                   [](const std::string& a) { return a.starts_with("--port="); })) {
    listen_args.emplace_back("--port=9");
  }
  options.listen = ParseListenOptions(listen_args, api);
  if (options.listen.usage_error) {
    options.usage_error = options.listen.usage_error;
    return options;
  }
  if (std::string why = TakeCredentials(credentials, options); !why.empty()) {
    options.usage_error = std::move(why);
    return options;
  }
  if (const std::string why = CheckTogether(options); !why.empty()) options.usage_error = why;
  return options;
}

}  // namespace cli
