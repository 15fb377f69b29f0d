#include "cli/listen_options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace cli {
namespace {

enum OptionId : int {
  kBind = 1000,
  kPort,
  kCount,
  kTimeout,
  kBuffer,
  kEthernet,
  kJson,
  kHelp,
  kVersion,
};

constexpr option kLongOptions[] = {
    {"bind", required_argument, nullptr, kBind},
    {"port", required_argument, nullptr, kPort},
    {"count", required_argument, nullptr, kCount},
    {"timeout", required_argument, nullptr, kTimeout},
    {"buffer", required_argument, nullptr, kBuffer},
    {"ethernet", required_argument, nullptr, kEthernet},
    {"json", no_argument, nullptr, kJson},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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

// Applies one option's value; returns the error text, empty when fine.
std::string ApplyOption(int id, const std::string& value, ListenOptions& options) {
  switch (id) {
    case kBind:
      if (inet_pton(AF_INET, value.c_str(), &options.bind_address) != 1) {
        return "'" + value + "' is not an IPv4 address";
      }
      options.bind_text = value;
      return {};
    case kPort: {
      const auto port = ParseNumber<unsigned>(value);
      if (!port || *port < 1 || *port > 65535)
        return "'" + value + "' is not a port from 1 to 65535";
      options.ports.push_back(static_cast<std::uint16_t>(*port));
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
      if (value.empty() || value.size() >= IF_NAMESIZE) {
        return "'" + value + "' is not a network interface name";
      }
      options.ethernet_interface = value;
      return {};
    default:
      return {};
  }
}

// The message for what getopt_long refused; `arg` is the argument it stopped at.
std::string RefusalText(int result, const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  if (result == ':') return "option " + name + " needs a value";
  if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
    for (const option& o : kLongOptions) {
      if (o.name != nullptr && o.has_arg == no_argument && name == std::string("--") + o.name) {
        return "option " + name + " takes no value";
      }
    }
  }
  return "unknown option " + arg;
}

}  // namespace

ListenOptions ParseListenOptions(const std::vector<std::string>& args) {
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
  for (;;) {
    const int id = getopt_long(argc, argv.data(), ":", kLongOptions, nullptr);
    if (id == -1) break;
    std::string error;
    if (id == '?' && optopt > 0 && optopt < 256) {
      error = std::string("unknown option -") + static_cast<char>(optopt);
    } else if (id == '?' || id == ':') {
      error = RefusalText(id, argv[static_cast<std::size_t>(optind - 1)]);
    } else if (id == kHelp) {
      options.flags.help = true;
    } else if (id == kVersion) {
      options.flags.version = true;
    } else if (id == kJson) {
      options.json = true;
    } else {
      error = ApplyOption(id, optarg, options);
    }
    if (!error.empty()) {
      options.usage_error = error;
      return options;
    }
  }
  if (optind < argc) {
    options.usage_error =
        std::string("unexpected argument ") + argv[static_cast<std::size_t>(optind)];
    return options;
  }
  if (options.ports.empty()) options.ports = {7, 9};
  std::sort(options.ports.begin(), options.ports.end());
  options.ports.erase(std::unique(options.ports.begin(), options.ports.end()), options.ports.end());
  return options;
}

}  // namespace cli
