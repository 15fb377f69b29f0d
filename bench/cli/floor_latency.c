/* The floor for the latency of magicpacket-listen: one recv and one write of a short
 * line per datagram, nothing buffered and nothing else. Usage: floor-latency PORT */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&at, sizeof at) != 0) return 2;
  static unsigned char datagram[65536];
  for (;;) {
    const ssize_t n = recv(s, datagram, sizeof datagram, 0);
    if (n < 0) continue;
    char line[64];
    const int length = snprintf(line, sizeof line, "%zd bytes: %02X\n", n, n > 0 ? datagram[0] : 0);
    if (write(1, line, (size_t)length) < 0) return 3;
  }
}
