// Preloaded into a program under test (LD_PRELOAD): makes the one system call named by
// MAGICPACKET_FAIL fail the way a real system can make it fail, and passes every other
// call through. Values: clock_nanosleep, poll, socket_packet, socket_netlink, getifaddrs,
// if_nametoindex, so_broadcast, and fopen for the paths that end in MAGICPACKET_FAIL_PATH.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

static int Failing(const char* call) {
  const char* fail = getenv("MAGICPACKET_FAIL");
  return fail != NULL && strcmp(fail, call) == 0;
}

// Points `function` at the next definition of `name`, the C library's: through memcpy, as
// ISO C has no cast from an object pointer to a function pointer.
#define NEXT(function, name)                   \
  do {                                         \
    void* found = dlsym(RTLD_NEXT, name);      \
    memcpy(&(function), &found, sizeof found); \
  } while (0)

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                    struct timespec* remain) {
  if (Failing("clock_nanosleep")) return EINVAL;
  int (*next)(clockid_t, int, const struct timespec*, struct timespec*);
  NEXT(next, "clock_nanosleep");
  return next(clock, flags, request, remain);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (Failing("poll")) {
    errno = ENOMEM;
    return -1;
  }
  int (*next)(struct pollfd*, nfds_t, int);
  NEXT(next, "poll");
  return next(fds, count, timeout);
}

// What a service's RestrictAddressFamilies gives for a family it leaves out.
int socket(int family, int type, int protocol) {
  if ((family == AF_PACKET && Failing("socket_packet")) ||
      (family == AF_NETLINK && Failing("socket_netlink"))) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int (*next)(int, int, int);
  NEXT(next, "socket");
  return next(family, type, protocol);
}

int getifaddrs(struct ifaddrs** list) {
  if (Failing("getifaddrs")) {
    errno = EMFILE;
    return -1;
  }
  int (*next)(struct ifaddrs**);
  NEXT(next, "getifaddrs");
  return next(list);
}

unsigned int if_nametoindex(const char* name) {
  if (Failing("if_nametoindex")) {
    errno = EMFILE;
    return 0;
  }
  unsigned int (*next)(const char*);
  NEXT(next, "if_nametoindex");
  return next(name);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  if (level == SOL_SOCKET && name == SO_BROADCAST && Failing("so_broadcast")) {
    errno = EPERM;
    return -1;
  }
  int (*next)(int, int, int, const void*, socklen_t);
  NEXT(next, "setsockopt");
  return next(fd, level, name, value, length);
}

// A file that its owner keeps from the caller.
static int FailingOpen(const char* path) {
  const char* suffix = getenv("MAGICPACKET_FAIL_PATH");
  if (!Failing("fopen") || suffix == NULL) return 0;
  const size_t length = strlen(path);
  const size_t tail = strlen(suffix);
  return length >= tail && strcmp(path + length - tail, suffix) == 0;
}

FILE* fopen(const char* path, const char* mode) {
  if (FailingOpen(path)) {
    errno = EACCES;
    return NULL;
  }
  FILE* (*next)(const char*, const char*);
  NEXT(next, "fopen");
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (FailingOpen(path)) {
    errno = EACCES;
    return NULL;
  }
  FILE* (*next)(const char*, const char*);
  NEXT(next, "fopen64");
  return next(path, mode);
}
