#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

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

}  // namespace cli
