// Preloaded into a program under test (LD_PRELOAD): makes the one system call named by
// MAGICPACKET_FAIL fail the way a real system can make it fail, and passes every other
// call through. Values: clock_nanosleep, poll, socket_packet, socket_netlink, getifaddrs,
// if_nametoindex, so_broadcast, getaddrinfo, ipv6_multicast (IPV6_MULTICAST_IF and
// IPV6_MULTICAST_HOPS), ip_pktinfo, ipv6_recvpktinfo, fopen (fopen and open) for the
// paths that end in MAGICPACKET_FAIL_PATH, and for a machine without IPv6 socket_inet6, bind_inet6
// and ipv6_v6only.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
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
      (family == AF_INET6 && Failing("socket_inet6")) ||
      (family == AF_NETLINK && Failing("socket_netlink"))) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int (*next)(int, int, int);
  NEXT(next, "socket");
  return next(family, type, protocol);
}

// What binding "::" gives where IPv6 is turned off. (With _GNU_SOURCE the C library
// declares the address as a transparent union of every sockaddr type.)
int bind(int fd, __CONST_SOCKADDR_ARG address, socklen_t length) {
  if (address.__sockaddr__->sa_family == AF_INET6 && Failing("bind_inet6")) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int (*next)(int, __CONST_SOCKADDR_ARG, socklen_t);
  NEXT(next, "bind");
  return next(fd, address, length);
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
  if ((level == IPPROTO_IP && name == IP_PKTINFO && Failing("ip_pktinfo")) ||
      (level == IPPROTO_IPV6 && name == IPV6_RECVPKTINFO && Failing("ipv6_recvpktinfo"))) {
    errno = ENOPROTOOPT;
    return -1;
  }
  if (level == IPPROTO_IPV6 &&
      ((name == IPV6_V6ONLY && Failing("ipv6_v6only")) ||
       ((name == IPV6_MULTICAST_IF || name == IPV6_MULTICAST_HOPS) && Failing("ipv6_multicast")))) {
    errno = ENOPROTOOPT;
    return -1;
  }
  int (*next)(int, int, int, const void*, socklen_t);
  NEXT(next, "setsockopt");
  return next(fd, level, name, value, length);
}

// What a resolver that cannot be reached answers.
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  if (Failing("getaddrinfo")) return EAI_AGAIN;
  int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  NEXT(next, "getaddrinfo");
  return next(node, service, hints, result);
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

// open(2) takes a mode only when it creates a file.
static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (FailingOpen(path)) {
    errno = EACCES;
    return -1;
  }
  int (*next)(const char*, int, ...);
  NEXT(next, "open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (FailingOpen(path)) {
    errno = EACCES;
    return -1;
  }
  int (*next)(const char*, int, ...);
  NEXT(next, "open64");
  return next(path, flags, mode);
}
