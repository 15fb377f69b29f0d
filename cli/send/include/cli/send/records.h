#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The longest line of a list or a machines file, without its end: a longer one (or a
// file without line ends, such as a device) is no such file, and is not read on.
inline constexpr std::size_t kLongestLine = 4096;

// What ReadTextLine found.
enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line of `file` into `line`, without its end: kEnd at the end of the file
// or on an error (std::ferror tells), kTooLong for a line above kLongestLine bytes.
[[nodiscard]] LineRead ReadTextLine(std::FILE* file, std::string& line);

// `line` without the UTF-8 byte-order mark that starts it, if any: the first line of a
// file that a Windows editor wrote.
[[nodiscard]] std::string_view SkipByteOrderMark(std::string_view line);

// "longer than 4096 bytes: ...", the reason for a line that ReadTextLine refused.
[[nodiscard]] std::string TooLongMessage();

// The fields of a line of a list or a machines file, split at blanks (spaces, tabs, CR),
// up to a '#' that starts a field, which starts a comment.
[[nodiscard]] std::vector<std::string_view> SplitFields(std::string_view line);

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
