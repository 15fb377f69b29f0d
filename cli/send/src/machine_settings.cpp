#include "cli/send/machine_settings.h"

#include <algorithm>
#include <variant>

#include "cli/common/port_argument.h"
#include "cli/machines/delivery_options.h"
#include "cli/machines/password_file.h"
#include "cli/send/help_text.h"
#include "cli/send/options.h"

namespace cli {

NamedMachines::NamedMachines(const std::vector<std::string>* paths, MacNames& ethers,
                             std::FILE* err)
    : paths_(paths), ethers_(ethers), err_(err) {}

std::optional<packet::MacAddress> NamedMachines::LookUp(const std::string& name) {
  if (const auto machine = Find(name)) return machine->mac;
  return ethers_.LookUp(name);
}

std::optional<NamedMachine> NamedMachines::Find(const std::string& name) {
  if (paths_ == nullptr) return std::nullopt;
  if (!book_) {
    book_ = MachineBook::Load(*paths_);
    for (const std::string& line : book_->Warnings()) PrintError(kSendProgram, err_, line);
    for (const std::string& line : book_->Refusals()) PrintError(kSendProgram, err_, line);
  }
  return book_->Find(name);
}

bool NamedMachines::Good() const { return !book_ || book_->Refusals().empty(); }

std::string SettingPrefix(const std::string& where, const char* key) {
  return where.empty() ? std::string("--") + key + ": " : where + ": " + key + ": ";
}

bool TakeRunSettings(const NamedMachine& machine, SendOptions& options, Targets& targets,
                     std::FILE* err) {
  const MachineSettings& settings = machine.settings;
  bool good = true;
  const auto take = [&](const char* name, std::optional<std::string> MachineSettings::*field) {
    const auto& given = options.delivery_given;
    const std::optional<std::string>& value = settings.*field;
    if (!value || std::find(given.begin(), given.end(), name) != given.end()) return false;
    if (auto why = ApplyDeliveryOption(name, *value, options.delivery)) {
      PrintError(kSendProgram, err, *(machine.set_at.*field) + ": " + *why);
      good = false;
    }
    return true;
  };
  take("repeat", &MachineSettings::repeat);
  take("interval", &MachineSettings::interval);
  if (options.delivery.wait) {
    if (take("wait-host", &MachineSettings::wait_host)) {
      targets.wait_host_where = *machine.set_at.wait_host;
    }
    if (take("wait-port", &MachineSettings::wait_port)) {
      targets.wait_port_where = *machine.set_at.wait_port;
    }
  }
  return good;
}

platform::Result<Target> TakeMachineSettings(const NamedMachine& machine,
                                             const SendOptions& options, platform::SocketApi& api,
                                             Target target) {
  const DeliveryOptions& delivery = options.delivery;
  const MachineSettings& settings = machine.settings;
  const bool udp = delivery.ethernet.empty();
  if (udp && !delivery.all_interfaces && !options.host_given && settings.host) {
    target.host = *settings.host;
    target.where = *machine.set_at.host;
  }
  if (udp && !delivery.all_interfaces && delivery.interface.empty() && settings.interface) {
    target.device = *settings.interface;
    target.device_where = *machine.set_at.interface;
  }
  if (delivery.password.size == 0 && delivery.password_file.empty() && settings.password) {
    target.password = ParsePassword(*settings.password).value_or(target.password);
  }
  if (udp && !options.port_given && settings.port) {
    const auto read = ReadPortArgument(*settings.port, api, "udp");
    if (const auto* why = std::get_if<std::string>(&read)) {
      return platform::Fail(*machine.set_at.port + ": " + *why);
    }
    target.port = std::get<std::uint16_t>(read);
  }
  return target;
}

}  // namespace cli
