// magicpacket-listen against a C floor (bench/cli/floor_listen.c: recvfrom and printf per
// datagram) under one loopback flood: every datagram of the flood goes to both, one
// after the other, so that both see the same load at the same time. Prints for each the
// lines written and the CPU time it took (user + system, from wait4), per line.
// Usage: listen-flood [DATAGRAMS] [RUNS]; LISTEN_FLOOD_MONITOR=PATH runs another build of
// the monitor (an older one, say) in its place; LISTEN_FLOOD_BIND=ADDRESS is the monitor's
// --bind (127.0.0.1 unless set; set and empty: none, its default socket that takes IPv4
// and IPv6, where the flood's IPv4 datagrams arrive as ::ffff:127.0.0.1).
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "packet/magic_packet.h"
#include "udp_listener.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t FreePort() { return testing_support::UdpListener("127.0.0.1").Port(); }

// The kinds of datagram a monitor meets, in turn: magic packets with and without a
// password or a header before them, and datagrams that are none.
std::vector<Bytes> MixedDatagrams() {
  packet::MagicPacket magic;
  packet::BuildMagicPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, magic);
  const Bytes plain(magic.begin(), magic.end());
  Bytes password(plain.size() + 6, 0x07);
  std::copy(plain.begin(), plain.end(), password.begin());
  Bytes offset(42 + plain.size(), 0xAA);
  std::copy(plain.begin(), plain.end(), offset.begin() + 42);
  Bytes differs = plain;
  differs[60] ^= 0x01;
  Bytes large(1400, 0x20);
  std::copy(plain.begin(), plain.end(), large.begin() + 1000);
  const std::string hello = "hello";
  return {plain, password, offset, differs, Bytes(hello.begin(), hello.end()), Bytes(300, 0x55),
          large};
}

struct Child {
  pid_t pid = 0;
  std::string out_path;
  std::string err_path;
};

Child Start(const std::vector<std::string>& argv, const std::string& name) {
  Child child;
  child.out_path = "/tmp/listen-flood-" + name + "-" + std::to_string(::getpid()) + ".out";
  child.err_path = "/tmp/listen-flood-" + name + "-" + std::to_string(::getpid()) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Result {
  long lines = 0;
  double cpu_seconds = 0;
  std::string summary;
};

Result Stop(const Child& child) {
  ::kill(child.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(child.pid, &status, 0, &usage);
  Result result;
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream out(child.out_path);
  result.lines = std::count(std::istreambuf_iterator<char>(out), {}, '\n');
  std::ifstream err(child.err_path);
  for (std::string line; std::getline(err, line);) {
    if (line.find("magic packet") != std::string::npos) result.summary = line;
  }
  ::unlink(child.out_path.c_str());
  ::unlink(child.err_path.c_str());
  return result;
}

void RunOnce(long datagrams) {
  const std::uint16_t monitor_port = FreePort();
  const std::uint16_t floor_port = FreePort();
  const char* other = std::getenv("LISTEN_FLOOD_MONITOR");
  const char* bind = std::getenv("LISTEN_FLOOD_BIND");
  std::vector<std::string> monitor_argv = {other != nullptr ? other : MAGICPACKET_LISTEN_BINARY,
                                           "--port=" + std::to_string(monitor_port)};
  if (bind == nullptr || *bind != '\0') {
    monitor_argv.push_back(std::string("--bind=") + (bind != nullptr ? bind : "127.0.0.1"));
  }
  const Child monitor = Start(monitor_argv, "monitor");
  const Child floor = Start({FLOOR_LISTEN_BINARY, std::to_string(floor_port)}, "floor");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::vector<Bytes> kinds = MixedDatagrams();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to[2] = {};
  const std::uint16_t ports[2] = {monitor_port, floor_port};
  for (int i = 0; i < 2; ++i) {
    to[i].sin_family = AF_INET;
    to[i].sin_port = htons(ports[i]);
    to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < datagrams; ++n) {
    const Bytes& datagram = kinds[static_cast<std::size_t>(n) % kinds.size()];
    // Alternate which receiver gets each datagram first.
    for (int i = 0; i < 2; ++i) {
      const sockaddr_in& target = to[(n + i) % 2];
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target);
    }
  }
  const double flood_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  // Both are done once neither output has grown for half a second.
  long long sizes[2] = {-1, -1};
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long now[2] = {FileSize(monitor.out_path), FileSize(floor.out_path)};
    quiet = now[0] == sizes[0] && now[1] == sizes[1] ? quiet + 1 : 0;
    sizes[0] = now[0];
    sizes[1] = now[1];
  }
  const Result mine = Stop(monitor);
  const Result base = Stop(floor);
  const double mine_per_line = mine.cpu_seconds / static_cast<double>(std::max(mine.lines, 1L));
  const double base_per_line = base.cpu_seconds / static_cast<double>(std::max(base.lines, 1L));
  std::printf("flood of %ld datagrams to each in %.2f s\n", datagrams, flood_seconds);
  std::printf("  C floor:            %7ld lines, CPU %.3f s, %.2f us per line\n", base.lines,
              base.cpu_seconds, base_per_line * 1e6);
  std::printf("  magicpacket-listen: %7ld lines, CPU %.3f s, %.2f us per line\n", mine.lines,
              mine.cpu_seconds, mine_per_line * 1e6);
  std::printf("  (%s)\n", mine.summary.c_str());
  std::printf("  lines %.3f times the floor's, CPU per line %.2f times the floor's\n",
              static_cast<double>(mine.lines) / static_cast<double>(std::max(base.lines, 1L)),
              mine_per_line / base_per_line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const long datagrams = argc > 1 ? std::atol(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  for (int run = 0; run < runs; ++run) RunOnce(datagrams);
  return 0;
}
