#include "cli/send/options.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/common/option_driver.h"
#include "cli/machines/host_port.h"
#include "cli/send/status.h"

namespace cli {
namespace {

// Sets the family of -4 or -6; the two cannot go together.
platform::Result<void> TakeFamily(AddressFamily family, SendOptions& options) {
  if (options.family != AddressFamily::kAny && options.family != family) {
    return platform::Fail("-4 and -6 cannot go together");
  }
  options.family = family;
  return platform::Ok();
}

// Declares the options of magicpacket-send, read into `options`, each of which is added to
// `options.given` once taken.
void Declare(OptionDriver& driver, SendOptions& options) {
  const auto flag = [&](std::string_view name, char letter, auto set) {
    driver.Flag(name, letter, [&options, name, set](const std::string&) -> platform::Result<void> {
      if (auto taken = set(); !taken) return taken;
      options.given.emplace_back(name);
      return platform::Ok();
    });
  };
  const auto valued = [&](std::string_view name, char letter, auto set) {
    driver.Valued(name, letter,
                  [&options, name, set](const std::string& value) -> platform::Result<void> {
                    if (auto taken = set(value); !taken) return taken;
                    options.given.emplace_back(name);
                    return platform::Ok();
                  });
  };
  const auto turn_on = [](bool& field) {
    return [&field] {
      field = true;
      return platform::Ok();
    };
  };
  // --repeat, --interface, --password, --ethernet, --wait and their kin.
  const auto delivery = [&options](std::string_view name) {
    return [&options, name](const std::string& value) -> platform::Result<void> {
      if (auto bad = ApplyDeliveryOption(std::string(name), value, options.delivery)) {
        return platform::Fail(*bad);
      }
      options.delivery_given.emplace_back(name);
      return platform::Ok();
    };
  };
  flag("help", 'h', turn_on(options.help));
  flag("version", 'V', turn_on(options.version));
  valued("host", 'i', [&options](const std::string& value) {
    options.host = value;
    options.host_given = true;
    return platform::Ok();
  });
  valued("port", 'p', [&options](const std::string& value) {
    options.port = value;
    options.port_given = true;
    return platform::Ok();
  });
  valued("repeat", 0, delivery("repeat"));
  valued("interval", 0, delivery("interval"));
  valued("interface", 'I', delivery("interface"));
  flag("all-interfaces", 0, turn_on(options.delivery.all_interfaces));
  valued("password", 0, delivery("password"));
  valued("password-file", 0, delivery("password-file"));
  valued("ethernet", 0, delivery("ethernet"));
  valued("wait", 0, delivery("wait"));
  valued("wait-port", 0, delivery("wait-port"));
  valued("wait-host", 0, delivery("wait-host"));
  flag("ipv4", '4', [&options] { return TakeFamily(AddressFamily::kIpv4, options); });
  flag("ipv6", '6', [&options] { return TakeFamily(AddressFamily::kIpv6, options); });
  valued("file", 'f', [&options](const std::string& value) -> platform::Result<void> {
    if (value.empty()) return platform::Fail("--file needs a file name, or - for standard input");
    options.files.push_back(value);
    return platform::Ok();
  });
  flag("dry-run", 'n', turn_on(options.dry_run));
  flag("list", 0, turn_on(options.list));
  flag("json", 0, turn_on(options.json));
  flag("learn", 0, turn_on(options.learn));
  flag("status", 0, turn_on(options.status));
  valued("timeout", 0,
         [&options](const std::string& value) { return TakeStatusTimeout(value, options); });
}

// Splits a port off --host ("[fe80::1%eth0]:9", "nas:9"), and checks what -4 and -6
// need; -6 without --host sends to ff02::1.
platform::Result<void> TakeHostPort(SendOptions& options) {
  const DeliveryOptions& delivery = options.delivery;
  if (options.family != AddressFamily::kAny && !delivery.ethernet.empty()) {
    return platform::Fail("--ethernet sends no UDP datagram: -4 and -6 do not apply");
  }
  if (options.host_given) {
    const auto split = SplitHostPort(options.host);
    if (const auto* why = std::get_if<std::string>(&split))
      return platform::Fail("--host: " + *why);
    const HostPort& host_port = std::get<HostPort>(split);
    if (host_port.port) {
      if (options.port_given) {
        return platform::Fail("--host '" + options.host +
                              "' gives a port and so does --port: give one");
      }
      options.port = *host_port.port;
    }
    options.host = host_port.host;
  } else if (options.family == AddressFamily::kIpv6) {
    // Whether a link is named for it is checked once the machines' own destinations are
    // known: only a machine without one goes to the group.
    options.host = kAllNodes;
  }
  return platform::Ok();
}

// --list and --learn do not send: only the options that go with them.
platform::Result<SendOptions> CheckMachineActions(const SendOptions& options) {
  if (options.help || options.version) return options;
  if (options.json && !options.list) return platform::Fail("--json needs --list");
  if (options.list && options.learn) return platform::Fail("--list and --learn cannot go together");
  if (options.list && (!options.macs.empty() || !options.files.empty())) {
    return platform::Fail("--list takes no MAC and no --file");
  }
  if (options.learn && (options.macs.size() != 2 || !options.files.empty())) {
    return platform::Fail("--learn needs a NAME and a HOST, and nothing else to send");
  }
  // An option that would be lost without a word is refused.
  const std::string_view action = options.list ? "list" : "learn";
  const std::string_view goes_with = options.list ? "json" : "dry-run";
  for (const std::string& name : options.given) {
    if (name == action || name == goes_with) continue;
    return platform::Fail("--" + name + " does not go with --" + std::string(action) +
                          ", which takes only " + (options.list ? "--json" : "-n"));
  }
  return options;
}

}  // namespace

platform::Result<SendOptions> ParseSendOptions(const std::vector<std::string>& args) {
  SendOptions options;
  OptionDriver driver("magicpacket-send");
  Declare(driver, options);
  auto operands = driver.Read(args);
  if (!operands) return operands.error();
  options.macs = std::move(*operands);
  if (options.status || options.timeout) return CheckStatusOptions(options);
  if (options.list || options.json || options.learn) return CheckMachineActions(options);
  if (options.macs.empty() && options.files.empty() && !options.help && !options.version) {
    return platform::Fail("no MAC address given");
  }
  if (auto bad = CheckDeliveryOptions(options.delivery, options.host_given, options.port_given)) {
    return platform::Fail(*bad);
  }
  if (auto taken = TakeHostPort(options); !taken) return taken.error();
  if (options.delivery.password_file == "-" &&
      std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
    return platform::Fail("--file - and --password-file - cannot both read standard input");
  }
  return options;
}

}  // namespace cli
