// The command-line programs end to end: magicpacket-send and magicpacket-listen as real
// processes on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "case_name.h"
#include "child_process.h"
#include "loopback_support.h"
#include "udp_listener.h"
#include "udp_sender.h"

namespace {

using testing_support::ChildProcess;

const std::string kListen = MAGICPACKET_LISTEN_BINARY;
const std::string kSend = MAGICPACKET_SEND_BINARY;

// A loopback port that was free a moment ago.
std::uint16_t FreePort() { return testing_support::UdpListener("127.0.0.1").Port(); }

using testing_support::SendDatagram;

// The magic packet for 00-1A-2B-3C-4D-5E, with `tail` after it.
std::string MagicPacket(const std::string& tail = "") {
  std::string bytes(6, '\xFF');
  for (int copy = 0; copy < 16; ++copy) bytes += std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6);
  return bytes + tail;
}

std::vector<std::string> ListenArgs(std::uint16_t port, std::vector<std::string> more) {
  std::vector<std::string> argv = {kListen, "--bind=127.0.0.1", "--port=" + std::to_string(port)};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

std::string Summary(int magic, int others, int drops, int left = 0) {
  const auto counted = [](int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return "magicpacket-listen: " + counted(magic, "magic packet", "magic packets") + ", " +
         counted(others, "other datagram", "other datagrams") + ", " +
         counted(drops, "datagram", "datagrams") + " dropped by the kernel, " +
         std::to_string(left) + " left unread\n";
}

// The kernel turns receive time stamps on for the whole system a moment after the first
// socket asks, and meanwhile stamps datagrams as they are read: this keeps them on.
class TimeStamping {
 public:
  TimeStamping() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
      throw std::runtime_error("SO_TIMESTAMPNS");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~TimeStamping() { ::close(fd_); }
  TimeStamping(const TimeStamping&) = delete;
  TimeStamping& operator=(const TimeStamping&) = delete;

 private:
  int fd_;
};

// A pipe whose read end the test holds and reads only when it wants to.
struct Pipe {
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseEnd(int which) {
    ::close(fds[which]);
    fds[which] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(EndToEnd, SenderToMonitorNamesTheMac) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  ChildProcess listen(
      {kListen, "--bind=127.0.0.1", "--port=" + std::to_string(port), "--count=1", "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("listening on 127.0.0.1 port " + std::to_string(port)))
      << listen.Err();
  ChildProcess send(
      {kSend, "--host=127.0.0.1", "--port=" + std::to_string(port), "00-1a-2b-3c-4d-5e"});
  EXPECT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d from 127\.0\.0\.1:\d+ to port )" +
      std::to_string(port) + R"(, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E\n)");
  EXPECT_TRUE(std::regex_match(listen.Out(), line)) << listen.Out();
}

TEST(EndToEnd, NonMagicDatagramsAreReportedAndTimeoutEndsWithOne) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t first = FreePort();
  const std::uint16_t second = FreePort();
  ChildProcess listen({kListen, "--bind=127.0.0.1", "--port", std::to_string(first), "--port",
                       std::to_string(second), "--timeout=1.5"});
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  SendDatagram(first, "hello");
  SendDatagram(second, std::string(102, '\xFF'));
  EXPECT_EQ(listen.Wait(), 1);
  EXPECT_NE(listen.Out().find("to port " + std::to_string(first) +
                              ", 5 bytes: not a magic packet: wrong length 5"),
            std::string::npos)
      << listen.Out();
  EXPECT_NE(listen.Out().find("to port " + std::to_string(second) +
                              ", 102 bytes: magic packet for FF-FF-FF-FF-FF-FF\n"),
            std::string::npos)
      << listen.Out();
}

TEST(EndToEnd, PortInUseIsOneClearLine) {
  testing_support::UdpListener taken("127.0.0.1");
  ChildProcess listen({kListen, "--bind=127.0.0.1", "--port=" + std::to_string(taken.Port())});
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err(), "magicpacket-listen: cannot listen on 127.0.0.1 port " +
                              std::to_string(taken.Port()) + ": the port is already in use\n");
  EXPECT_EQ(listen.Out(), "");
}

TEST(EndToEnd, PrivilegedPortWithoutTheRightNamesTheRemedies) {
  int unprivileged_start = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_start;
  if (unprivileged_start <= 7) GTEST_SKIP() << "every port is unprivileged on this machine";
  // Root keeps its file rights but loses the right to bind low ports.
  std::vector<std::string> argv = {kListen, "--bind=127.0.0.1", "--port=7"};
  if (::geteuid() == 0) {
    argv.insert(argv.begin(),
                {"setpriv", "--inh-caps=-net_bind_service", "--bounding-set=-net_bind_service"});
  }
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err(),
            "magicpacket-listen: cannot listen on 127.0.0.1 port 7: a port below 1024 needs "
            "privilege; use a port from 1024 up, or give the program the CAP_NET_BIND_SERVICE "
            "capability\n");
}

