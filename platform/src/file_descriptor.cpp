#include "platform/file_descriptor.h"

#include <unistd.h>

namespace platform {

void FileDescriptor::Reset(int fd) {
  // close releases the descriptor even when it reports an error: never close it twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
