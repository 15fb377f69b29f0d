#include "cli/relay/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/common/listen_address.h"
#include "cli/common/number.h"
#include "cli/common/option_driver.h"
#include "cli/common/port_argument.h"
#include "cli/machines/password_file.h"
#include "cli/relay/reload.h"
#include "network/interfaces.h"

namespace cli {

using network::InterfaceNameFault;

namespace {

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

// Adds the interfaces of a comma-separated list of `option` to `names`, each once.
platform::Result<void> TakeInterfaces(std::string_view option, const std::string& value,
                                      std::vector<std::string>& names) {
  for (const std::string& name : SplitCommas(value)) {
    if (const auto fault = InterfaceNameFault(name)) {
      return platform::Fail("--" + std::string(option) + ": " + *fault);
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return platform::Ok();
}

platform::Result<void> TakeRateSource(const std::string& value, RelayOptions& options) {
  const auto per_source = ParseNumber<unsigned>(value);
  if (!per_source || *per_source == 0) {
    return platform::Fail("'" + value +
                          "' is not a rate: relays a minute from one sender, from 1 up");
  }
  options.rate_source = *per_source;
  return platform::Ok();
}

platform::Result<void> TakeAllowFrom(const std::string& value, RelayOptions& options) {
  for (const std::string& text : SplitCommas(value)) {
    const auto network = ParseNetwork(text);
    if (!network) {
      return platform::Fail("'" + text + "' is not a network (ADDRESS/BITS, or one ADDRESS)");
    }
    options.allow_from.push_back(*network);
  }
  return platform::Ok();
}

platform::Result<void> TakeRate(const std::string& value, RelayOptions& options) {
  const std::vector<std::string> parts = SplitCommas(value);
  const auto per_mac = ParseNumber<unsigned>(parts.front());
  const auto total = parts.size() == 2 ? ParseNumber<unsigned>(parts[1]) : per_mac;
  if (parts.size() > 2 || !per_mac || !total || *per_mac == 0 || *total == 0) {
    return platform::Fail("'" + value +
                          "' is not a rate: N or N,TOTAL, relays a minute of one MAC and in "
                          "all, each from 1 up");
  }
  options.rate_per_mac = *per_mac;
  if (parts.size() == 2) options.rate_total = *total;
  return platform::Ok();
}

platform::Result<void> TakeTimeout(const std::string& value, RelayOptions& options) {
  const auto seconds = ParseTimeoutSeconds(value);
  if (!seconds) return seconds.error();
  options.timeout_seconds = *seconds;
  return platform::Ok();
}

std::string Twice(std::string_view name) { return "--" + std::string(name) + " given twice"; }

platform::Result<void> TakeEthernet(const std::string& value, RelayOptions& options) {
  if (options.ethernet_in) {
    return platform::Fail(Twice("ethernet") + ": the relay takes frames on one interface");
  }
  if (const auto fault = InterfaceNameFault(value)) return platform::Fail("--ethernet: " + *fault);
  options.ethernet_in = value;
  return platform::Ok();
}

platform::Result<void> TakeCopies(const std::string& value, RelayOptions& options) {
  const auto copies = ParseNumber<unsigned>(value);
  if (!copies || *copies == 0 || *copies > kMaxCopies) {
    return platform::Fail("'" + value + "' is not a number of copies from 1 to " +
                          std::to_string(kMaxCopies));
  }
  options.copies = *copies;
  return platform::Ok();
}

platform::Result<void> TakeSecret(const std::string& value, RelayOptions& options) {
  const auto secret = ParsePassword(value);
  // The value is a secret: never quoted back.
  if (!secret) {
    return platform::Fail(
        "--secret is not a SecureOn password: six bytes written as a MAC, or four as an IPv4 "
        "address");
  }
  options.secret = *secret;
  return platform::Ok();
}

// The steps that read --bind and --port into the listening address, kept until every
// option has been read: help and version come before them, and so do the refusals of
// options that are not taken.
using ListenSteps = std::vector<std::function<platform::Result<void>()>>;

// Declares the options of magicpacket-relay, read into `options` (--bind and --port into
// `listen_steps`).
void Declare(OptionDriver& driver, RelayOptions& options, ListenSteps& listen_steps,
             platform::SocketApi& api) {
  const auto with = [&options](platform::Result<void> (*take)(const std::string&, RelayOptions&)) {
    return [&options, take](const std::string& value) { return take(value, options); };
  };
  const auto later = [&listen_steps](std::function<platform::Result<void>()> step) {
    listen_steps.push_back(std::move(step));
    return platform::Ok();
  };
  ListenAddress& address = options.listen;
  driver.Valued("bind", 0, [&address, later](const std::string& value) {
    return later([&address, value] { return TakeBind(value, address); });
  });
  driver.Valued("port", 0, [&address, &api, later](const std::string& value) {
    return later([&address, &api, value] { return TakePort(value, address, api); });
  });
  driver.Valued("ethernet", 0, with(TakeEthernet));
  driver.Valued("to", 0, [&options](const std::string& value) {
    return TakeInterfaces("to", value, options.to);
  });
  driver.Valued("to-port", 0, [&options, &api](const std::string& value) -> platform::Result<void> {
    const auto port = ReadPortArgument(value, api, "udp");
    if (const auto* why = std::get_if<std::string>(&port)) return platform::Fail(*why);
    options.to_port = std::get<std::uint16_t>(port);
    options.to_port_given = true;
    return platform::Ok();
  });
  driver.Flag("to-ethernet", 0, options.to_ethernet);
  driver.Valued("copies", 0, with(TakeCopies));
  driver.Valued("allow", 0, [&options](const std::string& value) -> platform::Result<void> {
    if (options.allow_file)
      return platform::Fail(Twice("allow") + ": list every machine in one file");
    options.allow_file = value;
    return platform::Ok();
  });
  driver.Flag("allow-any", 0, options.allow_any);
  driver.Valued("allow-from", 0, with(TakeAllowFrom));
  driver.Valued("from", 0, [&options](const std::string& value) {
    return TakeInterfaces("from", value, options.from);
  });
  driver.Flag("no-reverse-path", 0, [&options](const std::string&) {
    options.reverse_path = false;
    return platform::Ok();
  });
  driver.Valued("rate-source", 0, with(TakeRateSource));
  driver.Valued("secret", 0, with(TakeSecret));
  driver.Valued("secret-file", 0, [&options](const std::string& value) {
    options.secret_file = value;
    return platform::Ok();
  });
  driver.Valued("rate", 0, with(TakeRate));
  driver.Flag("json", 0, options.json);
  driver.Valued("timeout", 0, with(TakeTimeout));
  driver.Flag("help", 'h', options.flags.help);
  driver.Flag("version", 'V', options.flags.version);
  driver.Operands([](const std::string& operand) {
    return platform::Fail("unexpected argument '" + operand + "'");
  });
}

// The refusals of options that do not go together, or of a relay that would not be safe
// to start.
platform::Result<void> CheckTogether(const RelayOptions& options) {
  if (options.to.empty()) {
    return platform::Fail(
        "--to=IFACE is required: the interfaces whose networks the packets are relayed to");
  }
  if (options.allow_file && options.allow_any) {
    return platform::Fail("--allow and --allow-any cannot go together");
  }
  if (!options.allow_file && !options.allow_any) {
    return platform::Fail(
        "--allow=FILE or --allow-any is required: the relay wakes only the machines it is "
        "told to");
  }
  if (options.secret.size > 0 && options.secret_file) {
    return platform::Fail("--secret and --secret-file cannot go together");
  }
  if (options.to_ethernet && options.to_port_given) {
    return platform::Fail("--to-port cannot go with --to-ethernet: raw frames have no port");
  }
  if (options.ethernet_in &&
      std::find(options.to.begin(), options.to.end(), *options.ethernet_in) != options.to.end()) {
    return platform::Fail("--ethernet=" + *options.ethernet_in +
                          " is also a --to interface: the relay would take back what it sends");
  }
  if (const auto both = std::find_first_of(options.from.begin(), options.from.end(),
                                           options.to.begin(), options.to.end());
      both != options.from.end()) {
    return platform::Fail("--from=" + *both +
                          " is also a --to interface: the relay would take back what it sends");
  }
  if (options.ethernet_in && !options.from.empty() &&
      std::find(options.from.begin(), options.from.end(), *options.ethernet_in) ==
          options.from.end()) {
    return platform::Fail("--ethernet=" + *options.ethernet_in +
                          " is not a --from interface: no frame it takes would be relayed");
  }
  return platform::Ok();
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

platform::Result<RelayOptions> ParseRelayOptions(const std::vector<std::string>& args,
                                                 platform::SocketApi& api,
                                                 const char* credentials) {
  RelayOptions options;
  ListenSteps listen_steps;
  OptionDriver driver("magicpacket-relay");
  Declare(driver, options, listen_steps, api);
  if (auto read = driver.Read(args); !read) return read.error();
  if (options.flags.help || options.flags.version) return options;
  for (const auto& step : listen_steps) {
    if (auto taken = step(); !taken) return taken.error();
  }
  // The relay's own default port is the discard port that senders use.
  SettlePorts(options.listen, {9});
  if (auto taken = TakeCredentials(credentials, options); !taken) return taken.error();
  if (auto fits = CheckTogether(options); !fits) return fits.error();
  return options;
}

}  // namespace cli
