#pragma once

// A folder of the test's own standing for the root of a machine's files, removed at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testing_support {

class FixtureFolder {
 public:
  FixtureFolder() {
    char name[] = "/tmp/magicpacket-fixture-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~FixtureFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  // Writes `text` to `file` (a path on the machine, such as /etc/network/interfaces) under
  // the folder, making the folders on its way.
  void Write(const std::string& file, const std::string& text) const {
    const std::filesystem::path path = Path(file);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Makes the folder `folder` (a path on the machine) under the folder.
  void MakeFolder(const std::string& folder) const {
    std::filesystem::create_directories(Path(folder));
  }
  [[nodiscard]] std::filesystem::path Path(const std::string& file) const {
    return path_ / std::filesystem::path(file).relative_path();
  }
  [[nodiscard]] std::string Root() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
