#include "cli/listen_cli.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "cli/common/program.h"
#include "cli/listen_ethernet.h"
#include "cli/listen_options.h"
#include "cli/listen_output.h"
#include "cli/listen_receive.h"
#include "cli/listen_udp.h"
#include "cli/listen_wait.h"
#include "packet/magic_packet.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: magicpacket-listen [--bind=ADDRESS] [--port=PORT]... [--ethernet=IFACE]\n"
    "                          [--count=N] [--timeout=SECONDS] [--buffer=BYTES] [--json]\n"
    "Listens for UDP datagrams (and Wake-on-LAN Ethernet frames) and prints one line for\n"
    "each: the time it arrived, the sender, the port it arrived on, its length, and the MAC\n"
    "of a magic packet or why it is not one.\n"
    "\n"
    "  --bind=ADDRESS     IPv4 address to listen on (default: every address)\n"
    "  --port=PORT        UDP port, may be repeated (default: 7 and 9)\n"
    "  --ethernet=IFACE   also take frames of EtherType 0x0842 on IFACE (needs CAP_NET_RAW)\n"
    "  --count=N          exit with status 0 once N magic packets were seen\n"
    "  --timeout=SECONDS  exit with status 1 when the time runs out first (at most 1e9)\n"
    "  --buffer=BYTES     receive buffer per socket (default: 4194304, as far as allowed)\n"
    "  --json             print each line as a JSON object\n"
    "  --help             shows this help\n"
    "  --version          shows the version\n"
    "\n"
    "Exit status: 0 after --count magic packets, 1 on --timeout, 2 for bad usage or a port\n"
    "that cannot be listened on, 3 when standard output takes no more, 130 on SIGINT and\n"
    "143 on SIGTERM.\n";

constexpr Program kProgram{"magicpacket-listen", kUsage};

// Lines kept for a slow reader at most; beyond them the monitor stops reading, and
// reports what the kernel then drops.
constexpr std::size_t kMaxPendingBytes = 1 << 20;
// Lines are written together once this many bytes wait, or once the oldest waited this
// long: under a flood, one write carries hundreds of lines, and a person watching still
// sees each line at once.
constexpr std::size_t kWriteAtBytes = 16 << 10;
constexpr int kLingerMs = 5;
// After traffic, an idle monitor asks the kernel this often about drops since the last
// datagram, which no later datagram has told.
constexpr int kDropQuestionMs = 500;

std::string Counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string OpenListeners(const ListenOptions& options, Listeners& listeners, int& buffer_got) {
  std::string why = OpenUdpListeners(options, listeners, buffer_got);
  if (why.empty() && options.ethernet_interface) {
    why = OpenEthernetListener(*options.ethernet_interface, options.receive_buffer, listeners,
                               buffer_got);
  }
  return why;
}

void AnnounceListening(const ListenOptions& options, int buffer_got, std::FILE* err) {
  std::string text = "listening on " + options.bind_text + " port";
  text += options.ports.size() > 1 ? "s " : " ";
  for (const std::uint16_t port : options.ports) {
    if (port != options.ports.front()) text += ", ";
    text += std::to_string(port);
  }
  if (options.ethernet_interface) {
    text += " and for Wake-on-LAN frames on " + *options.ethernet_interface;
  }
  PrintError(kProgram, err, text);
  if (options.receive_buffer_given && buffer_got < options.receive_buffer) {
    PrintError(kProgram, err,
               "the receive buffer is " + std::to_string(buffer_got) + " bytes, not the " +
                   std::to_string(options.receive_buffer) +
                   " asked for: raise net.core.rmem_max, or give the program the "
                   "CAP_NET_ADMIN capability");
  }
  std::fflush(err);
}

// Receives, prints and counts until one of the ends comes.
class Monitor {
 public:
  Monitor(const ListenOptions& options, Listeners& listeners, int out_fd, std::FILE* err)
      : options_(options),
        listeners_(listeners),
        ready_(listeners.size(), true),
        output_(out_fd),
        err_(err),
        deadline_(options.timeout_seconds) {}

  int Run();

 private:
  enum class Step { kGoOn, kCounted, kFailed };
  using Clock = std::chrono::steady_clock;

