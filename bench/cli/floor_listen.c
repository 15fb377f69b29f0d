/* The floor for magicpacket-listen under a flood: one recvfrom and one printf per
 * datagram, with the kernel's default receive buffer and stdio's buffering, and nothing
 * else. SIGTERM ends it with its lines flushed. Usage: floor-listen PORT */
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_term(int signal_number) {
  (void)signal_number;
  stop = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, NULL);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&at, sizeof at) != 0) return 2;
  static unsigned char datagram[65536];
  while (!stop) {
    struct sockaddr_in from;
    socklen_t from_length = sizeof from;
    const ssize_t n =
        recvfrom(s, datagram, sizeof datagram, 0, (struct sockaddr*)&from, &from_length);
    if (n < 0) continue;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld.%03ld from %s:%u to port %s, %zd bytes: %02X\n", (long long)now.tv_sec,
           now.tv_nsec / 1000000, inet_ntoa(from.sin_addr), ntohs(from.sin_port), argv[1], n,
           n > 0 ? datagram[0] : 0);
  }
  fflush(stdout);
  return 0;
}
