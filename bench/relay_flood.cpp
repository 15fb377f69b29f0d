// magicpacket-relay against magicpacket-listen and a minimal C relay (minimal_relay.c)
// under one flood, in two network namespaces of its own: the flood comes from one over a
// veth pair into the other, where the three listen and the relays' broadcasts go out of a
// veth pair of their own and nowhere else (from the relay's own addresses nothing would be
// relayed). Every datagram goes to each, one after the other, so that all see the same
// load at the same time. The flood mixes magic packets for allowed MACs (each relayed once
// a second, the rest duplicates) and for MACs not in the allow list (denied); with ALLOWED
// 0, every packet is for a MAC of its own and the relay takes any (--allow-any), so that
// both relays relay all they take. Prints for each the lines written and the CPU time
// (user + system, from wait4) per line, and for the relays the CPU per relayed packet.
// Needs root. Usage: relay-flood [DATAGRAMS] [RUNS] [ALLOWED]
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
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

extern char** environ;

namespace {

// The namespace where the relay and the monitor run: nothing else listens there.
constexpr const char* kReceiverAddress = "10.98.0.1";
constexpr std::uint16_t kRelayPort = 40009;
constexpr std::uint16_t kMonitorPort = 40010;
constexpr std::uint16_t kMinimalPort = 40011;
constexpr int kReceivers = 3;

struct Child {
  pid_t pid = 0;
  std::string out_path;
  std::string err_path;
};

Child Start(const std::vector<std::string>& argv, const std::string& name) {
  Child child;
  const std::string stem = "/tmp/relay-flood-" + name + "-" + std::to_string(::getpid());
  child.out_path = stem + ".out";
  child.err_path = stem + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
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
  std::string summary;  // the last line of standard error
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
  for (std::string line; std::getline(err, line);) result.summary = line;
  ::unlink(child.out_path.c_str());
  ::unlink(child.err_path.c_str());
  return result;
}

packet::MacAddress MacNumber(long n) {
  return {0x02,
          0x00,
          static_cast<std::uint8_t>(n >> 24),
          static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

// An allow list of `allowed` MACs: numbers 0 to allowed - 1.
std::string WriteAllowList(long allowed) {
  const std::string path = "/tmp/relay-flood-allow-" + std::to_string(::getpid());
  std::ofstream file(path);
  for (long n = 0; n < allowed; ++n) file << packet::FormatMacText(MacNumber(n)) << '\n';
  return path;
}

// The relayed count at the start of a summary line "PROGRAM: N relayed, ...".
long RelayedIn(const std::string& summary) {
  const std::size_t colon = summary.find(": ");
  return colon == std::string::npos ? 0 : std::atol(summary.c_str() + colon + 2);
}

void RunOnce(long datagrams, long allowed, const std::string& allow_path,
             const std::string& enter) {
  const std::string bind = std::string("--bind=") + kReceiverAddress;
  const Child relay = Start(
      {"nsenter", enter, MAGICPACKET_RELAY_BINARY, bind, "--port=" + std::to_string(kRelayPort),
       "--to=bench0", allowed == 0 ? std::string("--allow-any") : "--allow=" + allow_path,
       "--rate=1000000,1000000", "--rate-source=1000000"},
      "relay");
  const Child monitor = Start(
      {"nsenter", enter, MAGICPACKET_LISTEN_BINARY, bind, "--port=" + std::to_string(kMonitorPort)},
      "monitor");
  const Child minimal = Start({"nsenter", enter, MINIMAL_RELAY_BINARY, kReceiverAddress,
                               std::to_string(kMinimalPort), "bench0", "10.99.0.255"},
                              "minimal");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to[kReceivers] = {};
  const std::uint16_t ports[kReceivers] = {kRelayPort, kMonitorPort, kMinimalPort};
  for (int i = 0; i < kReceivers; ++i) {
    to[i].sin_family = AF_INET;
    to[i].sin_port = htons(ports[i]);
    inet_pton(AF_INET, kReceiverAddress, &to[i].sin_addr);
  }
  const auto start = std::chrono::steady_clock::now();
  packet::MagicPacket magic;
  for (long n = 0; n < datagrams; ++n) {
    // Even: an allowed MAC, in turn through the list; odd: one that is not listed.
    const long number = allowed == 0 ? n : n % 2 == 0 ? (n / 2) % allowed : allowed + n;
    packet::BuildMagicPacket(MacNumber(number), magic);
    for (int i = 0; i < kReceivers; ++i) {
      const sockaddr_in& target = to[(n + i) % kReceivers];
      ::sendto(fd, magic.data(), magic.size(), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target);
    }
  }
  const double flood_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  long long sizes[2] = {-1, -1};
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long now[2] = {FileSize(relay.out_path), FileSize(monitor.out_path)};
    quiet = now[0] == sizes[0] && now[1] == sizes[1] ? quiet + 1 : 0;
    sizes[0] = now[0];
    sizes[1] = now[1];
  }
  // (The minimal relay's lines stay in its buffer until it ends; its count is in its summary.)
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 0.5;
  const Result mine = Stop(relay);
  const Result base = Stop(monitor);
  const Result floor = Stop(minimal);
  const long relayed = RelayedIn(mine.summary);
  const long floor_relayed = RelayedIn(floor.summary);
  const double mine_per_line = mine.cpu_seconds / static_cast<double>(std::max(mine.lines, 1L));
  const double base_per_line = base.cpu_seconds / static_cast<double>(std::max(base.lines, 1L));
  std::printf("flood of %ld datagrams to each in %.2f s (%ld allowed MACs)\n", datagrams,
              flood_seconds, allowed);
  std::printf("  magicpacket-listen: %7ld lines, CPU %.3f s, %.2f us per line\n", base.lines,
              base.cpu_seconds, base_per_line * 1e6);
  std::printf("  magicpacket-relay:  %7ld lines, CPU %.3f s, %.2f us per line\n", mine.lines,
              mine.cpu_seconds, mine_per_line * 1e6);
  std::printf("  (%s)\n", mine.summary.c_str());
  std::printf("  %ld relayed, %.0f per second until the last line; CPU per relay %.2f us\n",
              relayed, static_cast<double>(relayed) / waited,
              relayed > 0 ? mine.cpu_seconds / static_cast<double>(relayed) * 1e6 : 0.0);
  std::printf("  lines %.3f times the monitor's, CPU per line %.2f times the monitor's\n",
              static_cast<double>(mine.lines) / static_cast<double>(std::max(base.lines, 1L)),
              mine_per_line / base_per_line);
  const double mine_per_relay = relayed > 0 ? mine.cpu_seconds / static_cast<double>(relayed) : 0.0;
  const double floor_per_relay =
      floor_relayed > 0 ? floor.cpu_seconds / static_cast<double>(floor_relayed) : 0.0;
  std::printf("  minimal C relay:    %7ld relayed, CPU %.3f s, %.2f us per relay\n", floor_relayed,
              floor.cpu_seconds, floor_per_relay * 1e6);
  // With an allow list the relays do different work: only ALLOWED 0 compares them.
  if (allowed == 0) {
    std::printf("  CPU per relay: magicpacket-relay %.2f us, %.2f times the minimal relay's\n",
                mine_per_relay * 1e6, floor_per_relay > 0 ? mine_per_relay / floor_per_relay : 0.0);
  }
  std::fflush(stdout);
}

// Holds the receivers' network namespace open while the benchmark runs.
pid_t StartNamespaceHolder() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char made = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (::write(ready[1], &made, 1) != 1 || made == 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char made = 0;
  const bool ok = pid > 0 && ::read(ready[0], &made, 1) == 1 && made == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return ok ? pid : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long datagrams = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const long allowed = argc > 3 ? std::max(0L, std::atol(argv[3])) : 1000;
  // The sender's namespace, and the receivers' beside it.
  const pid_t holder = ::unshare(CLONE_NEWNET) == 0 ? StartNamespaceHolder() : -1;
  const std::string pid = std::to_string(holder);
  const std::string setup =
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add flood0 type veth peer name flood1; ip link set flood1 netns " +
      pid +
      ";"
      " ip addr add 10.98.0.2/24 dev flood0; ip link set flood0 up;"
      " nsenter --net=/proc/" +
      pid +
      "/ns/net sh -c 'set -e; ip link set lo up;"
      " ip addr add " +
      kReceiverAddress +
      "/24 dev flood1; ip link set flood1 up;"
      " ip link add bench0 type veth peer name bench1; ip addr add 10.99.0.1/24 dev bench0;"
      " ip link set bench0 up; ip link set bench1 up'; sleep 1";
  if (holder < 0 || std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "relay-flood: needs root for network namespaces of its own\n");
    if (holder > 0) ::kill(holder, SIGKILL);
    return 1;
  }
  const std::string allow_path = WriteAllowList(allowed);
  for (int run = 0; run < runs; ++run) {
    RunOnce(datagrams, allowed, allow_path, "--net=/proc/" + pid + "/ns/net");
  }
  ::unlink(allow_path.c_str());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  return 0;
}
