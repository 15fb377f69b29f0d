#pragma once

#include <string>
#include <variant>

#include "platform/file_descriptor.h"

namespace platform {

// An exclusive lock on a regular file, held while this object lives; the file is removed
// when the lock is let go. The kernel lets go of a lock whose process ended, so the place
// of a process that crashed is free again at once.
class LockFile {
 public:
  // Why a path was not locked.
  enum class Refusal {
    kTaken,            // another process holds the lock
    kNotARegularFile,  // a FIFO, device, socket, folder or symbolic link stands there
    kFailed,           // the file could not be made or locked (errno-style failures)
  };

  // Takes the lock on `path` without waiting, making the file when there is none. Never
  // opens anything but a regular file: a FIFO there would hold the caller in open(2).
  [[nodiscard]] static std::variant<LockFile, Refusal> TryLock(const std::string& path);

  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  LockFile(std::string path, FileDescriptor fd);
  void Release();

  std::string path_;
  FileDescriptor fd_;
};

}  // namespace platform