// Why a datagram cannot go from ::1 to ::1 here, or empty when it can.
std::string Ipv6LoopbackUnusable() {
  try {
    testing_support::UdpSender probe("::1");
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Where a monitor listens, and the loopback address its datagrams come from and go to:
// drops and time stamps are the same for both families.
struct FamilyCase {
  const char* name;
  std::vector<std::string> bind;  // the monitor's address options
  const char* from;
};

class FamilyTest : public testing::TestWithParam<FamilyCase> {
 protected:
  std::vector<std::string> FamilyArgs(std::uint16_t port, std::vector<std::string> more) const {
    std::vector<std::string> argv = {kListen, "--port=" + std::to_string(port)};
    argv.insert(argv.end(), GetParam().bind.begin(), GetParam().bind.end());
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
};

// Skips a row that needs ::1 where there is none.
#define SKIP_WITHOUT_THE_FAMILY()                                 \
  if (const std::string ipv6_why = Ipv6LoopbackUnusable();        \
      std::string(GetParam().from) == "::1" && !ipv6_why.empty()) \
  GTEST_SKIP() << "no IPv6 loopback here (" << ipv6_why << "); this row needs ::1"

TEST(EndToEnd, MagicPacketAfterAHeaderNamesItsOffset) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  ChildProcess listen(ListenArgs(port, {"--count=2", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  SendDatagram(port, "abc" + MagicPacket());
  SendDatagram(port, MagicPacket("\x01\x02\x03\x04"));
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  EXPECT_NE(listen.Out().find(", 105 bytes: magic packet for 00-1A-2B-3C-4D-5E at offset 3\n"),
            std::string::npos)
      << listen.Out();
  EXPECT_NE(listen.Out().find(", 106 bytes: magic packet for 00-1A-2B-3C-4D-5E with SecureOn "
                              "password 1.2.3.4\n"),
            std::string::npos)
      << listen.Out();
  EXPECT_TRUE(listen.Err().ends_with(Summary(2, 0, 0))) << listen.Err();
}

// The time in a line: seconds since the epoch, from "2026-12-16T09:30:00.123+09:00".
double LineTime(const std::string& line) {
  std::tm fields{};
  int millis = 0;
  int zone_hours = 0;
  int zone_minutes = 0;
  char sign = '+';
  std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &fields.tm_year, &fields.tm_mon,
              &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millis, &sign,
              &zone_hours, &zone_minutes);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  const int zone = (sign == '-' ? -1 : 1) * (zone_hours * 3600 + zone_minutes * 60);
  return static_cast<double>(timegm(&fields) - zone) + millis / 1000.0;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct OutputErrorCase {
  const char* name;
  std::vector<std::string> more_args;
  bool reader_gone;  // a pipe whose reader has gone, else /dev/full
  std::string error;
  bool listens;
  const char* sigpipe = "--ignore-signal=PIPE";  // how env starts it
};

using testing_support::PrintTo;

class ListenOutputErrorTest : public testing::TestWithParam<OutputErrorCase> {};

TEST_P(ListenOutputErrorTest, FailedWriteIsReportedAndEndsWithThree) {
  SKIP_WITHOUT_LOOPBACK();
  const OutputErrorCase& c = GetParam();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  pipe.CloseEnd(0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // With SIGPIPE ignored (as a shell with "trap '' PIPE" runs it) or at its default.
  std::vector<std::string> argv = {"env", c.sigpipe};
  const auto listen_args = ListenArgs(port, c.more_args);
  argv.insert(argv.end(), listen_args.begin(), listen_args.end());
  ChildProcess listen(argv, c.reader_gone ? pipe.fds[1] : full);
  ::close(full);
  pipe.CloseEnd(1);
  std::string expected_err =
      "magicpacket-listen: cannot write to standard output: " + c.error + "\n";
  if (c.listens) {
    ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
    SendDatagram(port, MagicPacket());
    expected_err = "magicpacket-listen: listening on 127.0.0.1 port " + std::to_string(port) +
                   "\n" + expected_err + Summary(1, 0, 0);
  }
  EXPECT_EQ(listen.Wait(), 3);
  EXPECT_EQ(listen.Err(), expected_err);
}

const OutputErrorCase kOutputErrorCases[] = {
    {"FullDevice", {"--count=3", "--timeout=20"}, false, "No space left on device", true},
    {"ReaderGoneWithSigpipeIgnored", {"--timeout=20"}, true, "Broken pipe", true},
    {"ReaderGoneWithSigpipeAtItsDefault",
     {"--timeout=20"},
     true,
     "Broken pipe",
     true,
     "--default-signal=PIPE"},
    {"HelpOnFullDevice", {"--help"}, false, "No space left on device", false},
    {"VersionToAGoneReader", {"--version"}, true, "Broken pipe", false},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ListenOutputErrorTest, testing::ValuesIn(kOutputErrorCases),
                         testing_support::CaseName());

TEST(EndToEnd, TimeoutHoldsWhileTheReaderTakesNothing) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  ChildProcess listen(ListenArgs(port, {"--timeout=1"}), pipe.fds[1]);
  pipe.CloseEnd(1);
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  const auto start = std::chrono::steady_clock::now();
  // Far more lines than the pipe holds.
  for (int i = 0; i < 3000; ++i) SendDatagram(port, "x");
  EXPECT_EQ(listen.Wait(), 1) << listen.Err();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The deadline is 1 s after "listening"; the margin is for a busy machine.
  EXPECT_LT(took, 2.5);
  const std::regex lost(R"(magicpacket-listen: \d+ lines were not written: standard output took )"
                        R"(no more before the end\n)");
  EXPECT_TRUE(std::regex_search(listen.Err(), lost)) << listen.Err();
}

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

class ListenSignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(ListenSignalTest, EndsWithTheSummaryAndItsStatus) {
  SKIP_WITHOUT_LOOPBACK();
  const SignalCase& c = GetParam();
  const std::uint16_t port = FreePort();
  ChildProcess listen(ListenArgs(port, {}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  SendDatagram(port, "hello");
  SendDatagram(port, MagicPacket());
  ASSERT_TRUE(listen.WaitForOutput("magic packet for")) << listen.Out();
  listen.Signal(c.signal);
  EXPECT_EQ(listen.Wait(), c.status);
  EXPECT_TRUE(listen.Err().ends_with(Summary(1, 1, 0))) << listen.Err();
  EXPECT_EQ(std::count(listen.Out().begin(), listen.Out().end(), '\n'), 2) << listen.Out();
}

const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, 130},
    {"Terminate", SIGTERM, 143},
    {"Hangup", SIGHUP, 129},
    {"Quit", SIGQUIT, 131},
};

INSTANTIATE_TEST_SUITE_P(Signals, ListenSignalTest, testing::ValuesIn(kSignalCases),
                         testing_support::CaseName());

// Reads `fd` until its writers are gone; bounded by `limit`.
std::string ReadToEnd(int fd, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string text;
  pollfd p{fd, POLLIN, 0};
  while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 100) >= 0) {
    if (p.revents == 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(EndToEnd, SignalWhileTheReaderLagsWritesEveryLineFirst) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  ChildProcess listen(ListenArgs(port, {}), pipe.fds[1]);
  pipe.CloseEnd(1);
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  constexpr int kDatagrams = 3000;  // far more lines than the pipe holds
  for (int i = 0; i < kDatagrams; ++i) SendDatagram(port, "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  listen.Signal(SIGTERM);
  const std::string out = ReadToEnd(pipe.fds[0], std::chrono::seconds(20));
  EXPECT_EQ(listen.Wait(), 143);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kDatagrams);
  EXPECT_TRUE(listen.Err().ends_with(Summary(0, kDatagrams, 0))) << listen.Err();
  EXPECT_EQ(listen.Err().find("not written"), std::string::npos) << listen.Err();
}

// The lengths in the monitor's text lines, in the order printed.
std::vector<int> PrintedLengths(const std::string& out) {
  std::vector<int> lengths;
  const std::regex length(R"(, (\d+) bytes: )");
  for (std::sregex_iterator it(out.begin(), out.end(), length), end; it != end; ++it) {
    lengths.push_back(std::stoi((*it)[1]));
  }
  return lengths;
}

TEST(ArrivalOrder, LinesFollowTheKernelsOrderAcrossPorts) {
  SKIP_WITHOUT_LOOPBACK();
  const TimeStamping stamping;
  const std::uint16_t first = FreePort();
  const std::uint16_t second = FreePort();
  ChildProcess listen({kListen, "--bind=127.0.0.1", "--port=" + std::to_string(first),
                       "--port=" + std::to_string(second), "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  // Stopped, the monitor finds them all queued at once, in both sockets.
  listen.Signal(SIGSTOP);
  // A run on one port longer than a batch, one on the other, then turn about.
  constexpr int kDatagrams = 300;
  std::vector<int> sent;
  for (int length = 1; length <= kDatagrams; ++length) {
    const bool to_first = length <= 100 || (length > 200 && length % 2 == 1);
    SendDatagram(to_first ? first : second, std::string(static_cast<std::size_t>(length), 'x'));
    sent.push_back(length);
  }
  listen.Signal(SIGCONT);
  ASSERT_TRUE(listen.WaitForOutput(", 300 bytes: ")) << listen.Out();
  listen.Signal(SIGTERM);
  EXPECT_EQ(listen.Wait(), 143);
  EXPECT_EQ(PrintedLengths(listen.Out()), sent);
}

TEST(ArrivalOrder, CountStopsAtTheNthMagicPacketWithAllThatCameBefore) {
  SKIP_WITHOUT_LOOPBACK();
  const TimeStamping stamping;
  const std::uint16_t first = FreePort();
  const std::uint16_t second = FreePort();
  ChildProcess listen({kListen, "--bind=127.0.0.1", "--port=" + std::to_string(first),
                       "--port=" + std::to_string(second), "--count=2", "--timeout=20"});
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  listen.Signal(SIGSTOP);
  SendDatagram(second, "a");
  SendDatagram(first, MagicPacket());
  SendDatagram(second, "bb");
  SendDatagram(first, MagicPacket("\x01\x02\x03\x04"));
  SendDatagram(second, "ccc");
  SendDatagram(first, MagicPacket());
  listen.Signal(SIGCONT);
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  EXPECT_EQ(PrintedLengths(listen.Out()), (std::vector<int>{1, 102, 2, 106})) << listen.Out();
  EXPECT_TRUE(listen.Err().ends_with(Summary(2, 2, 0, 2))) << listen.Err();
}

TEST(ArrivalOrder, WhatIsQueuedAtASignalIsPrintedBeforeTheSummary) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  ChildProcess listen(ListenArgs(port, {}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  listen.Signal(SIGSTOP);
  constexpr int kDatagrams = 500;
  for (int i = 0; i < kDatagrams; ++i) SendDatagram(port, "x");
  // The signal is handled first thing once the monitor goes on.
  listen.Signal(SIGTERM);
  listen.Signal(SIGCONT);
  EXPECT_EQ(listen.Wait(), 143);
  EXPECT_EQ(std::count(listen.Out().begin(), listen.Out().end(), '\n'), kDatagrams);
  EXPECT_TRUE(listen.Err().ends_with(Summary(0, kDatagrams, 0))) << listen.Err();
}

// Standard output shared with others: the monitor must leave the description's flags alone.
TEST(SharedOutput, ASiblingWriterOnTheSamePipeGetsEveryByte) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  constexpr long kBytes = 2000000;
  ChildProcess shell({"sh", "-c",
                      "\"$0\" --bind=127.0.0.1 --port=$1 --timeout=3 & sleep 0.5; head -c $2 "
                      "/dev/zero; wait",
                      kListen, std::to_string(port), std::to_string(kBytes)},
                     pipe.fds[1]);
  pipe.CloseEnd(1);
  // A reader that starts late: the pipe is full long before it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string out = ReadToEnd(pipe.fds[0], std::chrono::seconds(20));
  EXPECT_EQ(shell.Wait(), 0) << shell.Err();
  EXPECT_EQ(static_cast<long>(out.size()), kBytes) << shell.Err();
}

TEST(SharedOutput, ASlowReaderOfBothStreamsGetsWholeLinesAndTheSummary) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  ChildProcess shell({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", kListen, "--bind=127.0.0.1",
                      "--port=" + std::to_string(port), "--timeout=1"},
                     pipe.fds[1]);
  pipe.CloseEnd(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 3000; ++i) SendDatagram(port, "x");  // far more than the pipe holds
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const std::string out = ReadToEnd(pipe.fds[0], std::chrono::seconds(20));
  EXPECT_EQ(shell.Wait(), 1);
  const std::regex summary(R"(magicpacket-listen: 0 magic packets, \d+ other datagrams, \d+ )"
                           R"(datagrams? dropped by the kernel, \d+ left unread\n$)");
  EXPECT_TRUE(std::regex_search(out, summary))
      << out.substr(out.size() > 600 ? out.size() - 600 : 0);
  const std::regex whole(R"(\d{4}-\d\d-\d\dT\S+ from 127\.0\.0\.1:\d+ to port \d+, 1 bytes: not )"
                         R"(a magic packet: wrong length 1 \(.*\)|magicpacket-listen: .*)");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
}

TEST(SharedOutput, TimeoutWithABlockedReaderEndsOnAWholeJsonLine) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  Pipe pipe;
  ChildProcess listen(ListenArgs(port, {"--json", "--timeout=1"}), pipe.fds[1]);
  pipe.CloseEnd(1);
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  for (int i = 0; i < 3000; ++i) SendDatagram(port, "x");
  EXPECT_EQ(listen.Wait(), 1) << listen.Err();
  const std::string out = ReadToEnd(pipe.fds[0], std::chrono::seconds(5));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> more_args;
  int signal;  // sent once it listens; 0: none
};

class ListenTerminalTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(ListenTerminalTest, TheTerminalsFlagsStayAsTheyWere) {
  SKIP_WITHOUT_LOOPBACK();
  const TerminalCase& c = GetParam();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const int flags = ::fcntl(terminal, F_GETFL);
  {
    ChildProcess listen(ListenArgs(FreePort(), c.more_args), terminal);
    ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
    // Once it listens, it may still be setting up its output.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::fcntl(terminal, F_GETFL), flags) << "while it runs";
    if (c.signal != 0) listen.Signal(c.signal);
    listen.Wait();
  }
  EXPECT_EQ(::fcntl(terminal, F_GETFL), flags) << "after it ended";
  ::close(terminal);
  ::close(master);
}

const TerminalCase kTerminalCases[] = {
    {"AfterTheTimeout", {"--timeout=0.5"}, 0},
    {"AfterSigkill", {"--timeout=20"}, SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Terminals, ListenTerminalTest, testing::ValuesIn(kTerminalCases),
                         testing_support::CaseName());

TEST(EndToEnd, JsonLinesParseAndCarryEveryField) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = FreePort();
  ChildProcess listen(ListenArgs(port, {"--json", "--count=2", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  SendDatagram(port, "he said \"hi\"\n");
  SendDatagram(port, "abc" + MagicPacket());
  SendDatagram(port, MagicPacket("\x01\x02\x03\x04\x05\x06"));
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();

  std::vector<nlohmann::json> lines;
  std::istringstream out(listen.Out());
  for (std::string line; std::getline(out, line);) {
    lines.push_back(nlohmann::json::parse(line));  // throws, failing the test, if not JSON
  }
  ASSERT_EQ(lines.size(), 3u) << listen.Out();
  for (const nlohmann::json& line : lines) {
    EXPECT_TRUE(
        std::regex_match(line["time"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << line;
    EXPECT_EQ(line["source"], "127.0.0.1");
    EXPECT_TRUE(line["source_port"].is_number_unsigned()) << line;
    EXPECT_EQ(line["port"], port);
    EXPECT_TRUE(line["interface"].is_null());
  }
  EXPECT_EQ(lines[0]["length"], 13);
  EXPECT_EQ(lines[0]["verdict"], "wrong-length");
  EXPECT_TRUE(lines[0]["mac"].is_null());
  EXPECT_TRUE(lines[0]["password"].is_null());
  EXPECT_TRUE(lines[0]["offset"].is_null());
  EXPECT_EQ(lines[0]["description"],
            "not a magic packet: wrong length 13 (a magic packet has 102 bytes, or 106 or 108 "
            "with a password)");
  EXPECT_EQ(lines[1]["length"], 105);
  EXPECT_EQ(lines[1]["verdict"], "magic-packet");
  EXPECT_EQ(lines[1]["mac"], "00-1A-2B-3C-4D-5E");
  EXPECT_TRUE(lines[1]["password"].is_null());
  EXPECT_EQ(lines[1]["offset"], 3);
  EXPECT_EQ(lines[2]["length"], 108);
  EXPECT_EQ(lines[2]["mac"], "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(lines[2]["password"], "01-02-03-04-05-06");
  EXPECT_EQ(lines[2]["offset"], 0);
}

TEST(EndToEnd, ABufferBeyondWhatTheSystemAllowsIsSaid) {
  long allowed = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> allowed;
  if (allowed <= 0 || allowed > (1L << 29)) GTEST_SKIP() << "net.core.rmem_max is " << allowed;
  const std::uint16_t port = FreePort();
  // Without CAP_NET_ADMIN the kernel grants at most net.core.rmem_max.
  std::vector<std::string> argv =
      ListenArgs(port, {"--buffer=" + std::to_string(allowed * 2), "--timeout=0.2"});
  if (::geteuid() == 0) {
    argv.insert(argv.begin(), {"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin"});
  }
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 1);
  EXPECT_NE(
      listen.Err().find("magicpacket-listen: the receive buffer is " + std::to_string(allowed) +
                        " bytes, not the " + std::to_string(allowed * 2) +
                        " asked for: raise net.core.rmem_max, or give the program the "
                        "CAP_NET_ADMIN capability\n"),
      std::string::npos)
      << listen.Err();
}

TEST(EndToEnd, AFailedWaitEndsWithTwoAndSaysWhy) {
  const std::uint16_t port = FreePort();
  // An ASan build wants its runtime first; the shim comes before it here.
  std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + FAILING_POLL_SHIM,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
  const auto listen_args = ListenArgs(port, {"--timeout=5"});
  argv.insert(argv.end(), listen_args.begin(), listen_args.end());
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err(), "magicpacket-listen: listening on 127.0.0.1 port " +
                              std::to_string(port) +
                              "\nmagicpacket-listen: cannot wait for datagrams: poll failed: "
                              "Invalid argument\n" +
                              Summary(0, 0, 0));
}

TEST(EndToEnd, TheKernelsOwnBufferLimitIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may pass net.core.rmem_max";
  const std::uint16_t port = FreePort();
  ChildProcess listen(ListenArgs(port, {"--buffer=1073741824", "--timeout=0.2"}));
  EXPECT_EQ(listen.Wait(), 1);
  EXPECT_NE(listen.Err().find("magicpacket-listen: the receive buffer is 1073741823 bytes, not "
                              "the 1073741824 asked for: 1073741823 bytes is the most the "
                              "kernel gives one socket\n"),
            std::string::npos)
      << listen.Err();
}

TEST(DualStack, Ipv6AndIpv4SendersOnOneSocketEachInTheirOwnText) {
  SKIP_WITHOUT_LOOPBACK();
  if (const std::string why = Ipv6LoopbackUnusable(); !why.empty()) {
    GTEST_SKIP() << "no IPv6 loopback here (" << why << "); this test needs ::1";
  }
  const std::uint16_t text_port = FreePort();
  const std::uint16_t json_port = FreePort();
  ChildProcess text({kListen, "--port=" + std::to_string(text_port), "--count=2", "--timeout=20"});
  ChildProcess json(
      {kListen, "--port=" + std::to_string(json_port), "--json", "--count=2", "--timeout=20"});
  for (auto [monitor, port] : {std::pair{&text, text_port}, std::pair{&json, json_port}}) {
    ASSERT_TRUE(monitor->WaitForError("magicpacket-listen: listening on :: (IPv6 and IPv4) port " +
                                      std::to_string(port) + "\n"))
        << monitor->Err();
  }
  testing_support::UdpSender ipv6("::1");
  testing_support::UdpSender ipv4("127.0.0.1");
  for (const std::uint16_t port : {text_port, json_port}) {
    ipv6.SendTo("::1", port, MagicPacket());
    ipv4.SendTo("127.0.0.1", port, MagicPacket());
  }
  EXPECT_EQ(text.Wait(), 0) << text.Err();
  EXPECT_EQ(json.Wait(), 0) << json.Err();
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
  const std::string tail =
      " to port " + std::to_string(text_port) + ", 102 bytes: magic packet for 00-1A-2B-3C-4D-5E\n";
  const std::regex lines(time + " from \\[::1\\]:" + std::to_string(ipv6.Port()) + tail + time +
                         " from 127\\.0\\.0\\.1:" + std::to_string(ipv4.Port()) + tail);
  EXPECT_TRUE(std::regex_match(text.Out(), lines)) << text.Out();
  std::istringstream json_lines(json.Out());
  std::vector<nlohmann::json> got;
  for (std::string line; std::getline(json_lines, line);)
    got.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(got.size(), 2U) << json.Out();
  EXPECT_EQ(got[0]["source"], "::1");
  EXPECT_EQ(got[0]["source_port"], ipv6.Port());
  EXPECT_EQ(got[1]["source"], "127.0.0.1");
  EXPECT_EQ(got[1]["source_port"], ipv4.Port());
}

TEST_P(FamilyTest, LineCarriesTheTimeOfArrivalNotOfPrinting) {
  SKIP_WITHOUT_LOOPBACK();
  SKIP_WITHOUT_THE_FAMILY();
  testing_support::UdpSender sender(GetParam().from);
  const TimeStamping stamping;
  const std::uint16_t port = FreePort();
  ChildProcess listen(FamilyArgs(port, {"--count=1", "--timeout=20"}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  // Stopped, the monitor prints the datagram only when it goes on, 1.5 s later.
  listen.Signal(SIGSTOP);
  const double sent = Now();
  sender.SendTo(GetParam().from, port, MagicPacket());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  listen.Signal(SIGCONT);
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  const double stamped = LineTime(listen.Out());
  EXPECT_NEAR(stamped, sent, 0.5) << listen.Out();
}

TEST_P(FamilyTest, KernelDropsAreReportedAsTheyHappenAndInTheSummary) {
  SKIP_WITHOUT_LOOPBACK();
  SKIP_WITHOUT_THE_FAMILY();
  testing_support::UdpSender sender(GetParam().from);
  const std::uint16_t port = FreePort();
  constexpr int kFlood = 20000;
  // A small buffer, and a reader that takes nothing during the flood: the monitor stops
  // reading once its own store of lines is full, and the kernel drops the rest.
  ChildProcess listen(FamilyArgs(port, {"--buffer=4096", "--timeout=60"}));
  ASSERT_TRUE(listen.WaitForError("listening")) << listen.Err();
  for (int i = 0; i < kFlood; ++i) sender.SendTo(GetParam().from, port, "x");
  ASSERT_TRUE(listen.WaitForError("dropped by the kernel", std::chrono::seconds(20)))
      << listen.Err();
  listen.WaitForQuiet(std::chrono::seconds(1), std::chrono::seconds(30));
  listen.Signal(SIGTERM);
  EXPECT_EQ(listen.Wait(), 143);

  long reported = 0;
  const std::regex drop_line(R"(magicpacket-listen: (\d+) datagrams? dropped by the kernel\n)");
  for (std::sregex_iterator it(listen.Err().begin(), listen.Err().end(), drop_line), end; it != end;
       ++it) {
    reported += std::stol((*it)[1]);
  }
  const long printed = std::count(listen.Out().begin(), listen.Out().end(), '\n');
  EXPECT_GT(reported, 0) << listen.Err();
  // Every datagram was either printed or reported dropped, and the summary agrees.
  EXPECT_EQ(printed + reported, kFlood) << listen.Err();
  EXPECT_TRUE(
      listen.Err().ends_with(Summary(0, static_cast<int>(printed), static_cast<int>(reported))))
      << listen.Err();
}

const FamilyCase kFamilyCases[] = {
    {"Ipv4", {"--bind=127.0.0.1"}, "127.0.0.1"},
    {"Ipv6OnTheSocketForBoth", {}, "::1"},
    {"Ipv4OnTheSocketForBoth", {}, "127.0.0.1"},
    {"Ipv6Only", {"-6", "--bind=::1"}, "::1"},
};

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, testing::ValuesIn(kFamilyCases),
                         testing_support::CaseName());

// A machine without IPv6, made by failing one call in the monitor: what the monitor does
// with each way of asking for an address (and a scope's interface that cannot be looked
// up).
struct NoIpv6Case {
  const char* name;
  const char* failing;  // the call the shim fails
  std::vector<std::string> args;
  int status;         // 0: it listens, and takes an IPv4 datagram
  std::string first;  // the first line on standard error ("{port}" stands for the port)
};

class NoIpv6Test : public testing::TestWithParam<NoIpv6Case> {};

TEST_P(NoIpv6Test, FallsBackToIpv4OrSaysWhy) {
  const NoIpv6Case& c = GetParam();
  if (c.status == 0) {
    SKIP_WITHOUT_LOOPBACK();
  }
  const std::uint16_t port = FreePort();
  // An ASan build wants its runtime first; the shim comes before it here.
  std::vector<std::string> argv = {"env",
                                   std::string("LD_PRELOAD=") + FAILING_CALLS_SHIM,
                                   "ASAN_OPTIONS=verify_asan_link_order=0",
                                   std::string("MAGICPACKET_FAIL=") + c.failing,
                                   kListen,
                                   "--port=" + std::to_string(port),
                                   "--count=1",
                                   "--timeout=20"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ChildProcess listen(argv);
  std::string first = c.first;
  if (const std::size_t at = first.find("{port}"); at != std::string::npos) {
    first.replace(at, 6, std::to_string(port));
  }
  if (c.status == 0) {
    ASSERT_TRUE(listen.WaitForError(first)) << listen.Err();
    SendDatagram(port, MagicPacket());
  }
  EXPECT_EQ(listen.Wait(), c.status) << listen.Err();
  EXPECT_TRUE(listen.Err().starts_with(first)) << listen.Err();
  if (c.status == 0) {
    EXPECT_NE(listen.Out().find(" from 127.0.0.1:"), std::string::npos) << listen.Out();
  }
}

const NoIpv6Case kNoIpv6Cases[] = {
    {"NoIpv6SocketsListensOnIpv4",
     "socket_inet6",
     {},
     0,
     "magicpacket-listen: listening on 0.0.0.0 (IPv4 only: IPv6 is not available on this "
     "machine) port {port}\n"},
    {"NoIpv6AddressListensOnIpv4",
     "bind_inet6",
     {},
     0,
     "magicpacket-listen: listening on 0.0.0.0 (IPv4 only: IPv6 is not available on this "
     "machine) port {port}\n"},
    {"Ipv4OnlyNeverAsksForIpv6",
     "socket_inet6",
     {"-4"},
     0,
     "magicpacket-listen: listening on 0.0.0.0 port {port}\n"},
    {"Ipv6OnlyIsRefused",
     "socket_inet6",
     {"-6"},
     2,
     "magicpacket-listen: cannot listen on :: port {port}: IPv6 is not available on this "
     "machine\n"},
    {"Ipv6AddressIsRefused",
     "socket_inet6",
     {"--bind=::1"},
     2,
     "magicpacket-listen: cannot listen on ::1 port {port}: IPv6 is not available on this "
     "machine\n"},
    {"EveryIpv6AddressAskedForIsRefused",
     "bind_inet6",
     {"--bind=::"},
     2,
     "magicpacket-listen: cannot listen on :: port {port}: the address is not one of this "
     "machine's\n"},
    {"BothFamiliesOnOneSocketRefused",
     "ipv6_v6only",
     {},
     2,
     "magicpacket-listen: cannot listen on :: port {port}: cannot take IPv4 as well on an IPv6 "
     "socket: Protocol not available\n"},
    {"Ipv6OnlyOnOneSocketRefused",
     "ipv6_v6only",
     {"-6"},
     2,
     "magicpacket-listen: cannot listen on :: port {port}: cannot keep IPv4 out of an IPv6 "
     "socket: Protocol not available\n"},
    {"InterfaceOfTheScopeCannotBeLookedUp",
     "if_nametoindex",
     {"--bind=fe80::1%lo"},
     2,
     "magicpacket-listen: 'fe80::1%lo': cannot look up network interface 'lo': Too many open "
     "files\n"},
};

INSTANTIATE_TEST_SUITE_P(NoIpv6, NoIpv6Test, testing::ValuesIn(kNoIpv6Cases),
                         testing_support::CaseName());

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

class ListenUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(ListenUsageTest, BadUsageIsOneLineAndStatusTwo) {
  const UsageCase& c = GetParam();
  std::vector<std::string> argv = {kListen};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err(),
            "magicpacket-listen: " + c.error + "\nTry 'magicpacket-listen --help'.\n");
  EXPECT_EQ(listen.Out(), "");
}

const UsageCase kUsageCases[] = {
    {"PortZero", {"--port=0"}, "port 0 is out of range: a port is a number from 1 to 65535"},
    {"PortTooLarge",
     {"--port=65536"},
     "port 65536 is out of range: a port is a number from 1 to 65535"},
    {"PortNeitherNumberNorService",
     {"--port=no-such-service"},
     "'no-such-service' is not a port: give a number from 1 to 65535 or a UDP service name"},
    {"CountNotANumber", {"--count=x"}, "'x' is not a count from 1 up"},
    {"NegativeTimeout", {"--timeout=-1"}, "'-1' is not a number of seconds above 0"},
    {"BadAddress", {"--bind=localhost"}, "'localhost' is not an IPv4 or IPv6 address"},
    {"ScopeOnAnIpv4Address",
     {"--bind=127.0.0.1%lo"},
     "'127.0.0.1%lo' is not an IPv4 or IPv6 address"},
    {"LinkLocalWithoutItsInterface",
     {"--bind=fe80::1"},
     "'fe80::1' is a link-local address: add the interface it is on, as in fe80::1%eth0"},
    {"NoSuchInterfaceInTheScope",
     {"--bind=fe80::1%nosuch0"},
     "'fe80::1%nosuch0': there is no network interface 'nosuch0'"},
    {"EmptyScope", {"--bind=fe80::1%"}, "'fe80::1%': there is no network interface ''"},
    {"BothFamilies",
     {"-4", "-6"},
     "-4 (--ipv4) and -6 (--ipv6) exclude each other: give one, or neither to listen on both"},
    {"BothFamiliesLong",
     {"--ipv6", "--ipv4"},
     "-4 (--ipv4) and -6 (--ipv6) exclude each other: give one, or neither to listen on both"},
    {"Ipv4OnlyWithAnIpv6Address",
     {"-4", "--bind=::1"},
     "'::1' is an IPv6 address, but -4 (--ipv4) listens on IPv4 only"},
    {"Ipv6OnlyWithAnIpv4Address",
     {"--bind=127.0.0.1", "--ipv6"},
     "'127.0.0.1' is an IPv4 address, but -6 (--ipv6) listens on IPv6 only"},
    {"Ipv6OnlyWithAMappedIpv4Address",
     {"-6", "--bind=::ffff:127.0.0.1"},
     "'::ffff:127.0.0.1' is an IPv4 address, but -6 (--ipv6) listens on IPv6 only"},
    {"FamilyFlagWithAValue", {"--ipv6=yes"}, "option '--ipv6' doesn't allow an argument"},
    {"AmbiguousFamily", {"--ip"}, "option '--ip' is ambiguous; possibilities: '--ipv4' '--ipv6'"},
    {"MissingValue", {"--port"}, "option '--port' requires an argument"},
    {"UnknownOption", {"--verbose"}, "unrecognized option '--verbose'"},
    {"UnknownOptionWithAValue", {"--bogus=1"}, "unrecognized option '--bogus=1'"},
    {"AmbiguousAbbreviation",
     {"--b=1"},
     "option '--b' is ambiguous; possibilities: '--bind' '--buffer'"},
    {"StrayArgument", {"9"}, "unexpected argument '9'"},
    {"TimeoutBeyondTheLongest",
     {"--timeout=1e10"},
     "'1e10' is more than the longest timeout, 1000000000 seconds"},
    {"TimeoutNotANumber", {"--timeout", "soon"}, "'soon' is not a number of seconds above 0"},
    {"BufferZero", {"--buffer=0"}, "'0' is not a number of bytes from 1 to 1073741824"},
    {"BufferTooLarge",
     {"--buffer=2147483648"},
     "'2147483648' is not a number of bytes from 1 to 1073741824"},
    {"EthernetNameTooLong",
     {"--ethernet=abcdefghijklmnopq"},
     "'abcdefghijklmnopq' is not a network interface name"},
    {"FlagWithAValue", {"--json=yes"}, "option '--json' doesn't allow an argument"},
    {"UnknownShortOption", {"-p", "9"}, "invalid option -- 'p'"},
    {"MissingEthernetValue", {"--ethernet"}, "option '--ethernet' requires an argument"},
    {"BindTwice",
     {"--bind=127.0.0.1", "--bind=127.0.0.2"},
     "--bind given twice: the monitor listens on one address (by default on every address)"},
    {"EthernetTwice",
     {"--ethernet=lo", "--ethernet=lo"},
     "--ethernet given twice: the monitor takes frames on one interface; start one monitor "
     "for each"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ListenUsageTest, testing::ValuesIn(kUsageCases),
                         testing_support::CaseName());

// Forms the sender takes as well: abbreviations, -h and -V, ports in hexadecimal.
struct FormCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out_start;
  std::string err_start;
};

class ListenFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ListenFormTest, IsTakenAsTheSenderTakesIt) {
  const FormCase& c = GetParam();
  // "{port}" stands for a free port, "{hex}" for the same in hexadecimal.
  const std::uint16_t port = FreePort();
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%X", port);
  const auto fill = [&](std::string text) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{port}", std::to_string(port)}, {"{hex}", hex}}) {
      if (const std::size_t at = text.find(mark); at != std::string::npos) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  std::vector<std::string> argv = {kListen};
  for (const std::string& arg : c.args) argv.push_back(fill(arg));
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), c.status) << listen.Err();
  EXPECT_TRUE(listen.Out().starts_with(c.out_start)) << listen.Out();
  EXPECT_TRUE(listen.Err().starts_with(fill(c.err_start))) << listen.Err();
}

const FormCase kFormCases[] = {
    {"ShortHelp", {"-h"}, 0, "Usage: magicpacket-listen ", ""},
    {"ShortVersion", {"-V"}, 0, "magicpacket-listen ", ""},
    {"AbbreviatedHelp", {"--he"}, 0, "Usage: magicpacket-listen ", ""},
    {"AbbreviationsAndAHexadecimalPort",
     {"--bi=127.0.0.1", "--po={hex}", "--ti=0.2", "--j"},
     1,
     "",
     "magicpacket-listen: listening on 127.0.0.1 port {port}\n"},
};

INSTANTIATE_TEST_SUITE_P(Forms, ListenFormTest, testing::ValuesIn(kFormCases),
                         testing_support::CaseName());

}  // namespace
