#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// Enters fresh network and mount namespaces and hides /etc/resolv.conf behind an empty
// file, so that name look-ups stay inside; returns why not (empty when all went well).
inline std::string EnterNamespacesWithoutResolver() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNET|CLONE_NEWNS) failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mount namespace private";
  }
  // An empty resolver configuration makes the resolver ask 127.0.0.1, where nothing answers.
  char empty[] = "/tmp/magicpacket-resolv-XXXXXX";
  const int fd = ::mkstemp(empty);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  const bool bound = ::mount(empty, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(empty);
  if (!bound) return "cannot hide /etc/resolv.conf";
  return {};
}

}  // namespace testing_support
