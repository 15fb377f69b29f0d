// How long a lone datagram's line takes to reach the reader: magicpacket-listen against a
// C floor (bench/cli/floor_latency.c: recv and write per datagram) in the same run, the
// two taking turns, one datagram at a time on loopback with a pause between. Prints the
// median and the 90th percentile of each, from the sendto to the read of the whole line.
// Then the monitor's resident memory (VmRSS) listening on 1 and on 100 ports, idle and
// after one datagram to each port.
// Usage: listen-latency [SAMPLES]; LISTEN_LATENCY_MONITOR=PATH runs another build of the
// monitor in its place.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "udp_listener.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::uint16_t FreePort() { return testing_support::UdpListener("127.0.0.1").Port(); }

// A program whose standard output (and error) the bench reads through pipes.
struct Child {
  pid_t pid = 0;
  int out = -1;
  int err = -1;
};

Child Start(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

void Stop(Child& child) {
  ::kill(child.pid, SIGTERM);
  ::waitpid(child.pid, nullptr, 0);
  ::close(child.out);
  ::close(child.err);
}

// Reads `fd` until a newline or `limit` passes; false on the limit.
bool ReadLine(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    if (chunk[n - 1] == '\n') return true;
  }
}

void WaitForListening(const Child& child) {
  std::string text;
  char chunk[512];
  while (text.find("listening") == std::string::npos) {
    const ssize_t n = ::read(child.err, chunk, sizeof chunk);
    if (n <= 0) std::exit(1);
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

void Send(int fd, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char payload[] = "hello";
  ::sendto(fd, payload, sizeof payload - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string MonitorBinary() {
  const char* other = std::getenv("LISTEN_LATENCY_MONITOR");
  return other != nullptr ? other : MAGICPACKET_LISTEN_BINARY;
}

void MeasureLatency(int samples) {
  const std::uint16_t monitor_port = FreePort();
  const std::uint16_t floor_port = FreePort();
  Child monitor =
      Start({MonitorBinary(), "--bind=127.0.0.1", "--port=" + std::to_string(monitor_port)});
  Child floor = Start({FLOOR_LATENCY_BINARY, std::to_string(floor_port)});
  WaitForListening(monitor);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<double> mine;
  std::vector<double> base;
  for (int i = 0; i < samples; ++i) {
    // Take turns, and alternate which goes first.
    for (int k = 0; k < 2; ++k) {
      const bool to_monitor = (i + k) % 2 == 0;
      const auto start = Clock::now();
      Send(fd, to_monitor ? monitor_port : floor_port);
      if (!ReadLine(to_monitor ? monitor.out : floor.out, std::chrono::seconds(2))) {
        std::fprintf(stderr, "no line from the %s\n", to_monitor ? "monitor" : "floor");
        std::exit(1);
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      (to_monitor ? mine : base).push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::close(fd);
  Stop(monitor);
  Stop(floor);
  std::printf("lone datagram to the reader, %d samples each\n", samples);
  std::printf("  C floor:            median %.3f ms, 90th percentile %.3f ms\n",
              Percentile(base, 0.5), Percentile(base, 0.9));
  std::printf("  magicpacket-listen: median %.3f ms, 90th percentile %.3f ms\n",
              Percentile(mine, 0.5), Percentile(mine, 0.9));
  std::printf("  median above the floor's: %.3f ms\n",
              Percentile(mine, 0.5) - Percentile(base, 0.5));
}

void MeasureMemory(int ports) {
  std::vector<std::string> argv = {MonitorBinary(), "--bind=127.0.0.1"};
  std::vector<std::uint16_t> chosen;
  while (static_cast<int>(chosen.size()) < ports) {
    const std::uint16_t port = FreePort();
    if (std::find(chosen.begin(), chosen.end(), port) != chosen.end()) continue;
    chosen.push_back(port);
    argv.push_back("--port=" + std::to_string(port));
  }
  Child monitor = Start(argv);
  WaitForListening(monitor);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = ResidentKiB(monitor.pid);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  for (const std::uint16_t port : chosen) {
    Send(fd, port);
    ReadLine(monitor.out, std::chrono::seconds(2));
  }
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long used = ResidentKiB(monitor.pid);
  Stop(monitor);
  std::printf("  %3d port%s: resident %ld KiB idle, %ld KiB after one datagram to each\n", ports,
              ports == 1 ? " " : "s", idle, used);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 200;
  MeasureLatency(samples);
  std::printf("resident memory of the monitor\n");
  MeasureMemory(1);
  MeasureMemory(100);
  return 0;
}
