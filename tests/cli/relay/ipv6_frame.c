/* Sends one UDP datagram over IPv6 as a raw frame, with whatever source address it is
 * given (one no socket of the kernel would send from, such as ::ffff:10.1.0.2), carrying
 * the magic packet for a MAC. Only for the relay's namespace test.
 * Usage: ipv6_frame IFACE DEST_MAC SOURCE DESTINATION PORT MAC */
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int ReadMac(const char* text, unsigned char mac[6]) {
  return sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
                &mac[4], &mac[5]) == 6;
}

static uint32_t Add(uint32_t sum, const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t)(bytes[i] << 8 | bytes[i + 1]);
  if (size % 2) sum += (uint32_t)(bytes[size - 1] << 8);
  return sum;
}

int main(int argc, char** argv) {
  unsigned char to_mac[6], mac[6], frame[40 + 8 + 102];
  struct in6_addr from, to;
  if (argc != 7 || !ReadMac(argv[2], to_mac) || inet_pton(AF_INET6, argv[3], &from) != 1 ||
      inet_pton(AF_INET6, argv[4], &to) != 1 || !ReadMac(argv[6], mac)) {
    fprintf(stderr, "usage: ipv6_frame IFACE DEST_MAC SOURCE DESTINATION PORT MAC\n");
    return 2;
  }
  const uint16_t port = (uint16_t)atoi(argv[5]);
  unsigned char* ip = frame;
  unsigned char* udp = frame + 40;
  unsigned char* payload = udp + 8;
  memset(frame, 0, sizeof frame);
  memset(payload, 0xff, 6);
  for (int i = 0; i < 16; ++i) memcpy(payload + 6 + 6 * i, mac, 6);
  ip[0] = 0x60;
  ip[4] = 0;
  ip[5] = 8 + 102;
  ip[6] = IPPROTO_UDP;
  ip[7] = 64;
  memcpy(ip + 8, &from, 16);
  memcpy(ip + 24, &to, 16);
  udp[0] = 0x9c;
  udp[1] = 0x40; /* source port 40000 */
  udp[2] = (unsigned char)(port >> 8);
  udp[3] = (unsigned char)port;
  udp[5] = 8 + 102;
  /* The checksum over the pseudo-header, which UDP over IPv6 requires. */
  uint32_t sum = Add(0, ip + 8, 32) + 8 + 102 + IPPROTO_UDP;
  sum = Add(sum, udp, 8 + 102);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  uint16_t check = (uint16_t)~sum;
  if (check == 0) check = 0xffff;
  udp[6] = (unsigned char)(check >> 8);
  udp[7] = (unsigned char)check;

  const int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IPV6));
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_ll link;
  memset(&link, 0, sizeof link);
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_IPV6);
  link.sll_ifindex = (int)if_nametoindex(argv[1]);
  link.sll_halen = 6;
  memcpy(link.sll_addr, to_mac, 6);
  if (sendto(fd, frame, sizeof frame, 0, (struct sockaddr*)&link, sizeof link) !=
      (ssize_t)sizeof frame) {
    perror("sendto");
    return 1;
  }
  close(fd);
  return 0;
}
