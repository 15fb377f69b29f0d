#include "cli/machines/delivery_options.h"

#include <algorithm>
#include <limits>

#include "cli/common/number.h"
#include "cli/machines/password_file.h"
#include "network/interfaces.h"

namespace cli {

using network::InterfaceNameFault;

namespace {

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

// --repeat, --interval and --wait: counts and times.
std::optional<std::string> ApplyTimingOption(std::string_view name, const std::string& value,
                                             DeliveryOptions& delivery) {
  constexpr unsigned long kMaxRepeat = 1000000;
  constexpr unsigned long kMaxInterval = 3600000;
  if (name == "repeat") {
    const auto count = ParseNumber<unsigned long>(value);
    if (!count || *count < 1 || *count > kMaxRepeat) {
      return "--repeat: '" + value + "' is not a count from 1 to " + std::to_string(kMaxRepeat);
    }
    delivery.repeat = *count;
  } else if (name == "interval") {
    const auto ms = ParseNumber<unsigned long>(value);
    if (!ms || *ms > kMaxInterval) {
      return "--interval: '" + value + "' is not a number of milliseconds from 0 to " +
             std::to_string(kMaxInterval);
    }
    delivery.interval = std::chrono::milliseconds(*ms);
  } else {
    const auto wait = ParseSeconds(value);
    if (!wait) {
      return "--wait: '" + value + "' is not a number of seconds above 0 and up to 86400";
    }
    delivery.wait = *wait;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ApplyDeliveryOption(std::string_view name, const std::string& value,
                                               DeliveryOptions& delivery) {
  if (name == "repeat" || name == "interval" || name == "wait") {
    return ApplyTimingOption(name, value, delivery);
  }
  if (name == "interface" || name == "ethernet") {
    // The kernel would cut a long name short, and read "eth0:x" as eth0.
    if (const auto fault = InterfaceNameFault(value)) {
      return "--" + std::string(name) + (value.empty() ? " " : ": ") + *fault;
    }
    (name == "interface" ? delivery.interface : delivery.ethernet) = value;
  } else if (name == "password") {
    const auto password = ParsePassword(value);
    if (!password) {
      return "--password: '" + value +
             "' is neither six bytes written as a MAC address nor four written as an IPv4 "
             "address";
    }
    delivery.password = *password;
  } else if (name == "password-file") {
    if (value.empty()) return "--password-file needs a file name, or - for standard input";
    delivery.password_file = value;
  } else if (name == "wait-port") {
    delivery.wait_port = value;
  } else if (name == "wait-host") {
    if (value.empty()) return "--wait-host needs a host";
    delivery.wait_host = value;
  } else {
    return "unknown option --" + std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> CheckDeliveryOptions(const DeliveryOptions& delivery, bool host_given,
                                                bool port_given) {
  if (!delivery.ethernet.empty()) {
    if (!delivery.interface.empty()) return "--ethernet and --interface cannot go together";
    if (delivery.all_interfaces) return "--ethernet and --all-interfaces cannot go together";
    if (host_given || port_given)
      return "--ethernet sends no UDP datagram: --host and --port do not apply";
  }
  if (delivery.all_interfaces) {
    if (!delivery.interface.empty()) return "--all-interfaces and --interface cannot go together";
    if (host_given) return "--all-interfaces picks the hosts itself: --host does not apply";
  }
  if (delivery.password.size != 0 && !delivery.password_file.empty()) {
    return "--password and --password-file cannot go together";
  }
  if (!delivery.wait && (delivery.wait_host || delivery.wait_port)) {
    return "--wait-host and --wait-port need --wait";
  }
  return std::nullopt;
}

}  // namespace cli
