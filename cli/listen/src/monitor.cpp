#include "cli/listen/monitor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/common/program.h"
#include "cli/listen/options.h"
#include "cli/listen/output.h"
#include "network/drain.h"
#include "network/drops.h"
#include "network/ethernet_receiver.h"
#include "network/receiver.h"
#include "network/signals.h"
#include "network/udp_receiver.h"
#include "network/writer.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"

namespace cli {
namespace {

using network::Arrival;
using network::Counted;
using network::Deadline;
using network::DropWatch;
using network::kMaxPendingBytes;
using network::LineWriter;
using network::Listeners;
using network::RealNow;
using network::ReceiveBuffer;
using network::Receiver;
using network::StopSignals;
using network::TimeText;

constexpr std::string_view kUsage =
    "Usage: magicpacket-listen [-4 | -6] [--bind=ADDRESS] [--port=PORT]... [--ethernet=IFACE]\n"
    "                          [--count=N] [--timeout=SECONDS] [--buffer=BYTES] [--json]\n"
    "Listens for UDP datagrams (and Wake-on-LAN Ethernet frames) and prints one line for\n"
    "each: the time it arrived, the sender, the port it arrived on, its length, and the MAC\n"
    "of a magic packet or why it is not one.\n"
    "\n"
    "  --bind=ADDRESS     IPv4 or IPv6 address to listen on, a link-local one with its\n"
    "                     interface (fe80::1%eth0); default: every address, IPv6 and IPv4\n"
    "  -4, --ipv4         IPv4 only (default address 0.0.0.0)\n"
    "  -6, --ipv6         IPv6 only (default address ::)\n"
    "  --port=PORT        UDP port or service name, may be repeated (default: 7 and 9)\n"
    "  --ethernet=IFACE   also take frames of EtherType 0x0842 on IFACE (needs CAP_NET_RAW)\n"
    "  --count=N          exit with status 0 once N magic packets were seen\n"
    "  --timeout=SECONDS  exit with status 1 when the time runs out first (at most 1e9)\n"
    "  --buffer=BYTES     receive buffer per socket (default: 4194304, as far as allowed)\n"
    "  --json             print each line as a JSON object\n"
    "  -h, --help         shows this help\n"
    "  -V, --version      shows the version\n"
    "\n"
    "Exit status: 0 after --count magic packets, 1 on --timeout, 2 for bad usage or a port\n"
    "that cannot be listened on, 3 when standard output takes no more, and 128 plus the\n"
    "signal's number on SIGHUP (129), SIGINT (130), SIGQUIT (131) and SIGTERM (143).\n";

constexpr Program kProgram{"magicpacket-listen", kUsage};

// Beyond kMaxPendingBytes of lines kept for a slow reader the monitor stops reading, and
// reports what the kernel then drops.
// While datagrams keep coming, lines are written together once this many bytes wait:
// under a flood one write carries hundreds of lines. As soon as no socket has more, the
// lines go out, so that a lone datagram's line does not wait; only after rounds that each
// found more (a flood) they may wait a moment longer for company.
constexpr std::size_t kWriteAtBytes = 16 << 10;
constexpr int kFloodLingerMs = 2;
// Datagrams that come closer together than this are a flood.
constexpr int kFloodGapMs = 1;
// How long the end reads what was queued before it, at most.
constexpr int kMaxRestMs = 2000;
// Up to this many sockets, a flood is read on without a poll between the reads.
constexpr std::size_t kReadWithoutPoll = 4;
void Say(std::FILE* err, std::string_view message) {
  network::SayWhole(err, kProgram.name, message);
}

// Opens the listeners; the address listened on, as the "listening on" line names it.
platform::Result<std::string> OpenListeners(const ListenOptions& options, Listeners& listeners,
                                            ReceiveBuffer& buffer) {
  platform::Result<std::string> listening_on =
      network::OpenUdpListeners(options, listeners, buffer);
  if (!listening_on || !options.ethernet_interface) return listening_on;
  if (auto opened = network::OpenEthernetListener(*options.ethernet_interface,
                                                  options.receive_buffer, listeners, buffer);
      !opened) {
    return opened.error();
  }
  return listening_on;
}

void AnnounceListening(const ListenOptions& options, const std::string& listening_on,
                       const ReceiveBuffer& buffer, std::FILE* err) {
  std::string text = "listening on " + listening_on + " port";
  text += options.ports.size() > 1 ? "s " : " ";
  for (const std::uint16_t port : options.ports) {
    if (port != options.ports.front()) text += ", ";
    text += std::to_string(port);
  }
  if (options.ethernet_interface) {
    text += " and for Wake-on-LAN frames on " + *options.ethernet_interface;
  }
  Say(err, text);
  if (options.receive_buffer_given && buffer.bytes < options.receive_buffer) {
    const std::string granted = std::to_string(buffer.bytes);
    Say(err, "the receive buffer is " + granted + " bytes, not the " +
                 std::to_string(options.receive_buffer) + " asked for: " +
                 (buffer.forced ? granted + " bytes is the most the kernel gives one socket"
                                : "raise net.core.rmem_max, or give the program the "
                                  "CAP_NET_ADMIN capability"));
  }
}

// Receives, prints and counts until one of the ends comes.
class Monitor {
 public:
  Monitor(const ListenOptions& options, Listeners& listeners, StopSignals& signals, int out_fd,
          std::FILE* err)
      : options_(options),
        listeners_(listeners),
        receiver_(listeners),
        output_(out_fd),
        err_(err),
        signals_(signals),
        deadline_(options.timeout_seconds),
        drops_(listeners) {}

  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  // How the end treats what arrived before it and is not printed yet.
  enum class Rest { kPrint, kLeave };

