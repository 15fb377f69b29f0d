#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/machines/text_lines.h"
#include "packet/magic_packet.h"

namespace platform {
class SocketApi;
}

namespace cli {

class MacNames;

// The fields of one line of a list of machines, as written: "MAC [DEST[:PORT] | DEST PORT]
// [PASSWORD]", so that the Perl wakeonlan's files ("MAC [IP [PORT]]") and GNU wol's
// ("MAC HOST[:PORT] [PASS]") both read unchanged.
struct RecordFields {
  std::string mac;
  std::optional<std::string> host;  // without brackets
  std::optional<std::string> port;
  std::optional<std::string> password;
  bool operator==(const RecordFields&) const = default;
};

// Splits one line at blanks (spaces, tabs, CR); a '#' that starts a field starts a comment.
// nullopt for a line without a record; why, when the line cannot be one. A third field
// after a destination without a port is the password when it reads as one, else the port.
[[nodiscard]] std::variant<std::optional<RecordFields>, std::string> SplitRecord(
    std::string_view line);

// One machine of a list, checked: its MAC and what the line gave beyond it. The
// destination stays a text, resolved later once for every record that names it.
struct Record {
  std::string where;  // "FILE:LINE", for messages
  packet::MacAddress mac{};
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<packet::SecureOnPassword> password;
};

// The records of one or more files, and "FILE:LINE: why" for each line that was refused
// (or "--file: ..." when a file could not be read).
struct RecordList {
  std::vector<Record> records;
  std::vector<std::string> refusals;
};

// The most lines a list may hold: a longer one (`yes MAC`, a device) is refused at the
// line past it rather than read without end.
inline constexpr unsigned long kLongestList = 1000000;

// Reads the lines of the file at `path` ("-": `input`, shown as "standard input") into
// `list`, checking each record: the MAC (a notation, else a name in `names`), the port (a
// number or a UDP service of `api`), the password. Ports are looked up once per text.
// The first line refused (or the line past kLongestList) ends the reading; a byte-order
// mark at the start is skipped.
void ReadRecords(const std::string& path, std::FILE* input, MacNames& names,
                 platform::SocketApi& api, RecordList& list);

}  // namespace cli