  Step ReceiveWaiting(bool& more, bool& got);
  int LingerMsLeft() const;
  bool PrintArrival(const Arrival& arrival);
  void ReportDrops(bool ask_now);
  void WaitForWork();
  bool FlushPending(bool wait);
  int End(int status, bool wait_for_reader);
  int EndWithWriteError();
  void PrintSummary();

  const ListenOptions& options_;
  Listeners& listeners_;
  std::vector<bool> ready_;
  LineOutput output_;
  std::FILE* err_;
  StopSignals signals_;
  Deadline deadline_;
  TimeText times_;
  std::uint64_t magic_packets_ = 0;
  std::uint64_t others_ = 0;
  std::uint64_t drops_ = 0;
  bool traffic_since_question_ = false;
  bool wait_briefly_ = false;
  Clock::time_point last_question_ = Clock::now();
  Clock::time_point first_line_at_ = Clock::now();
};

int Monitor::Run() {
  for (;;) {
    if (signals_.Caught() != 0) return End(kListenExitSignalBase + signals_.Caught(), true);
    if (deadline_.Passed()) return End(kListenExitTimedOut, false);
    bool more = false;
    bool got = false;
    if (output_.PendingBytes() < kMaxPendingBytes) {
      const bool had_lines = output_.PendingBytes() > 0;
      const Step step = ReceiveWaiting(more, got);
      if (step == Step::kCounted) return End(kListenExitCounted, true);
      if (step == Step::kFailed) return End(kListenExitFailed, false);
      if (!had_lines) first_line_at_ = Clock::now();
    }
    if (LingerMsLeft() == 0 && !output_.WriteSome()) return EndWithWriteError();
    // While a batch came full, more is waiting: read on without asking poll.
    if (more) continue;
    // A lone socket that just had data is likely to have more soon: a read that waits a
    // moment for it costs one system call where poll and a read cost two.
    if (got && listeners_.size() == 1 && output_.PendingBytes() < kMaxPendingBytes) {
      wait_briefly_ = true;
      ready_[0] = true;
      continue;
    }
    WaitForWork();
  }
}

// How long the pending lines may still wait for more company: 0 when they are due (or
// there are none), else the milliseconds left.
int Monitor::LingerMsLeft() const {
  if (output_.PendingBytes() == 0 || output_.PendingBytes() >= kWriteAtBytes) return 0;
  const auto age =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_line_at_);
  return age.count() >= kLingerMs ? 0 : kLingerMs - static_cast<int>(age.count());
}

// Reads one batch from each listener that has data and prints it.
Monitor::Step Monitor::ReceiveWaiting(bool& more, bool& got) {
  const bool wait_briefly = std::exchange(wait_briefly_, false);
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (!ready_[i]) continue;
    Listener& listener = *listeners_[i];
    const int count = listener.ReadBatch(wait_briefly);
    if (count < 0) {
      PrintError(kProgram, err_, std::string("cannot receive: ") + std::strerror(errno));
      return Step::kFailed;
    }
    for (int k = 0; k < count; ++k) {
      if (PrintArrival(listener.At(k))) {
        ReportDrops(false);
        return Step::kCounted;
      }
    }
    if (count > 0) traffic_since_question_ = got = true;
    ready_[i] = listener.BatchWasFull();
    more = more || ready_[i];
  }
  ReportDrops(false);
  return Step::kGoOn;
}

// Appends the line for one arrival; true once --count magic packets were seen.
bool Monitor::PrintArrival(const Arrival& arrival) {
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  if (options_.json) {
    AppendJsonLine(arrival, reading, times_, output_.Pending());
  } else {
    AppendTextLine(arrival, reading, times_, output_.Pending());
  }
  if (reading.kind != packet::MagicPacketReading::Kind::kMagicPacket) {
    ++others_;
    return false;
  }
  ++magic_packets_;
  return options_.count && magic_packets_ >= *options_.count;
}

void Monitor::ReportDrops(bool ask_now) {
  std::uint64_t fresh = 0;
  for (const auto& listener : listeners_) fresh += listener->TakeNewDrops(ask_now);
  if (ask_now) {
    traffic_since_question_ = false;
    last_question_ = Clock::now();
  }
  if (fresh == 0) return;
  drops_ += fresh;
  PrintError(kProgram, err_, Counted(fresh, "datagram", "datagrams") + " dropped by the kernel");
  std::fflush(err_);
}

