#include "cli/send_options.h"

#include <getopt.h>

#include <string_view>

#include "cli/program.h"
#include "packet/mac_notation.h"

namespace cli {
namespace {

// Leading '-': operands come back in order (code 1), so that argument positions stay as
// given; ':' : a missing value is reported as ':' rather than '?'.
constexpr const char* kShortOptions = "-:hVi:p:I:";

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
    {nullptr, 0, nullptr, 0},
};

constexpr int kOperand = 1;

bool IsDashMac(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
         packet::ParseMacNotation(arg).has_value();
}

}  // namespace

std::variant<SendOptions, UsageError> ParseSendOptions(const std::vector<std::string>& args) {
  SendOptions options;
  std::size_t first = 0;
  // getopt_long keeps its place inside a cluster of short options to itself; a MAC that
  // starts with '-' is taken out of its hands by starting it afresh behind that MAC.
  for (bool restart = true; restart;) {
    restart = false;
    std::vector<char*> argv{const_cast<char*>("magicpacket-send")};
    for (std::size_t i = first; i < args.size(); ++i) {
      argv.push_back(const_cast<char*>(args[i].c_str()));
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    optind = 0;  // glibc: start a new scan
    opterr = 0;
    bool inside_cluster = false;
    for (;;) {
      const int at = optind == 0 ? 1 : optind;
      if (!inside_cluster && at < argc && IsDashMac(argv[static_cast<std::size_t>(at)])) {
        options.macs.emplace_back(argv[static_cast<std::size_t>(at)]);
        first += static_cast<std::size_t>(at);
        restart = true;
        break;
      }
      const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
      if (code == -1) break;
      inside_cluster = optind == at;
      const std::string_view element = argv[static_cast<std::size_t>(at)];
      switch (code) {
        case kOperand:
          options.macs.emplace_back(optarg);
          break;
        case 'h':
          options.help = true;
          break;
        case 'V':
          options.version = true;
          break;
        case 'i':
          options.host = optarg;
          options.host_given = true;
          break;
        case 'p':
          options.port = optarg;
          options.port_given = true;
          break;
        case kAllInterfaces:
          options.extras.all_interfaces = true;
          break;
        case 'I':
        case kRepeat:
        case kInterval:
        case kPassword:
        case kPasswordFile:
        case kEthernet:
        case kWait:
        case kWaitPort:
        case kWaitHost:
          if (auto bad = ApplySendExtra(OptionName(kLongOptions, code), optarg, options.extras)) {
            return UsageError{*bad};
          }
          break;
        default:
          if (element.starts_with("--")) {
            if (code == ':') {
              return UsageError{"option '--" + OptionName(kLongOptions, optopt) +
                                "' requires an argument"};
            }
            return UsageError{LongOptionRefusal(kLongOptions, element)};
          }
          return UsageError{ShortOptionRefusal(code, optopt)};
      }
    }
    if (!restart) {
      for (int i = optind; i < argc; ++i)
        options.macs.emplace_back(argv[static_cast<std::size_t>(i)]);
    }
  }
  if (options.macs.empty() && !options.help && !options.version) {
    return UsageError{"no MAC address given"};
  }
  if (auto bad = CheckSendExtras(options.extras, options.host_given, options.port_given)) {
    return UsageError{*bad};
  }
  return options;
}

}  // namespace cli
