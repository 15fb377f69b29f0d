// The programs as whole processes: started without a display, with their standard streams
// closed, and ended by a signal. Every packet goes to loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "loopback_support.h"
#include "temp_folder.h"
#include "udp_listener.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program started by a test, either with its standard output and error in files or
// with all three standard streams closed, in the test's environment changed as asked.
class Program {
 public:
  struct Options {
    // The standard streams to close; the others go to files (0 stays the test's own).
    std::vector<int> closed;
    std::vector<std::string> unset;
    std::vector<std::string> set;
  };

  Program(const std::vector<std::string>& argv, const Options& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, (folder_ / (fd == 1 ? "out" : "err")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    for (const int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool drop = false;
      for (const std::string& name : options.unset) drop |= entry.rfind(name + "=", 0) == 0;
      for (const std::string& value : options.set) {
        drop |= entry.rfind(value.substr(0, value.find('=') + 1), 0) == 0;
      }
      if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.set.begin(), options.set.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Out() const { return ReadFile(folder_ / "out"); }
  std::string Err() const { return ReadFile(folder_ / "err"); }

  // Waits until `done` holds; false when the program ended or `limit` passed first.
  template <typename Condition>
  bool WaitUntil(Condition done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      int status = 0;
      if (std::chrono::steady_clock::now() > end) return false;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The wait status once the program has ended; nullopt when it runs on after `limit`
  // (a limit of 0 looks once).
  std::optional<int> Wait(std::chrono::milliseconds limit = 20s) {
    if (pid_ == 0) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Whether the program catches `signal` now (its handler is installed).
  bool Catches(int signal) const { return InMask("SigCgt:", signal); }
  // Whether the program ignores `signal` now.
  bool Ignores(int signal) const { return InMask("SigIgn:", signal); }

  // Where descriptor `fd` of the program leads ("" when it is closed).
  std::string Descriptor(int fd) const {
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  // Whether `signal` is in the mask of /proc/PID/status whose line begins with `field`.
  bool InMask(const std::string& field, int signal) const {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field, 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
        return (mask >> (signal - 1) & 1U) != 0;
      }
    }
    return false;
  }

  testing_support::TempFolder folder_{"magicpacket-process"};
  pid_t pid_ = 0;
  std::optional<int> status_;
};

bool ExitedWith(const std::optional<int>& status, int code) {
  return status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

const Program::Options kOffscreen = {{}, {}, {"QT_QPA_PLATFORM=offscreen"}};

TEST(WindowProcessTest, NoDisplayGivesOneLineAndStatusOne) {
  Program window({MAGICPACKET_WINDOW_BINARY},
                 {{}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}});
  const auto status = window.Wait();
  EXPECT_TRUE(ExitedWith(status, 1)) << (status ? *status : -1);
  EXPECT_EQ(window.Err(),
            "magicpacket: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
            "set): start it in a desktop session, or set DISPLAY, for example DISPLAY=:0\n");
  EXPECT_EQ(window.Out(), "");
}

struct SignalCase {
  const char* name;
  std::vector<int> signals;  // sent one right after the other
};

using testing_support::PrintTo;

class WindowSignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(WindowSignalTest, ClosesTheWindowAndExitsWithZero) {
  Program window({MAGICPACKET_WINDOW_BINARY}, kOffscreen);
  ASSERT_TRUE(window.WaitUntil([&] {
    return window.Catches(SIGTERM) && window.Catches(SIGINT) && window.Catches(SIGHUP);
  })) << "the window never took the signals: "
      << window.Err();
  for (const int signal : GetParam().signals) ::kill(window.Pid(), signal);
  const auto status = window.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << (status ? *status : -1) << window.Err();
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignalTest,
                         testing::Values(SignalCase{"Term", {SIGTERM}}, SignalCase{"Int", {SIGINT}},
                                         SignalCase{"Hup", {SIGHUP}},
                                         SignalCase{"TermThenHup", {SIGTERM, SIGHUP}}),
                         testing_support::CaseName());

struct IgnoredCase {
  const char* name;
  std::vector<std::string> argv;  // starts the window with `ignored` ignored
  int ignored;
};

class WindowIgnoredSignalTest : public testing::TestWithParam<IgnoredCase> {};

TEST_P(WindowIgnoredSignalTest, StaysIgnoredWhileTermStillCloses) {
  Program window(GetParam().argv, kOffscreen);
  const int ignored = GetParam().ignored;
  ASSERT_TRUE(window.WaitUntil([&] { return window.Catches(SIGTERM); }))
      << "the window never took SIGTERM: " << window.Err();
  EXPECT_TRUE(window.Ignores(ignored));
  EXPECT_FALSE(window.Catches(ignored));
  // The kernel drops a signal that is ignored as it is sent: the window runs on.
  ::kill(window.Pid(), ignored);
  EXPECT_FALSE(window.Wait(std::chrono::milliseconds(0)).has_value());
  ::kill(window.Pid(), SIGTERM);
  const auto status = window.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << (status ? *status : -1) << window.Err();
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowIgnoredSignalTest,
                         testing::Values(IgnoredCase{"HangUpUnderNohup",
                                                     {"/usr/bin/nohup", MAGICPACKET_WINDOW_BINARY},
                                                     SIGHUP},
                                         IgnoredCase{"InterruptInAScriptsBackgroundJob",
                                                     {"/bin/sh", "-c", "trap '' INT; exec \"$0\"",
                                                      MAGICPACKET_WINDOW_BINARY},
                                                     SIGINT}),
                         testing_support::CaseName());

TEST(WindowProcessTest, TermWithAnErrorBoxOpenStillShutsDownInOrder) {
  Program window({WINDOW_SIGNAL_PROBE_BINARY, "box"}, kOffscreen);
  ASSERT_TRUE(window.WaitUntil([&] { return window.Out() == "box open\n"; })) << window.Err();
  ::kill(window.Pid(), SIGTERM);
  const auto status = window.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << (status ? *status : -1);
  EXPECT_EQ(window.Out(), "box open\nwindow destroyed\n");
}

TEST(WindowProcessTest, ASecondSignalEndsAProcessWhoseLoopCannotRun) {
  Program window({WINDOW_SIGNAL_PROBE_BINARY, "held"}, kOffscreen);
  ASSERT_TRUE(window.WaitUntil([&] { return window.Out() == "held\n"; })) << window.Err();
  ::kill(window.Pid(), SIGTERM);
  // The first signal has arrived once its handler is gone.
  ASSERT_TRUE(window.WaitUntil([&] { return !window.Catches(SIGTERM); }));
  ::kill(window.Pid(), SIGTERM);
  const auto status = window.Wait(20s);
  ASSERT_TRUE(status.has_value()) << "the second signal did not end the process";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// Each program started with descriptors 0, 1 and 2 closed.
const Program::Options kClosed = {{0, 1, 2}, {}, {"QT_QPA_PLATFORM=offscreen"}};

bool StandardStreamsLeadToDevNull(const Program& program) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (program.Descriptor(fd) != "/dev/null") return false;
  }
  return true;
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

class SenderClosedStreamsTest : public testing::TestWithParam<ClosedCase> {};

TEST_P(SenderClosedStreamsTest, OneDatagramPerMacAndNoLogLine) {
  SKIP_WITHOUT_LOOPBACK();
  testing_support::UdpListener listener("127.0.0.1");
  Program send(
      {MAGICPACKET_SEND_BINARY, "--host=127.0.0.1", "--port=" + std::to_string(listener.Port()),
       "00-11-22-33-44-55", "00-1a-2b-3c-4d-5e"},
      {GetParam().closed, {}, {}});
  EXPECT_TRUE(ExitedWith(send.Wait(), 0));
  for (int mac = 0; mac < 2; ++mac) {
    const auto datagram = listener.Receive();
    ASSERT_TRUE(datagram.has_value()) << "MAC " << mac;
    EXPECT_EQ(datagram->size(), 102u) << "MAC " << mac;
  }
  EXPECT_FALSE(listener.Receive(300).has_value()) << "a datagram beyond one per MAC";
}

INSTANTIATE_TEST_SUITE_P(Streams, SenderClosedStreamsTest,
                         testing::Values(ClosedCase{"Output", {1}}, ClosedCase{"Error", {2}},
                                         ClosedCase{"OutputAndError", {1, 2}},
                                         ClosedCase{"AllThree", {0, 1, 2}}),
                         testing_support::CaseName());

// Whether some socket of this network namespace is bound to `port` (from /proc/net/udp,
// whose second field is the local address and port in hexadecimal).
bool UdpPortIsBound(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

TEST(ClosedStreamsTest, TheMonitorListensWithItsStreamsOnDevNull) {
  SKIP_WITHOUT_LOOPBACK();
  const std::uint16_t port = testing_support::UdpListener("127.0.0.1").Port();
  Program monitor({MAGICPACKET_LISTEN_BINARY, "--bind=127.0.0.1", "--port=" + std::to_string(port),
                   "--count=1", "--timeout=20"},
                  kClosed);
  // Its standard error, which would say when it listens, is closed: wait until the port is
  // bound, not merely until a socket is open, or the packet may come before the bind.
  ASSERT_TRUE(monitor.WaitUntil([&] { return UdpPortIsBound(port); }));
  EXPECT_TRUE(StandardStreamsLeadToDevNull(monitor))
      << monitor.Descriptor(0) << " " << monitor.Descriptor(1) << " " << monitor.Descriptor(2);
  Program send({MAGICPACKET_SEND_BINARY, "--host=127.0.0.1", "--port=" + std::to_string(port),
                "00-1a-2b-3c-4d-5e"},
               {});
  EXPECT_TRUE(ExitedWith(send.Wait(), 0));
  EXPECT_TRUE(ExitedWith(monitor.Wait(), 0)) << "the magic packet was not counted";
}

TEST(ClosedStreamsTest, TheWindowRunsWithItsStreamsOnDevNull) {
  Program window({MAGICPACKET_WINDOW_BINARY}, kClosed);
  ASSERT_TRUE(window.WaitUntil([&] { return window.Catches(SIGTERM); }));
  EXPECT_TRUE(StandardStreamsLeadToDevNull(window))
      << window.Descriptor(0) << " " << window.Descriptor(1) << " " << window.Descriptor(2);
  ::kill(window.Pid(), SIGTERM);
  EXPECT_TRUE(ExitedWith(window.Wait(), 0));
}

}  // namespace