// Sleeps until a listener has data, standard output takes more, a signal comes, the
// deadline passes, or it is time to ask about drops.
void Monitor::WaitForWork() {
  int cap_ms = -1;
  if (traffic_since_question_) {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_question_);
    if (since.count() >= kDropQuestionMs) {
      ReportDrops(true);
    } else {
      cap_ms = kDropQuestionMs - static_cast<int>(since.count());
    }
  }
  const int linger_ms = LingerMsLeft();
  if (linger_ms > 0 && (cap_ms < 0 || linger_ms < cap_ms)) cap_ms = linger_ms;
  const bool reading = output_.PendingBytes() < kMaxPendingBytes;
  std::vector<pollfd> fds;
  if (reading) {
    for (const auto& listener : listeners_) fds.push_back({listener->fd(), POLLIN, 0});
  }
  if (output_.PendingBytes() > 0 && linger_ms == 0) fds.push_back({output_.fd(), POLLOUT, 0});
  fds.push_back({signals_.fd(), POLLIN, 0});
  if (!WaitForReady(fds, deadline_.WaitMs(cap_ms))) {
    PrintError(kProgram, err_, std::string("poll failed: ") + std::strerror(errno));
  }
  for (std::size_t i = 0; reading && i < listeners_.size(); ++i) {
    ready_[i] = (fds[i].revents & (POLLIN | POLLERR)) != 0;
  }
  if (fds.back().revents & POLLIN) signals_.Drain();
}

// Writes the lines still pending; with `wait`, waits for the reader until they are
// written, the deadline passes or one more signal comes. False on a write error.
bool Monitor::FlushPending(bool wait) {
  const int signals_before = signals_.Count();
  for (;;) {
    if (!output_.WriteSome()) return false;
    if (output_.PendingBytes() == 0 || !wait) return true;
    if (deadline_.Passed() || signals_.Count() > signals_before) return true;
    std::vector<pollfd> fds = {{output_.fd(), POLLOUT, 0}, {signals_.fd(), POLLIN, 0}};
    WaitForReady(fds, deadline_.WaitMs(-1));
    if (fds.back().revents & POLLIN) signals_.Drain();
  }
}

int Monitor::End(int status, bool wait_for_reader) {
  if (!FlushPending(wait_for_reader)) return EndWithWriteError();
  if (const std::size_t lost = output_.PendingLines(); lost > 0) {
    PrintError(kProgram, err_,
               Counted(lost, "line was", "lines were") +
                   " not written: standard output took no more before the end");
  }
  ReportDrops(true);
  PrintSummary();
  return status;
}

int Monitor::EndWithWriteError() {
  PrintError(kProgram, err_,
             std::string("cannot write to standard output: ") + std::strerror(output_.error()));
  ReportDrops(true);
  PrintSummary();
  return kListenExitWriteFailed;
}

void Monitor::PrintSummary() {
  PrintError(kProgram, err_,
             Counted(magic_packets_, "magic packet", "magic packets") + ", " +
                 Counted(others_, "other datagram", "other datagrams") + ", " +
                 Counted(drops_, "datagram", "datagrams") + " dropped by the kernel");
  std::fflush(err_);
}

// --help and --version write to `out` too: a failed write is an error there as well.
int CheckEarlyOutput(int status, std::FILE* out, std::FILE* err) {
  if (std::fflush(out) == 0 && !std::ferror(out)) return status;
  PrintError(kProgram, err,
             std::string("cannot write to standard output: ") + std::strerror(errno));
  return kListenExitWriteFailed;
}

}  // namespace

int RunListen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const ListenOptions options = ParseListenOptions(args);
  if (const auto status =
          EndEarly(kProgram, options.usage_error, options.flags, out, err, kListenExitFailed)) {
    return CheckEarlyOutput(*status, out, err);
  }
  Listeners listeners;
  int buffer_got = options.receive_buffer;
  if (const std::string why = OpenListeners(options, listeners, buffer_got); !why.empty()) {
    PrintError(kProgram, err, why);
    return kListenExitFailed;
  }
  AnnounceListening(options, buffer_got, err);
  std::fflush(out);
  return Monitor(options, listeners, fileno(out), err).Run();
}

}  // namespace cli
