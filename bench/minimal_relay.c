/* The least a Wake-on-LAN relay does, as a yardstick for magicpacket-relay: takes UDP
 * datagrams at ADDRESS:PORT, and sends each that is a magic packet of 102 bytes to
 * BROADCAST:9 out of IFACE on one socket, with one line to standard output. No allow list,
 * no rates, no checks of the sender.
 * Usage: minimal-relay ADDRESS PORT IFACE BROADCAST */
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static volatile sig_atomic_t stop;

static void Stop(int signal_number) {
  (void)signal_number;
  stop = 1;
}

static int IsMagic(const unsigned char* data, long size) {
  if (size != 102) return 0;
  for (int i = 0; i < 6; ++i) {
    if (data[i] != 0xff) return 0;
  }
  for (int copy = 1; copy < 16; ++copy) {
    if (memcmp(data + 6, data + 6 + 6 * copy, 6) != 0) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int in = socket(AF_INET, SOCK_DGRAM, 0);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  struct sockaddr_in at = {0}, to = {0};
  at.sin_family = to.sin_family = AF_INET;
  at.sin_port = htons((unsigned short)atoi(argv[2]));
  to.sin_port = htons(9);
  if (inet_pton(AF_INET, argv[1], &at.sin_addr) != 1 ||
      inet_pton(AF_INET, argv[4], &to.sin_addr) != 1 ||
      bind(in, (struct sockaddr*)&at, sizeof at) != 0 ||
      setsockopt(out, SOL_SOCKET, SO_BINDTODEVICE, argv[3], (socklen_t)strlen(argv[3])) != 0 ||
      setsockopt(out, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    perror("minimal-relay");
    return 1;
  }
  /* Without SA_RESTART: SIGTERM ends the wait, and the lines and the count go out. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, NULL);
  unsigned char data[2048];
  long relayed = 0;
  while (!stop) {
    struct sockaddr_in from;
    socklen_t size = sizeof from;
    const long got = recvfrom(in, data, sizeof data, 0, (struct sockaddr*)&from, &size);
    if (got < 0 || !IsMagic(data, got)) continue;
    if (sendto(out, data, (size_t)got, 0, (struct sockaddr*)&to, sizeof to) == got) {
      printf("from %s:%u relayed\n", inet_ntoa(from.sin_addr), ntohs(from.sin_port));
      ++relayed;
    }
  }
  fflush(stdout);
  fprintf(stderr, "minimal-relay: %ld relayed\n", relayed);
  return 0;
}
