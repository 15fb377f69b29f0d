#include "listen_cli.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "packet/magic_packet.h"
#include "program.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-listen [--bind=ADDRESS] [--port=PORT]... [--count=N] [--timeout=SECONDS]\n"
    "Listens for UDP datagrams and prints one line for each: the local time, the sender, the\n"
    "port it arrived on, its length, and the MAC of a magic packet or why it is not one.\n"
    "\n"
    "  --bind=ADDRESS     IPv4 address to listen on (default: every address)\n"
    "  --port=PORT        UDP port, may be repeated (default: 7 and 9)\n"
    "  --count=N          exit with status 0 once N magic packets were seen\n"
    "  --timeout=SECONDS  exit with status 1 when the time runs out first\n"
    "  --help             shows this help\n"
    "  --version          shows the version\n"
    "\n"
    "Exit status: 0 after --count magic packets, 1 on --timeout, 2 for bad usage or a port\n"
    "that cannot be bound.\n";

constexpr Program kProgram{"magicpacket-listen", kUsage};

struct Options {
  in_addr bind_address{htonl(INADDR_ANY)};
  std::string bind_text = "0.0.0.0";
  std::vector<std::uint16_t> ports;
  std::optional<unsigned long> count;
  std::optional<double> timeout_seconds;
  StandardFlags flags;
  std::optional<std::string> usage_error;
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Applies one option's value; returns the error text, empty when fine.
std::string ApplyOption(std::string_view name, const std::string& value, Options& options) {
  if (name == "--bind") {
    if (inet_pton(AF_INET, value.c_str(), &options.bind_address) != 1) {
      return "'" + value + "' is not an IPv4 address";
    }
    options.bind_text = value;
  } else if (name == "--port") {
    const auto port = ParseNumber<unsigned>(value);
    if (!port || *port < 1 || *port > 65535) return "'" + value + "' is not a port from 1 to 65535";
    options.ports.push_back(static_cast<std::uint16_t>(*port));
  } else if (name == "--count") {
    const auto count = ParseNumber<unsigned long>(value);
    if (!count || *count == 0) return "'" + value + "' is not a count from 1 up";
    options.count = *count;
  } else {
    const auto seconds = ParseNumber<double>(value);
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
      return "'" + value + "' is not a number of seconds above 0";
    }
    options.timeout_seconds = *seconds;
  }
  return {};
}

// Reads the options; bad usage leaves its message in `usage_error`.
Options ParseOptions(const std::vector<std::string>& args) {
  static constexpr std::string_view kValued[] = {"--bind", "--port", "--count", "--timeout"};
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options.flags.Take(arg)) continue;
    std::string error;
    bool known = false;
    for (const std::string_view name : kValued) {
      if (const auto value = TakeValue(args, i, name, error)) {
        error = ApplyOption(name, *value, options);
        known = true;
        break;
      }
      if (!error.empty()) break;
    }
    if (!known && error.empty()) {
      error = arg.starts_with("-") ? "unknown option " + arg : "unexpected argument " + arg;
    }
    if (!error.empty()) {
      options.usage_error = error;
      return options;
    }
  }
  if (options.ports.empty()) options.ports = {7, 9};
  std::sort(options.ports.begin(), options.ports.end());
  options.ports.erase(std::unique(options.ports.begin(), options.ports.end()), options.ports.end());
  return options;
}

std::string BindFailure(int error, const Options& options, std::uint16_t port) {
  const std::string where =
      "cannot listen on " + options.bind_text + " port " + std::to_string(port);
  switch (error) {
    case EACCES:
      return where +
             ": a port below 1024 needs privilege; use a port from 1024 up, or give the "
             "program the CAP_NET_BIND_SERVICE capability";
    case EADDRINUSE:
      return where + ": the port is already in use";
    case EADDRNOTAVAIL:
      return where + ": the address is not one of this machine's";
    default:
      return where + ": " + std::strerror(error);
  }
}

// "2026-12-16T09:30:00.123+09:00": local time with milliseconds and the UTC offset.
std::string LocalTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char line[64];
  std::snprintf(line, sizeof line, "%s.%03d%.3s:%.2s", date, static_cast<int>(millis), zone,
                zone + 3);
  return line;
}

class Sockets {
 public:
  ~Sockets() {
    for (const pollfd& p : fds) ::close(p.fd);
  }
  std::vector<pollfd> fds;
  std::vector<std::uint16_t> ports;
};

}  // namespace

int RunListen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const Options options = ParseOptions(args);
  if (const auto status =
          EndEarly(kProgram, options.usage_error, options.flags, out, err, kListenFailed)) {
    return *status;
  }

  Sockets sockets;
  std::string listening = "listening on " + options.bind_text + " port";
  listening += options.ports.size() > 1 ? "s " : " ";
  for (const std::uint16_t port : options.ports) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      PrintError(kProgram, err, std::string("cannot create a socket: ") + std::strerror(errno));
      return kListenFailed;
    }
    sockets.fds.push_back({fd, POLLIN, 0});
    sockets.ports.push_back(port);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr = options.bind_address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      PrintError(kProgram, err, BindFailure(errno, options, port));
      return kListenFailed;
    }
    if (port != options.ports.front()) listening += ", ";
    listening += std::to_string(port);
  }
  PrintError(kProgram, err, listening);
  std::fflush(err);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (options.timeout_seconds) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*options.timeout_seconds));
  }
  unsigned long seen = 0;
  std::vector<std::uint8_t> datagram(65536);
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return kListenTimedOut;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int ready = ::poll(sockets.fds.data(), sockets.fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      PrintError(kProgram, err, std::string("poll failed: ") + std::strerror(errno));
      return kListenFailed;
    }
    for (std::size_t i = 0; ready > 0 && i < sockets.fds.size(); ++i) {
      if ((sockets.fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t length = ::recvfrom(sockets.fds[i].fd, datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);
      if (length < 0) continue;
      const auto reading =
          packet::ReadMagicPacket(datagram.data(), static_cast<std::size_t>(length));
      char sender[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
      std::fprintf(out, "%s from %s:%u to port %u, %zd bytes: %s\n", LocalTimestamp().c_str(),
                   sender, ntohs(from.sin_port), sockets.ports[i], length,
                   packet::DescribeMagicPacket(reading).c_str());
      std::fflush(out);
      if (reading.kind == packet::MagicPacketReading::Kind::kMagicPacket) ++seen;
      if (options.count && seen >= *options.count) return kListenCounted;
    }
  }
}

}  // namespace cli
