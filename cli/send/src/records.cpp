#include "cli/send/records.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cli/common/port_argument.h"
#include "cli/machines/host_port.h"
#include "cli/machines/password_file.h"
#include "cli/machines/targets.h"
#include "cli/send/destination.h"

namespace cli {

std::variant<std::optional<RecordFields>, std::string> SplitRecord(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.empty()) return std::optional<RecordFields>();
  if (fields.size() > 4) {
    return "too many fields: a record is MAC [DESTINATION[:PORT] | DESTINATION PORT] [PASSWORD]";
  }
  RecordFields record;
  record.mac = fields[0];
  if (fields.size() == 1) return std::optional<RecordFields>(record);
  const auto split = SplitHostPort(fields[1]);
  if (const auto* why = std::get_if<std::string>(&split)) return *why;
  record.host = std::get<HostPort>(split).host;
  record.port = std::get<HostPort>(split).port;
  std::size_t next = 2;
  if (!record.port && next < fields.size()) {
    // "MAC IP PORT" (Perl wakeonlan) against "MAC HOST PASS" (GNU wol): a port is never
    // written as a MAC or a dotted quad, a password always is.
    const bool last = next + 1 == fields.size();
    if (!last || !ParsePassword(fields[next])) record.port = std::string(fields[next++]);
  }
  if (next < fields.size()) record.password = std::string(fields[next++]);
  if (next < fields.size()) {
    return "too many fields: after a destination with its ':PORT' only the password may follow";
  }
  return std::optional<RecordFields>(record);
}

namespace {

// Checks the fields of one record; the reason when one is bad. Port texts are looked up
// once each, in `ports`.
std::variant<Record, std::string> CheckRecord(
    const RecordFields& fields, MacNames& names, platform::SocketApi& api,
    std::map<std::string, std::variant<std::uint16_t, std::string>, std::less<>>& ports) {
  Record record;
  const auto mac = ReadMacArgument(fields.mac, names);
  if (!mac) return NotAMacMessage(fields.mac);
  record.mac = *mac;
  if (fields.host) {
    if (auto why = CheckHostText(*fields.host)) return *why;
  }
  record.host = fields.host;
  if (fields.port) {
    auto found = ports.find(*fields.port);
    if (found == ports.end()) {
      found = ports.emplace(*fields.port, ReadPortArgument(*fields.port, api, "udp")).first;
    }
    if (const auto* why = std::get_if<std::string>(&found->second)) return *why;
    record.port = std::get<std::uint16_t>(found->second);
  }
  if (fields.password) {
    // The reason never quotes the password, which is a secret.
    record.password = ParsePassword(*fields.password);
    if (!record.password) {
      return std::string(
          "the password is neither six bytes written as a MAC address nor four written as an "
          "IPv4 address");
    }
  }
  return record;
}

}  // namespace

void ReadRecords(const std::string& path, std::FILE* input, MacNames& names,
                 platform::SocketApi& api, RecordList& list) {
  const bool standard_input = path == "-";
  const std::string shown = standard_input ? "standard input" : path;
  std::FILE* file = standard_input ? input : std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    list.refusals.push_back("--file: cannot open '" + path + "': " + std::strerror(errno));
    return;
  }
  std::map<std::string, std::variant<std::uint16_t, std::string>, std::less<>> ports;
  std::string line;
  unsigned long number = 0;
  errno = 0;
  // The first refusal ends the list: what follows is not read, so that a file that is no
  // list (a device, a binary) is refused at once.
  for (LineRead read; (read = ReadTextLine(file, line)) != LineRead::kEnd;) {
    ++number;
    const std::string where = shown + ":" + std::to_string(number);
    if (read == LineRead::kTooLong) {
      list.refusals.push_back(where + ": " + TooLongMessage());
      break;
    }
    if (number > kLongestList) {
      list.refusals.push_back(where + ": a list holds at most " + std::to_string(kLongestList) +
                              " lines: the rest is not read");
      break;
    }
    // Windows editors start a file with a byte-order mark.
    const auto split = SplitRecord(number == 1 ? SkipByteOrderMark(line) : line);
    if (const auto* why = std::get_if<std::string>(&split)) {
      list.refusals.push_back(where + ": " + *why);
      break;
    }
    const auto& fields = std::get<std::optional<RecordFields>>(split);
    if (!fields) continue;
    auto checked = CheckRecord(*fields, names, api, ports);
    if (auto* why = std::get_if<std::string>(&checked)) {
      list.refusals.push_back(where + ": " + *why);
      break;
    }
    Record& record = std::get<Record>(checked);
    record.where = where;
    list.records.push_back(std::move(record));
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!standard_input) std::fclose(file);
  if (failed) {
    list.refusals.push_back("--file: cannot read '" + path + "': " + std::strerror(error));
  }
}

}  // namespace cli
