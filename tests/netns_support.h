#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// The end of a namespace test's main when its namespace could not be made (`why`): under
// CI=true the run fails loudly (1); elsewhere it is skipped (77, ctest's SKIP_RETURN_CODE).
inline int NoNamespace(const char* tests, const std::string& why) {
  const char* ci = std::getenv("CI");
  const bool fail = ci != nullptr && std::string(ci) == "true";
  std::fprintf(stderr, "%s: no network namespace for the %s tests: %s\n",
               fail ? "FAILED" : "SKIPPED", tests, why.c_str());
  return fail ? 1 : 77;
}

}  // namespace testing_support
