#include "cli/send_extras.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "cli/interfaces.h"
#include "cli/password.h"

namespace cli {
namespace {

std::optional<unsigned long> ParseCount(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds as "S" or "S.FFF", to the millisecond (later digits are dropped), above 0 and up
// to a day, more than any machine takes to wake. Read by hand: the library's reading of
// a double would load libm and locale code into every run of the sender.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto is_digits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 5 || !is_digits(whole) || !is_digits(fraction) ||
      (dot != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  long long ms = 0;
  for (const char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  long long scale = 100;
  for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) {
    ms += (fraction[i] - '0') * scale;
  }
  if (ms <= 0 || ms > 86400LL * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::optional<std::string> ApplySendExtra(std::string_view name, const std::string& value,
                                          SendExtras& extras) {
  constexpr unsigned long kMaxRepeat = 1000000;
  constexpr unsigned long kMaxInterval = 3600000;
  if (name == "repeat") {
    const auto count = ParseCount(value);
    if (!count || *count < 1 || *count > kMaxRepeat) {
      return "--repeat: '" + value + "' is not a count from 1 to " + std::to_string(kMaxRepeat);
    }
    extras.repeat = *count;
  } else if (name == "interval") {
    const auto ms = ParseCount(value);
    if (!ms || *ms > kMaxInterval) {
      return "--interval: '" + value + "' is not a number of milliseconds from 0 to " +
             std::to_string(kMaxInterval);
    }
    extras.interval = std::chrono::milliseconds(*ms);
  } else if (name == "interface" || name == "ethernet") {
    // The kernel would cut a long name short, and read "eth0:x" as eth0.
    if (const auto fault = InterfaceNameFault(value)) {
      return "--" + std::string(name) + (value.empty() ? " " : ": ") + *fault;
    }
    (name == "interface" ? extras.interface : extras.ethernet) = value;
  } else if (name == "password") {
    const auto password = ParsePassword(value);
    if (!password) {
      return "--password: '" + value +
             "' is neither six bytes written as a MAC address nor four written as an IPv4 "
             "address";
    }
    extras.password = *password;
  } else if (name == "password-file") {
    if (value.empty()) return "--password-file needs a file name, or - for standard input";
    extras.password_file = value;
  } else if (name == "wait") {
    const auto wait = ParseSeconds(value);
    if (!wait) {
      return "--wait: '" + value + "' is not a number of seconds above 0 and up to 86400";
    }
    extras.wait = *wait;
  } else if (name == "wait-port") {
    extras.wait_port = value;
  } else if (name == "wait-host") {
    if (value.empty()) return "--wait-host needs a host";
    extras.wait_host = value;
  } else {
    return "unknown option --" + std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> CheckSendExtras(const SendExtras& extras, bool host_given,
                                           bool port_given) {
  if (!extras.ethernet.empty()) {
    if (!extras.interface.empty()) return "--ethernet and --interface cannot go together";
    if (extras.all_interfaces) return "--ethernet and --all-interfaces cannot go together";
    if (host_given || port_given)
      return "--ethernet sends no UDP datagram: --host and --port do not apply";
  }
  if (extras.all_interfaces) {
    if (!extras.interface.empty()) return "--all-interfaces and --interface cannot go together";
    if (host_given) return "--all-interfaces picks the hosts itself: --host does not apply";
  }
  if (extras.password.size != 0 && !extras.password_file.empty()) {
    return "--password and --password-file cannot go together";
  }
  if (!extras.wait && (extras.wait_host || extras.wait_port)) {
    return "--wait-host and --wait-port need --wait";
  }
  return std::nullopt;
}

}  // namespace cli
