#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/machines/delivery_options.h"
#include "cli/send/destination.h"
#include "platform/result.h"

namespace cli {

// What magicpacket-send was asked to do, as read from its arguments.
struct SendOptions {
  // Every peer's default: the limited broadcast address and the discard port.
  std::string host = "255.255.255.255";
  std::string port = "9";
  bool host_given = false;
  bool port_given = false;
  // -4, -6: the address family of the destination; with -6 and no --host, ff02::1.
  AddressFamily family = AddressFamily::kAny;
  std::vector<std::string> macs;
  // -f/--file: lists of machines, one record a line ("-": standard input), in order.
  std::vector<std::string> files;
  // -n/--dry-run: checks and resolves everything, says where each packet would go.
  bool dry_run = false;
  // --list: prints the machines of the machines files (--json: as JSON) and sends nothing.
  bool list = false;
  bool json = false;
  // --learn NAME HOST: adds HOST's MAC to the user's machines file as NAME (the two
  // operands are in `macs`).
  bool learn = false;
  // --status [NAME|HOST]...: says whether each machine is up (the names are in `macs`),
  // waiting for answers up to --timeout (none given: a second).
  bool status = false;
  std::optional<std::chrono::milliseconds> timeout;
  // The long names of the delivery options that were given, so that a machine's own
  // settings take the place only of those that were not.
  std::vector<std::string> delivery_given;
  // The long names of every option given, in order, so that --list and --learn can refuse
  // the ones that do not go with them.
  std::vector<std::string> given;
  // --repeat, --interface, --password, --ethernet, --wait and their kin.
  DeliveryOptions delivery;
  bool help = false;
  bool version = false;
};

// Reads the arguments (without the program name) through the option driver: short and
// long options, unique abbreviations of long ones, "--" ending the options. Bad usage
// fails with the one line that says what was wrong, without the program's name.
[[nodiscard]] platform::Result<SendOptions> ParseSendOptions(const std::vector<std::string>& args);

}  // namespace cli
