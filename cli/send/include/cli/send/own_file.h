#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cli {

// Appends `line` and its line end to the user's machines file at `path`, as one whole line
// or not at all. Its missing folders are made 0700 and the file 0600, each with
// O_NOFOLLOW, so that nothing is ever made through a symbolic link. A link is followed
// only where the folder that holds it belongs to the user (or to root), and a link in the
// file's place only to an existing regular file of the user's. The file is locked
// (flock, exclusive) while `check` runs and the line is written, so that two learners of
// one name cannot both add it; `check` says why the line must not be added. A write that
// falls short cuts the file back to its old length. Why not, as one line.
[[nodiscard]] std::optional<std::string> AppendMachine(
    const std::string& path, const std::string& line,
    const std::function<std::optional<std::string>()>& check);

}  // namespace cli
