/* The floor for magicpacket-send --repeat=COUNT --interval=0 to a loopback host, and for
 * COUNT MACs in one run: a loop that makes the same system calls per send (socket,
 * connect, setsockopt, sendto, shutdown, close) and writes the same four lines, each
 * flushed on its own or, with --one-write, the four in one write per send, with nothing
 * else. Usage: floor-repeat PORT COUNT [--one-write] */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "--one-write") == 0)) return 2;
  const int one_write = argc == 4;
  unsigned char packet[102];
  memset(packet, 0xFF, 6);
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  for (int k = 0; k < 16; ++k) memcpy(packet + 6 + 6 * k, mac, 6);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  const int on = 1;
  const long count = atol(argv[2]);
  for (long i = 0; i < count; ++i) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    (void)connect(s, (struct sockaddr*)&to, sizeof to);
    puts("##### Connect #####");
    if (!one_write) fflush(stdout);
    printf("setsockopt = %d\n", setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    if (!one_write) fflush(stdout);
    printf("SendTo = %d\n",
           (int)sendto(s, packet, sizeof packet, 0, (struct sockaddr*)&to, sizeof to));
    if (!one_write) fflush(stdout);
    shutdown(s, SHUT_RDWR);
    puts("##### Disconnect #####");
    fflush(stdout);
    close(s);
  }
  return 0;
}
