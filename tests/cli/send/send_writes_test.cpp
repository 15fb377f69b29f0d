// How a send's lines reach standard output: one write for each send, in order with the
// sends' system calls and with the lines standard error hears.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "cli/send/run.h"
#include "fake_socket_api.h"
#include "send_run_support.h"

namespace {

using testing_support::Call;
using testing_support::PrintTo;
using testing_support::SendsSucceed;

// A stream whose every write is recorded among the socket calls, as "out: TEXT" or
// "err: TEXT", so that a test sees what the process would write when.
struct Recorder {
  std::vector<std::string>* events;
  const char* stream;
};

ssize_t RecordWrite(void* cookie, const char* data, std::size_t size) {
  auto* recorder = static_cast<Recorder*>(cookie);
  recorder->events->push_back(std::string(recorder->stream) + ": " + std::string(data, size));
  return static_cast<ssize_t>(size);
}

std::FILE* RecordingStream(Recorder& recorder) {
  cookie_io_functions_t functions{};
  functions.write = RecordWrite;
  return ::fopencookie(&recorder, "w", functions);
}

struct WritesCase {
  const char* name;
  std::vector<std::string> args;
  testing_support::Script script;
  std::vector<std::string> events;  // the socket calls and writes, in order
};

class SendWrites : public testing::TestWithParam<WritesCase> {};

TEST_P(SendWrites, EachSendsLinesGoOutInOneWriteBeforeTheNextSend) {
  const WritesCase& c = GetParam();
  testing_support::FakeSocketApi api;
  api.script = c.script;
  Recorder out{&api.calls, "out"};
  Recorder err{&api.calls, "err"};
  std::FILE* out_stream = RecordingStream(out);
  std::FILE* err_stream = RecordingStream(err);
  // Standard error is unbuffered, as the process's is.
  std::setvbuf(err_stream, nullptr, _IONBF, 0);
  testing_support::PrinterName names;
  (void)cli::RunSend(c.args, out_stream, err_stream, api, names);
  std::fclose(out_stream);
  std::fclose(err_stream);
  EXPECT_EQ(api.calls, c.events);
}

const std::string kLines =
    "out: ##### Connect #####\nsetsockopt = 0\nSendTo = 102\n##### Disconnect #####\n";

// The calls of one whole send on socket `s` to `to` of `family`, then the writes of `writes`.
std::vector<std::string> OneSend(int s, const std::vector<std::string>& writes,
                                 const std::string& family = "AF_INET",
                                 const std::string& to = "127.0.0.1:9") {
  const std::string fd = std::to_string(s);
  std::vector<std::string> events = {"socket(" + family + ",SOCK_DGRAM,17)",
                                     "connect(" + fd + "," + to + ")",
                                     "setsockopt(" + fd + ",SOL_SOCKET,SO_BROADCAST,1,4)",
                                     "sendto(" + fd + ",102,0," + to + ")",
                                     "shutdown(" + fd + ",2)",
                                     "close(" + fd + ")"};
  events.insert(events.end(), writes.begin(), writes.end());
  return events;
}

std::vector<std::string> TwoSends() {
  std::vector<std::string> events = OneSend(3, {kLines});
  for (std::string& event : OneSend(4, {kLines})) events.push_back(std::move(event));
  return events;
}

// The lines before the error, the error, then the rest of the send's lines.
std::vector<std::string> AFailedSend(const std::string& family = "AF_INET",
                                     const std::string& to = "127.0.0.1:9") {
  std::vector<std::string> events =
      OneSend(3, {"out: SendTo = -1\n##### Disconnect #####\n"}, family, to);
  events.insert(events.begin() + 4,
                {"out: ##### Connect #####\nsetsockopt = 0\n##### Error #####\n",
                 "err: magicpacket-send: sendto " + to + ": Network is unreachable\n"});
  return events;
}

testing_support::Script SendToFails() {
  testing_support::Script script = SendsSucceed();
  script[Call::kSendTo] = {ENETUNREACH};
  return script;
}

INSTANTIATE_TEST_SUITE_P(Sends, SendWrites,
                         testing::Values(WritesCase{"TwoMacsTwoWrites",
                                                    {"--host=127.0.0.1", "00-11-22-33-44-55",
                                                     "00-11-22-33-44-66"},
                                                    SendsSucceed(2),
                                                    TwoSends()},
                                         WritesCase{"AnErrorLineComesAfterTheLinesBeforeIt",
                                                    {"--host=127.0.0.1", "00-11-22-33-44-55"},
                                                    SendToFails(),
                                                    AFailedSend()},
                                         WritesCase{"OverIpv6AnErrorLineComesAfterTheLinesBeforeIt",
                                                    {"--host=::1", "00-11-22-33-44-55"},
                                                    SendToFails(),
                                                    AFailedSend("AF_INET6", "[::1]:9")}),
                         testing_support::CaseName());

}  // namespace
