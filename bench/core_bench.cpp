// Costs of the core: reading a MAC text, laying out the packet, and one whole send to a
// loopback listener against the same system calls made directly.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "udp_listener.h"

namespace {

void BM_ParseMacAddress(benchmark::State& state) {
  std::string text = "00-1a-2B-3c-4D-5e";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(packet::ParseMacAddress(text));
  }
}
BENCHMARK(BM_ParseMacAddress);

void BM_BuildMagicPacket(benchmark::State& state) {
  packet::MacAddress mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  packet::MagicPacket out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mac.data());
    packet::BuildMagicPacket(mac, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildMagicPacket);

class NullLog final : public transmit::Log {
 public:
  void Append(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

void BM_SendMagicPacket(benchmark::State& state) {
  testing_support::UdpListener listener("127.0.0.1");
  const std::string port = std::to_string(listener.Port());
  NullLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);
  for (auto _ : state) {
    transmit::SendMagicPacket("00-1a-2B-3c-4D-5e", port, "127.0.0.1", socket, log);
  }
}
BENCHMARK(BM_SendMagicPacket);

// The floor: the system calls of one send, made directly with nothing around them.
void BM_SystemCallFloor(benchmark::State& state) {
  testing_support::UdpListener listener("127.0.0.1");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.Port());
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  packet::MagicPacket magic;
  packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, magic);
  const int on = 1;
  for (auto _ : state) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    static_cast<void>(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    static_cast<void>(::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    static_cast<void>(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    benchmark::DoNotOptimize(::sendto(s, magic.data(), magic.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to));
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
  }
}
BENCHMARK(BM_SystemCallFloor);

}  // namespace