  std::optional<int> EndDue();
  bool WaitForWork(bool reading, bool busy, std::vector<pollfd>& fds, std::vector<bool>& ready);
  std::optional<int> ReadAndPrint(std::vector<bool>& ready, const timespec& asked_at, bool& busy);
  bool ReadRound(std::vector<bool>& ready, const timespec& asked_at, const timespec* until,
                 int& got, bool& more);
  bool PrintDue(bool at_end);
  bool PrintArrival(const Arrival& arrival, bool at_end);
  void ReportDrops(bool ask_now);
  int WaitMs(bool busy);
  bool Lingering(bool busy) const;
  void TakeTheRest(Rest rest);
  int End(int status, Rest rest, bool wait_for_reader);
  int EndWithWriteError();
  void PrintSummary();

  const ListenOptions& options_;
  Listeners& listeners_;
  Receiver receiver_;
  LineWriter output_;
  std::FILE* err_;
  StopSignals& signals_;
  Deadline deadline_;
  DropWatch drops_;
  TimeText times_;
  std::uint64_t magic_packets_ = 0;
  std::uint64_t others_ = 0;
  std::uint64_t left_unread_ = 0;
  std::uint64_t unformatted_lines_ = 0;  // read at the end, with no room left to keep them
  bool counted_ = false;
  bool failed_ = false;
  bool flood_ = false;  // data came again within kFloodGapMs
  Clock::time_point last_data_at_ = Clock::now();
  Clock::time_point lines_since_ = Clock::now();  // when the oldest waiting line came
};

// The status of an end that came (a signal, the deadline); nullopt while none did.
std::optional<int> Monitor::EndDue() {
  if (signals_.Caught() != 0) {
    return End(kListenExitSignalBase + signals_.Caught(), Rest::kPrint, true);
  }
  if (deadline_.Passed()) return End(kListenExitTimedOut, Rest::kPrint, false);
  return std::nullopt;
}

// Polls the listeners (while `reading`), a blocked standard output and the signals, and
// marks the listeners that are ready; false when poll failed, said on the error stream.
bool Monitor::WaitForWork(bool reading, bool busy, std::vector<pollfd>& fds,
                          std::vector<bool>& ready) {
  fds.clear();
  for (const auto& listener : listeners_) {
    fds.push_back({reading ? listener->fd() : -1, POLLIN, 0});
  }
  fds.push_back({output_.Blocked() ? output_.fd() : -1, POLLOUT, 0});
  fds.push_back({signals_.fd(), POLLIN, 0});
  if (!network::WaitForReady(fds, WaitMs(busy))) {
    Say(err_, std::string("cannot wait for datagrams: poll failed: ") + std::strerror(errno));
    return false;
  }
  if (fds.back().revents & POLLIN) signals_.Drain();
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    ready[i] = reading && (fds[i].revents & (POLLIN | POLLERR)) != 0;
  }
  return true;
}

// Reads a round from the ready listeners and prints what is due; the status when that
// ends the monitor. `busy` tells whether more is waiting.
std::optional<int> Monitor::ReadAndPrint(std::vector<bool>& ready, const timespec& asked_at,
                                         bool& busy) {
  const bool had_lines = output_.PendingBytes() > 0;
  int got = 0;
  if (!ReadRound(ready, asked_at, nullptr, got, busy)) {
    return End(kListenExitFailed, Rest::kLeave, false);
  }
  if (PrintDue(false)) return End(kListenExitCounted, Rest::kLeave, true);
  // Messages held back for an earlier one that another socket may still hold.
  busy = busy || receiver_.Holds();
  if (!had_lines) lines_since_ = Clock::now();
  const Clock::time_point now = Clock::now();
  flood_ = got > 0 && now - last_data_at_ < std::chrono::milliseconds(kFloodGapMs);
  if (got > 0) last_data_at_ = now;
  return std::nullopt;
}

int Monitor::Run() {
  // After a round that filled a batch comes a read (or, with many sockets, a poll) that
  // does not wait, so that a flood is read on in batches.
  bool busy = false;
  std::vector<pollfd> fds;
  std::vector<bool> ready(listeners_.size());
  for (;;) {
    if (const auto status = EndDue()) return *status;
    const bool reading = output_.PendingBytes() < kMaxPendingBytes;
    timespec asked_at = RealNow();
    if (busy && reading && listeners_.size() <= kReadWithoutPoll) {
      // A read that finds nothing costs what a poll would; one that finds more saves it.
      std::fill(ready.begin(), ready.end(), true);
    } else if (!WaitForWork(reading, busy, fds, ready)) {
      failed_ = true;
      return End(kListenExitFailed, Rest::kLeave, false);
    }
    busy = false;
    if (reading) {
      if (const auto status = ReadAndPrint(ready, asked_at, busy)) return *status;
    }
    if (output_.PendingBytes() >= kWriteAtBytes || !reading || !Lingering(busy)) {
      if (!output_.WriteSome()) return EndWithWriteError();
    }
  }
}

// Reads one round; says what it lived through. False on a failure that ends the monitor.
bool Monitor::ReadRound(std::vector<bool>& ready, const timespec& asked_at, const timespec* until,
                        int& got, bool& more) {
  const Receiver::Round round = receiver_.Read(ready, asked_at, until);
  got = round.got;
  more = round.more;
  for (const std::string& note : round.notes) Say(err_, note);
  if (round.failure) {
    Say(err_, *round.failure);
    failed_ = true;
    return false;
  }
  return true;
}

// Prints the arrivals that are due, in order; true once --count magic packets were seen.
bool Monitor::PrintDue(bool at_end) {
  Arrival arrival;
  bool any = false;
  while (receiver_.Next(arrival)) {
    any = true;
    if (PrintArrival(arrival, at_end)) {
      counted_ = true;
      break;
    }
  }
  if (any) drops_.NoteTraffic();
  ReportDrops(false);
  return counted_;
}

// Appends the line for one arrival (at the end, once no room is left, only counts it);
// true once --count magic packets were seen.
bool Monitor::PrintArrival(const Arrival& arrival, bool at_end) {
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  if (at_end && output_.PendingBytes() >= kMaxPendingBytes) {
    ++unformatted_lines_;
  } else if (options_.json) {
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
  if (const auto dropped = drops_.Take(ask_now)) Say(err_, *dropped);
}

// Whether the waiting lines may wait for more: while datagrams keep coming, and for a
// moment after a flood.
bool Monitor::Lingering(bool busy) const {
  if (busy) return true;
  if (!flood_ || output_.PendingBytes() == 0) return false;
  return Clock::now() - lines_since_ < std::chrono::milliseconds(kFloodLingerMs);
}

// How long the next poll may wait: not at all while busy, else until the deadline, the end
// of a flood's linger or the next question about drops.
int Monitor::WaitMs(bool busy) {
  if (busy) return 0;
  if (drops_.QuestionDue()) ReportDrops(true);
  return deadline_.WaitMs(drops_.WaitMs(Lingering(false) ? kFloodLingerMs : -1));
}

// What arrived before the end and was not printed: read from the sockets up to now, and
// printed in order, or only counted as left unread.
void Monitor::TakeTheRest(Rest rest) {
  const timespec until = RealNow();
  // However fast datagrams keep coming, the end comes within this.
  const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(kMaxRestMs);
  std::vector<bool> ready(listeners_.size(), true);
  for (;;) {
    if (Clock::now() >= give_up) std::fill(ready.begin(), ready.end(), false);
    if (rest == Rest::kLeave || counted_) left_unread_ += receiver_.Discard();
    if (std::none_of(ready.begin(), ready.end(), [](bool b) { return b; })) break;
    int got = 0;
    bool more = false;
    if (!ReadRound(ready, until, &until, got, more)) break;
    if (rest == Rest::kPrint && !counted_) PrintDue(true);
  }
  left_unread_ += receiver_.Discard();
}

int Monitor::End(int status, Rest rest, bool wait_for_reader) {
  if (!failed_) TakeTheRest(rest);
  if (!network::DrainOutput(output_, signals_, deadline_, wait_for_reader, unformatted_lines_,
                            drops_, [this](std::string_view message) { Say(err_, message); })) {
    return EndWithWriteError();
  }
  PrintSummary();
  return status;
}

int Monitor::EndWithWriteError() {
  Say(err_, network::WriteFailure(output_.error()));
  TakeTheRest(Rest::kLeave);
  ReportDrops(true);
  PrintSummary();
  return kListenExitWriteFailed;
}

void Monitor::PrintSummary() {
  Say(err_, Counted(magic_packets_, "magic packet", "magic packets") + ", " +
                Counted(others_, "other datagram", "other datagrams") + ", " +
                Counted(drops_.total(), "datagram", "datagrams") + " dropped by the kernel, " +
                std::to_string(left_unread_) + " left unread");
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
  const ListenOptions options = ParseListenOptions(args, platform::SystemSocketApi());
  if (options.usage_error) {
    PrintUsageError(kProgram, err, *options.usage_error);
    return kListenExitFailed;
  }
  if (const auto status =
          EndEarly(kProgram, std::nullopt, options.flags, out, err, kListenExitFailed)) {
    return CheckEarlyOutput(*status, out, err);
  }
  Listeners listeners;
  ReceiveBuffer buffer{options.receive_buffer, false};
  const platform::Result<std::string> listening_on = OpenListeners(options, listeners, buffer);
  if (!listening_on) {
    PrintError(kProgram, err, listening_on.error().message);
    return kListenExitFailed;
  }
  // Caught from the moment it says it listens: a signal then ends it in order.
  StopSignals signals;
  AnnounceListening(options, *listening_on, buffer, err);
  std::fflush(out);
  return Monitor(options, listeners, signals, fileno(out), err).Run();
}

}  // namespace cli
