#include "cli/send/options.h"

#include <getopt.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli/common/program.h"
#include "cli/send/host_port.h"
#include "cli/send/status.h"

namespace cli {
namespace {

// Leading '-': operands come back in order (code 1), so that argument positions stay as
// given; ':' : a missing value is reported as ':' rather than '?'.
constexpr const char* kShortOptions = "-:hVi:p:I:46f:n";

// Codes of the long options without a short form.
enum : int {
  kRepeat = 256,
  kInterval,
  kAllInterfaces,
  kPassword,
  kPasswordFile,
  kEthernet,
  kWait,
  kWaitPort,
  kWaitHost,
  kList,
  kJson,
  kLearn,
  kStatus,
  kTimeout,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"host", required_argument, nullptr, 'i'},
    {"port", required_argument, nullptr, 'p'},
    {"repeat", required_argument, nullptr, kRepeat},
    {"interval", required_argument, nullptr, kInterval},
    {"interface", required_argument, nullptr, 'I'},
    {"all-interfaces", no_argument, nullptr, kAllInterfaces},
    {"password", required_argument, nullptr, kPassword},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"ethernet", required_argument, nullptr, kEthernet},
    {"wait", required_argument, nullptr, kWait},
    {"wait-port", required_argument, nullptr, kWaitPort},
    {"wait-host", required_argument, nullptr, kWaitHost},
    {"ipv4", no_argument, nullptr, '4'},
    {"ipv6", no_argument, nullptr, '6'},
    {"file", required_argument, nullptr, 'f'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"list", no_argument, nullptr, kList},
    {"json", no_argument, nullptr, kJson},
    {"learn", no_argument, nullptr, kLearn},
    {"status", no_argument, nullptr, kStatus},
    {"timeout", required_argument, nullptr, kTimeout},
    {nullptr, 0, nullptr, 0},
};

constexpr int kOperand = 1;

// Takes one option that getopt_long returned as `code` from the argument `element`; the
// usage error when it is refused.
std::optional<UsageError> TakeOption(int code, std::string_view element, SendOptions& options) {
  switch (code) {
    case kOperand:
      options.macs.emplace_back(optarg);
      return std::nullopt;
    case 'h':
      options.help = true;
      return std::nullopt;
    case 'V':
      options.version = true;
      return std::nullopt;
    case 'i':
      options.host = optarg;
      options.host_given = true;
      return std::nullopt;
    case 'p':
      options.port = optarg;
      options.port_given = true;
      return std::nullopt;
    case 'f':
      if (*optarg == '\0') return UsageError{"--file needs a file name, or - for standard input"};
      options.files.emplace_back(optarg);
      return std::nullopt;
    case 'n':
      options.dry_run = true;
      return std::nullopt;
    case kList:
      options.list = true;
      return std::nullopt;
    case kJson:
      options.json = true;
      return std::nullopt;
    case kLearn:
      options.learn = true;
      return std::nullopt;
    case kStatus:
      options.status = true;
      return std::nullopt;
    case kTimeout:
      return TakeStatusTimeout(optarg, options);
    case kAllInterfaces:
      options.delivery.all_interfaces = true;
      return std::nullopt;
    case '4':
    case '6': {
      const AddressFamily family = code == '4' ? AddressFamily::kIpv4 : AddressFamily::kIpv6;
      if (options.family != AddressFamily::kAny && options.family != family) {
        return UsageError{"-4 and -6 cannot go together"};
      }
      options.family = family;
      return std::nullopt;
    }
    case 'I':
    case kRepeat:
    case kInterval:
    case kPassword:
    case kPasswordFile:
    case kEthernet:
    case kWait:
    case kWaitPort:
    case kWaitHost:
      if (auto bad =
              ApplyDeliveryOption(OptionName(kLongOptions, code), optarg, options.delivery)) {
        return UsageError{*bad};
      }
      options.delivery_given.push_back(OptionName(kLongOptions, code));
      return std::nullopt;
    default:
      break;
  }
  if (!element.starts_with("--")) return UsageError{ShortOptionRefusal(code, optopt)};
  if (code == ':') {
    return UsageError{"option '--" + OptionName(kLongOptions, optopt) + "' requires an argument"};
  }
  return UsageError{LongOptionRefusal(kLongOptions, element)};
}

// Splits a port off --host ("[fe80::1%eth0]:9", "nas:9"), and checks what -4 and -6
// need; -6 without --host sends to ff02::1.
std::optional<UsageError> TakeHostPort(SendOptions& options) {
  const DeliveryOptions& delivery = options.delivery;
  if (options.family != AddressFamily::kAny && !delivery.ethernet.empty()) {
    return UsageError{"--ethernet sends no UDP datagram: -4 and -6 do not apply"};
  }
  if (options.host_given) {
    const auto split = SplitHostPort(options.host);
    if (const auto* why = std::get_if<std::string>(&split)) return UsageError{"--host: " + *why};
    const HostPort& host_port = std::get<HostPort>(split);
    if (host_port.port) {
      if (options.port_given) {
        return UsageError{"--host '" + options.host +
                          "' gives a port and so does --port: give one"};
      }
      options.port = *host_port.port;
    }
    options.host = host_port.host;
  } else if (options.family == AddressFamily::kIpv6) {
    // Whether a link is named for it is checked once the machines' own destinations are
    // known: only a machine without one goes to the group.
    options.host = kAllNodes;
  }
  return std::nullopt;
}

// --list and --learn do not send: only the options that go with them.
std::variant<SendOptions, UsageError> CheckMachineActions(const SendOptions& options) {
  if (options.help || options.version) return options;
  if (options.json && !options.list) return UsageError{"--json needs --list"};
  if (options.list && options.learn) return UsageError{"--list and --learn cannot go together"};
  if (options.list && (!options.macs.empty() || !options.files.empty())) {
    return UsageError{"--list takes no MAC and no --file"};
  }
  if (options.learn && (options.macs.size() != 2 || !options.files.empty())) {
    return UsageError{"--learn needs a NAME and a HOST, and nothing else to send"};
  }
  // An option that would be lost without a word is refused.
  const std::string_view action = options.list ? "list" : "learn";
  const std::string_view goes_with = options.list ? "json" : "dry-run";
  for (const std::string& name : options.given) {
    if (name == action || name == goes_with) continue;
    return UsageError{"--" + name + " does not go with --" + std::string(action) +
                      ", which takes only " + (options.list ? "--json" : "-n")};
  }
  return options;
}

}  // namespace

std::variant<SendOptions, UsageError> ParseSendOptions(const std::vector<std::string>& args) {
  SendOptions options;
  std::vector<char*> argv{const_cast<char*>("magicpacket-send")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  optind = 0;  // glibc: start a new scan
  opterr = 0;
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (auto bad = TakeOption(code, argv[static_cast<std::size_t>(at)], options)) return *bad;
    if (code != kOperand) options.given.push_back(OptionName(kLongOptions, code));
  }
  for (int i = optind; i < argc; ++i) options.macs.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (options.status || options.timeout) return CheckStatusOptions(options);
  if (options.list || options.json || options.learn) return CheckMachineActions(options);
  if (options.macs.empty() && options.files.empty() && !options.help && !options.version) {
    return UsageError{"no MAC address given"};
  }
  if (auto bad = CheckDeliveryOptions(options.delivery, options.host_given, options.port_given)) {
    return UsageError{*bad};
  }
  if (auto bad = TakeHostPort(options)) return *bad;
  if (options.delivery.password_file == "-" &&
      std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
    return UsageError{"--file - and --password-file - cannot both read standard input"};
  }
  return options;
}

}  // namespace cli
