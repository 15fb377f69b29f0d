// The memory that the relay's tables of senders take when 100,000 spoofed senders (or
// SENDERS) come: the reverse-path answers, the wrong secrets and the gate's budgets, each
// filled with one entry per sender, measured as the heap's growth (mallinfo2). Each table
// keeps at most its fixed number of keys, so the figures stop growing there.
// Usage: relay-tables [SENDERS]
#include <linux/rtnetlink.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "cli/relay/gate.h"
#include "cli/relay/sources.h"

namespace {

// Every sender's route leaves by interface 2.
class EveryRouteByTwo final : public network::RouteTable {
 public:
  std::variant<network::RouteAnswer, int> Lookup(const sockaddr_storage& /*destination*/,
                                                 int /*out_interface*/) override {
    return network::RouteAnswer{RTN_UNICAST, 2, false};
  }
};

// Bytes in use, from the heap and from blocks of their own (mmap).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap's growth while `fill` runs, in bytes.
std::size_t Growth(const std::function<void()>& fill) {
  const std::size_t before = HeapInUse();
  fill();
  return HeapInUse() - before;
}

sockaddr_storage Spoofed(std::uint32_t n) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x0A000000U | n);
  sockaddr_storage storage{};
  std::memcpy(&storage, &address, sizeof address);
  return storage;
}

cli::SourceKey KeyOfNumber(std::uint32_t n) {
  cli::SourceKey key;
  key.kind = cli::SourceKey::Kind::kIpv4;
  key.bytes = {10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n)};
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t senders = argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 100000;
  const cli::RelayGate::Clock::time_point now = cli::RelayGate::Clock::now();
  EveryRouteByTwo routes;
  cli::ReversePath reverse_path(routes);
  const std::size_t routes_bytes = Growth([&] {
    for (std::uint32_t n = 0; n < senders; ++n) (void)reverse_path.Back(Spoofed(n), now);
  });
  cli::SecretGuesses guesses;
  const std::size_t guesses_bytes = Growth([&] {
    for (std::uint32_t n = 0; n < senders; ++n) {
      (void)guesses.Wrong(KeyOfNumber(n), {1, 2, 3, 4, 5, 6}, 6, now);
    }
  });
  cli::RelayGate gate(1000000, 1000000000, 1000000);
  const std::size_t gate_bytes = Growth([&] {
    for (std::uint32_t n = 0; n < senders; ++n) {
      const packet::MacAddress mac{2,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
      gate.Count(KeyOfNumber(n), mac, 1, now);
    }
  });
  std::printf("%u spoofed senders, one entry each:\n", senders);
  std::printf("  reverse-path answers: %zu bytes (at most %zu senders kept)\n", routes_bytes,
              cli::ReversePath::kMaxSenders);
  std::printf("  wrong secrets:        %zu bytes (at most %zu senders kept)\n", guesses_bytes,
              cli::SecretGuesses::kMaxSenders);
  std::printf("  gate (MACs, senders and the total's log): %zu bytes (at most %zu keys each)\n",
              gate_bytes, cli::RelayGate::kMaxKeys);
  return 0;
}
