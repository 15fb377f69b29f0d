#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "loopback_support.h"
#include "packet/magic_packet.h"
#include "platform/socket_api.h"
#include "recording_log.h"
#include "transmit/log.h"
#include "transmit/send_command.h"
#include "transmit/udp_socket.h"
#include "udp_listener.h"

namespace {

using testing_support::kSentLines;
using testing_support::RecordingLog;
using testing_support::UdpListener;
using Lines = std::vector<std::string>;

std::vector<unsigned char> ExpectedPacket(const packet::MacAddress& mac) {
  packet::MagicPacket magic;
  packet::BuildMagicPacket(mac, magic);
  return {magic.begin(), magic.end()};
}

struct LoopbackCase {
  const char* name;
  const char* listen_on;
  const char* host;
};

using testing_support::PrintTo;

class LoopbackSendTest : public testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackSendTest, ListenerReceivesExactlyTheMagicPacket) {
  SKIP_WITHOUT_LOOPBACK();
  const LoopbackCase& c = GetParam();
  UdpListener listener(c.listen_on);
  RecordingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);

  transmit::SendMagicPacket("00-1a-2B-3c-4D-5e", std::to_string(listener.Port()), c.host, socket,
                            log);

  EXPECT_EQ(log.lines, kSentLines);
  const auto received = listener.Receive();
  ASSERT_TRUE(received.has_value()) << "nothing arrived";
  EXPECT_EQ(*received, ExpectedPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_FALSE(listener.Receive(50).has_value()) << "more than one datagram";
}

const LoopbackCase kLoopbackCases[] = {
    {"DottedAddress", "127.0.0.1", "127.0.0.1"},
    {"EmptyHostReachesLocalHost", "127.0.0.1", ""},
    {"ShortAddressForm", "127.0.0.1", "127.1"},
    {"HexadecimalAddressForm", "127.0.0.1", "0x7f.0.0.1"},
    {"OctalAddressForm", "127.0.0.1", "0177.0.0.1"},
    {"HostNameLocalhost", "127.0.0.1", "localhost"},
    {"OtherLoopbackAddress", "127.0.0.2", "127.0.0.2"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, LoopbackSendTest, testing::ValuesIn(kLoopbackCases),
                         testing_support::CaseName());

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// Counts the lines of a send without keeping them.
class CountingLog final : public transmit::Log {
 public:
  std::size_t sent_whole = 0;
  void Append(std::string_view line) override { sent_whole += line == "SendTo = 102"; }
};

TEST(LoopbackSendRepeated, TenThousandSendsLeakNoDescriptor) {
  SKIP_WITHOUT_LOOPBACK();
  UdpListener listener("127.0.0.1");
  const std::string port = std::to_string(listener.Port());
  CountingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 10000; ++i) {
    transmit::SendMagicPacket("00-11-22-33-44-55", port, "127.0.0.1", socket, log);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(log.sent_whole, 10000u);
}

TEST(LoopbackSendRepeated, SecondSendAppendsTheSameLinesAgain) {
  SKIP_WITHOUT_LOOPBACK();
  UdpListener listener("127.0.0.1");
  RecordingLog log;
  transmit::TUdpSocket socket(platform::SystemSocketApi());
  transmit::BindLogEvents(socket, log);
  for (int i = 0; i < 2; ++i) {
    transmit::SendMagicPacket("00-11-22-33-44-55", std::to_string(listener.Port()), "127.0.0.1",
                              socket, log);
    ASSERT_TRUE(listener.Receive().has_value());
  }
  Lines twice = kSentLines;
  twice.insert(twice.end(), kSentLines.begin(), kSentLines.end());
  EXPECT_EQ(log.lines, twice);
}

}  // namespace
