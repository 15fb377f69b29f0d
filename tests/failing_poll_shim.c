/* Preloaded into magicpacket-listen by a test: poll fails with EINVAL once the monitor
 * waits for datagrams (standard error may still be waited on), so that the test sees how
 * a failed wait ends it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <string.h>

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  /* The monitor's wait is the one that watches more than one descriptor. */
  if (count > 1) {
    errno = EINVAL;
    return -1;
  }
  void* symbol = dlsym(RTLD_NEXT, "poll");
  int (*real)(struct pollfd*, nfds_t, int);
  memcpy(&real, &symbol, sizeof real);
  return real(fds, count, timeout);
}
