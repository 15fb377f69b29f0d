// Any line: as a line of a list of machines and of a machines file it is either refused
// with a reason or read into fields that are neither empty nor hold a blank; a machine's
// name is one that names a machine, and its line can be written back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/machines/machines.h"
#include "cli/send/records.h"

namespace {

bool Clean(const std::optional<std::string>& field) {
  if (!field) return true;
  if (field->empty()) return false;
  return field->find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto record = cli::SplitRecord(line);
  if (const auto* why = std::get_if<std::string>(&record)) {
    if (why->empty()) std::abort();
  } else if (const auto& fields = std::get<std::optional<cli::RecordFields>>(record)) {
    if (!Clean(fields->mac) || fields->mac.front() == '#' || !Clean(fields->port) ||
        !Clean(fields->password)) {
      std::abort();
    }
  }
  const auto machine = cli::ParseMachineLine(line);
  if (const auto* why = std::get_if<std::string>(&machine)) {
    if (why->empty()) std::abort();
  } else if (const auto& read = std::get<std::optional<cli::MachineLine>>(machine)) {
    if (read->name != "*" && (cli::MachineNameFault(read->name) || !read->mac)) std::abort();
    if (cli::FormatMachineLine(*read, true).empty()) std::abort();
  }
  return 0;
}
