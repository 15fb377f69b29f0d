#include "send_cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_socket_api.h"
#include "udp_listener.h"

namespace {

using testing_support::FakeSocketApi;

struct Captured {
  int status;
  std::string out;
  std::string err;
};

std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) text.append(chunk.data(), n);
  std::fclose(f);
  return text;
}

Captured RunCli(const std::vector<std::string>& args, FakeSocketApi& api) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = cli::RunSend(args, out, err, api);
  return {status, ReadAll(out), ReadAll(err)};
}

const char* const kSent =
    "##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::vector<int>> script;
  int status;
  std::string out;
  std::string err;  // compared only when not "*"
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class SendCliTest : public testing::TestWithParam<CliCase> {};

TEST_P(SendCliTest, StatusAndOutput) {
  const CliCase& c = GetParam();
  FakeSocketApi api;
  api.script = c.script;
  const Captured run = RunCli(c.args, api);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  if (c.err != "*") {
    EXPECT_EQ(run.err, c.err);
  }
}

const CliCase kCliCases[] = {
    {"OneMacSent", {"--host=127.0.0.1", "00-11-22-33-44-55"}, {}, 0, kSent, ""},
    {"SeparateOptionValues",
     {"--host", "127.0.0.1", "--port", "9", "00-11-22-33-44-55"},
     {},
     0,
     kSent,
     ""},
    {"SendFailedIsOne",
     {"--host=127.0.0.1", "00-11-22-33-44-55"},
     {{"sendto", {ENETUNREACH}}},
     1,
     "##### Connect #####\nsetsockopt = 0\n##### Error #####\nSendTo = -1\n"
     "##### Disconnect #####\n",
     ""},
    {"MacRejectedIsTwo",
     {"--host=127.0.0.1", "00:11"},
     {},
     2,
     "!!!!! MAC format error !!!!!\n",
     ""},
    {"HighestStatusWins",
     {"--host=127.0.0.1", "00-11-22-33-44-55", "zz", "00-11-22-33-44-55"},
     {{"sendto", {0, ENETUNREACH}}},
     2,
     std::string(kSent) + "!!!!! MAC format error !!!!!\n" +
         "##### Connect #####\nsetsockopt = 0\n##### Error #####\nSendTo = -1\n"
         "##### Disconnect #####\n",
     ""},
    {"MacStartingWithDashAfterDoubleDash",
     {"--host=127.0.0.1", "--", "-1-00-00-00-00-00"},
     {},
     0,
     kSent,
     ""},
    {"MacStartingWithSingleDash", {"--host=127.0.0.1", "-1-00-00-00-00-00"}, {}, 0, kSent, ""},
    {"PortNotAnInteger",
     {"--host=127.0.0.1", "--port=abc", "00-11-22-33-44-55"},
     {},
     2,
     "",
     "magicpacket-send: 'abc' は整数ではありません.\n"},
    {"PortWithTrailingBlank",
     {"--port=7 ", "00-11-22-33-44-55"},
     {},
     2,
     "",
     "magicpacket-send: '7 ' は整数ではありません.\n"},
    {"NoMacIsUsageError", {"--host=127.0.0.1"}, {}, 2, "", "*"},
    {"UnknownOptionIsUsageError", {"--hots=127.0.0.1", "00-11-22-33-44-55"}, {}, 2, "", "*"},
    {"MissingValueIsUsageError", {"00-11-22-33-44-55", "--port"}, {}, 2, "", "*"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, SendCliTest, testing::ValuesIn(kCliCases),
                         testing_support::CaseName());

TEST(SendCliUsage, HelpAndVersionGoToStandardOutput) {
  FakeSocketApi api;
  const Captured help = RunCli({"--help"}, api);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: magicpacket-send [-i HOST] [-p PORT] [--] MAC...\n", 0), 0u);
  const Captured version = RunCli({"--version"}, api);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("magicpacket-send ", 0), 0u);
  const Captured bad = RunCli({"--bogus"}, api);
  EXPECT_EQ(bad.err,
            "magicpacket-send: unrecognized option '--bogus'\n"
            "Try 'magicpacket-send --help'.\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(api.calls.empty());
}

TEST(SendCliProcess, RealProgramSendsOnLoopback) {
  testing_support::UdpListener listener("127.0.0.1");
  const std::string command = std::string(MAGICPACKET_SEND_BINARY) +
                              " --host=127.0.0.1 --port=" + std::to_string(listener.Port()) +
                              " -- -1-02-03-04-05-06 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(out, kSent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->size(), 102u);
  EXPECT_EQ((*received)[6], 0xFF);
  EXPECT_EQ((*received)[101], 0x06);
}

}  // namespace
