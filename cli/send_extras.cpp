#include "send_extras.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "password.h"

namespace cli {
namespace {

std::optional<unsigned long> ParseCount(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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
    if (value.empty()) return "--" + std::string(name) + " needs an interface name";
    (name == "interface" ? extras.interface : extras.ethernet) = value;
  } else if (name == "password") {
    const auto password = ParsePassword(value);
    if (!password) {
      return "--password: '" + value +
             "' is neither six bytes written as a MAC address nor four written as an IPv4 "
             "address";
    }
    extras.password = *password;
  } else if (name == "wait") {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A day is more than any machine takes to wake, and keeps the milliseconds in range.
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 86400) {
      return "--wait: '" + value + "' is not a number of seconds above 0 and up to 86400";
    }
    extras.wait = std::chrono::milliseconds(std::llround(seconds * 1000));
  } else if (name == "wait-port") {
    if (value.empty()) return "--wait-port needs a port";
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
  if (!extras.wait && (extras.wait_host || extras.wait_port)) {
    return "--wait-host and --wait-port need --wait";
  }
  return std::nullopt;
}

}  // namespace cli
