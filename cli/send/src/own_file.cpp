#include "cli/send/own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "platform/file_descriptor.h"

namespace cli {
namespace {

using Opened = std::variant<platform::FileDescriptor, std::string>;

std::string Failed(const std::string& what, const std::string& path, int error) {
  return "--learn: cannot " + what + " '" + path + "': " + std::strerror(error);
}

// A folder that the user can vouch for: theirs, or root's, who could do anything anyway.
bool Trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool IsLink(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

std::string ForeignLink(const std::string& shown) {
  return "--learn: will not follow the symbolic link '" + shown +
         "': the folder that holds it is not yours";
}

std::string DanglingLink(const std::string& shown) {
  return "--learn: '" + shown +
         "' is a symbolic link to nothing, and nothing is made through a link";
}

// The folder `name` in `folder` (owned by `owner`), made 0700 when it is missing; `shown`
// is its path.
Opened OpenFolder(int folder, uid_t owner, const std::string& name, const std::string& shown) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failed("make the folder", shown, errno);
    }
    fd = ::openat(folder, name.c_str(), kFlags | O_NOFOLLOW);
  }
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && IsLink(folder, name)) {
    if (!Trusted(owner)) return ForeignLink(shown);
    fd = ::openat(folder, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) return DanglingLink(shown);
  }
  if (fd < 0) return Failed("open the folder", shown, errno);
  return platform::FileDescriptor(fd);
}

// The file `name` in `folder` (owned by `owner`), made 0600 when it is missing.
Opened OpenFile(int folder, uid_t owner, const std::string& name, const std::string& shown) {
  // Not blocking: a FIFO in the file's place is refused below rather than waited on.
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0600);
  bool linked = false;
  if (fd < 0 && errno == ELOOP && IsLink(folder, name)) {
    if (!Trusted(owner)) return ForeignLink(shown);
    fd = ::openat(folder, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) return DanglingLink(shown);
    linked = true;
  }
  if (fd < 0) return Failed("open", shown, errno);
  platform::FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return Failed("read the state of", shown, errno);
  if (!S_ISREG(status.st_mode)) {
    return "--learn: '" + shown +
           (linked ? "' is a symbolic link to something that is not a regular file"
                   : "' is not a regular file");
  }
  if (linked && status.st_uid != ::geteuid()) {
    return "--learn: '" + shown + "' is a symbolic link to a file that is not yours";
  }
  return file;
}

// The machines file at `path`, with its folders, by the rules of AppendMachine.
Opened OpenOwnFile(const std::string& path) {
  const bool absolute = !path.empty() && path.front() == '/';
  platform::FileDescriptor folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) return Failed("open the folder", absolute ? "/" : ".", errno);
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string name = path.substr(at, slash == std::string::npos ? slash : slash - at);
    struct stat status {};
    if (::fstat(folder.Get(), &status) != 0) {
      return Failed("read the state of", at == 0 ? "." : path.substr(0, at), errno);
    }
    const std::string shown = path.substr(0, slash);
    if (slash == std::string::npos) {
      if (name.empty()) return "--learn: '" + path + "' names a folder, not a file";
      return OpenFile(folder.Get(), status.st_uid, name, shown);
    }
    at = slash + 1;
    if (name.empty() || name == ".") continue;
    Opened next = OpenFolder(folder.Get(), status.st_uid, name, shown);
    if (auto* why = std::get_if<std::string>(&next)) return std::move(*why);
    folder = std::move(std::get<platform::FileDescriptor>(next));
  }
}

// Writes all of `text` at the end of `file`; 0, or the code of the call that failed.
int WriteWhole(int file, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(file, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing and says nothing: the device is full.
    if (written == 0) return ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return ::fsync(file) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::string> AppendMachine(const std::string& path, const std::string& line,
                                         const std::function<std::optional<std::string>()>& check) {
  Opened opened = OpenOwnFile(path);
  if (auto* why = std::get_if<std::string>(&opened)) return std::move(*why);
  const platform::FileDescriptor& file = std::get<platform::FileDescriptor>(opened);
  while (::flock(file.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Failed("lock", path, errno);
  }
  if (auto why = check()) return why;
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return Failed("read the state of", path, errno);
  // A last line without its line end would be joined to the new one.
  char last = '\n';
  if (status.st_size > 0 && ::pread(file.Get(), &last, 1, status.st_size - 1) != 1) last = '\n';
  std::string text;
  if (last != '\n') text.push_back('\n');
  text.append(line);
  text.push_back('\n');
  const int error = WriteWhole(file.Get(), text);
  if (error == 0) return std::nullopt;
  // Half a line would make every later run refuse the file: take back what went in.
  const std::string why = Failed("write", path, error);
  if (::ftruncate(file.Get(), status.st_size) != 0) {
    return why + ", and cannot cut it back to its old length (ftruncate: " + std::strerror(errno) +
           "): its last line is incomplete";
  }
  return why + ": the file is left as it was";
}

}  // namespace cli
