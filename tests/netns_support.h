#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace testing_support {

// Enters fresh network and mount namespaces and hides /etc/resolv.conf behind an empty
// file, so that name look-ups stay inside; returns why not (empty when all went well).
inline std::string EnterNamespacesWithoutResolver() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNET|CLONE_NEWNS) failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mount namespace private";
  }
  // An empty resolver configuration makes the resolver ask 127.0.0.1, where nothing answers.
  const TempFile empty("", "magicpacket-resolv");
  if (::mount(empty.path().c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return "cannot hide /etc/resolv.conf";
  }
  return {};
}

// The end of a namespace test's main when its namespace could not be made (`why`): where
// MAGICPACKET_REQUIRE_NETNS=1 (the project's CI, which runs as root) the run fails loudly
// (1); elsewhere, as in a package build without root, it is skipped with the reason (77,
// ctest's SKIP_RETURN_CODE).
// True where a test that cannot make its network namespace must fail rather than skip.
inline bool NamespacesRequired() {
  const char* require = std::getenv("MAGICPACKET_REQUIRE_NETNS");
  return require != nullptr && std::string(require) == "1";
}

inline int NoNamespace(const char* tests, const std::string& why) {
  const bool fail = NamespacesRequired();
  std::fprintf(stderr, "%s: no network namespace for the %s tests: %s%s\n",
               fail ? "FAILED" : "SKIPPED", tests, why.c_str(),
               fail ? "" : " (they need root; MAGICPACKET_REQUIRE_NETNS=1 makes this a failure)");
  return fail ? 1 : 77;
}

}  // namespace testing_support
