// The command-line programs end to end: magicpacket-send and magicpacket-listen as real
// processes on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "case_name.h"
#include "child_process.h"
#include "udp_listener.h"

namespace {

using testing_support::ChildProcess;

const std::string kListen = MAGICPACKET_LISTEN_BINARY;
const std::string kSend = MAGICPACKET_SEND_BINARY;

// A loopback port that was free a moment ago.
std::uint16_t FreePort() { return testing_support::UdpListener("127.0.0.1").Port(); }

void SendDatagram(std::uint16_t port, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(EndToEnd, SenderToMonitorNamesTheMac) {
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

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string first_line;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ListenUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(ListenUsageTest, BadUsageIsStatusTwo) {
  const UsageCase& c = GetParam();
  std::vector<std::string> argv = {kListen};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), 2);
  EXPECT_EQ(listen.Err().substr(0, listen.Err().find('\n')), c.first_line);
  EXPECT_NE(listen.Err().find("Usage: magicpacket-listen"), std::string::npos);
}

const UsageCase kUsageCases[] = {
    {"PortZero", {"--port=0"}, "magicpacket-listen: '0' is not a port from 1 to 65535"},
    {"PortTooLarge", {"--port=65536"}, "magicpacket-listen: '65536' is not a port from 1 to 65535"},
    {"CountNotANumber", {"--count=x"}, "magicpacket-listen: 'x' is not a count from 1 up"},
    {"NegativeTimeout",
     {"--timeout=-1"},
     "magicpacket-listen: '-1' is not a number of seconds above 0"},
    {"BadAddress", {"--bind=localhost"}, "magicpacket-listen: 'localhost' is not an IPv4 address"},
    {"MissingValue", {"--port"}, "magicpacket-listen: option --port needs a value"},
    {"UnknownOption", {"--verbose"}, "magicpacket-listen: unknown option --verbose"},
    {"StrayArgument", {"9"}, "magicpacket-listen: unexpected argument 9"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ListenUsageTest, testing::ValuesIn(kUsageCases),
                         testing_support::CaseName());

}  // namespace
