#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::variant<LockFile, LockFile::Refusal> LockFile::TryLock(const std::string& path) {
  // A holder removes the file as it lets go; whoever locked the removed file in between
  // holds nothing another process could see, and tries the path again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat seen {};
    // Looking first spares a device the open (opening some has effects of its own); the
    // check after the open is the one that counts, as the path may change in between.
    if (::lstat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
      return Refusal::kNotARegularFile;
    }
    FileDescriptor fd(::open(
        path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) return errno == ELOOP ? Refusal::kNotARegularFile : Refusal::kFailed;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) return Refusal::kFailed;
    if (!S_ISREG(opened.st_mode)) return Refusal::kNotARegularFile;
    // Another user's file is theirs (root could open it, and would remove it on letting go).
    if (opened.st_uid != ::geteuid()) return Refusal::kFailed;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? Refusal::kTaken : Refusal::kFailed;
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && SameFile(now, opened)) {
      return LockFile(path, std::move(fd));
    }
  }
  return Refusal::kTaken;
}

LockFile::LockFile(std::string path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() {
  if (!fd_.IsOpen()) return;
  // Removed while still locked, so that nobody takes the lock of a file that is going.
  ::unlink(path_.c_str());
  fd_.Reset();
}

}  // namespace platform
