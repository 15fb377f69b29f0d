#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

// A folder of the test's own under $TMPDIR (or /tmp), made at once with a unique name that
// starts with `stem`, and removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view stem = "magicpacket") {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    std::string name = base + "/" + std::string(stem) + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder in " + base);
    }
    path_ = name;
  }
  ~TempFolder() { static_cast<void>(Remove()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's absolute path.
  const std::string& path() const { return path_; }

  // The path of `name` in the folder (which need not exist yet).
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Removes the folder with everything in it now, for a test that checks that it can; what
  // stood in the way (nothing once it is gone).
  [[nodiscard]] std::error_code Remove() const {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    return error;
  }

  // Writes `contents` to the file `name` in the folder, making the folders on its way, and
  // gives it `mode` (by default only its owner's, as mkstemp makes a file); its path.
  std::string Write(std::string_view name, std::string_view contents, mode_t mode = 0600) const {
    const std::string file = *this / name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (!out || ::chmod(file.c_str(), mode) != 0) throw std::runtime_error("cannot write " + file);
    return file;
  }

 private:
  std::string path_;
};

// A file of the test's own that holds `contents`, alone in a folder of its own; removed
// with its folder when the object goes.
class TempFile {
 public:
  explicit TempFile(std::string_view contents = {}, std::string_view stem = "magicpacket")
      : folder_(stem), path_(folder_.Write(stem, contents)) {}

  // The file's absolute path.
  const std::string& path() const { return path_; }

 private:
  TempFolder folder_;
  std::string path_;
};

}  // namespace testing_support
