#include "cli/send/records.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/machines/targets.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "send_run_support.h"
#include "temp_folder.h"

namespace cli {
// Shows the fields of a record in a failure.
inline std::ostream& operator<<(std::ostream& os, const RecordFields& f) {
  return os << f.mac << " | " << f.host.value_or("-") << " | " << f.port.value_or("-") << " | "
            << f.password.value_or("-");
}
}  // namespace cli

namespace {

using testing_support::FakeSocketApi;
using testing_support::PrintTo;
using testing_support::ReadAll;
using testing_support::SendsSucceed;

struct SplitCase {
  const char* name;
  const char* line;
  std::optional<cli::RecordFields> fields;  // nullopt: no record on the line
  std::string error;                        // empty: split
};

// The fields of a record, those not given left out.
cli::RecordFields F(std::string mac, std::optional<std::string> host = std::nullopt,
                    std::optional<std::string> port = std::nullopt,
                    std::optional<std::string> password = std::nullopt) {
  return {std::move(mac), std::move(host), std::move(port), std::move(password)};
}

class SplitRecordTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecordTable, SplitsOrSaysWhy) {
  const SplitCase& c = GetParam();
  const auto split = cli::SplitRecord(c.line);
  if (!c.error.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(split));
    EXPECT_EQ(std::get<std::string>(split), c.error);
    return;
  }
  ASSERT_FALSE(std::holds_alternative<std::string>(split)) << std::get<std::string>(split);
  const auto& fields = std::get<std::optional<cli::RecordFields>>(split);
  ASSERT_EQ(fields.has_value(), c.fields.has_value());
  if (fields) {
    EXPECT_EQ(*fields, *c.fields);
  }
}

const char* const kTooMany =
    "too many fields: a record is MAC [DESTINATION[:PORT] | DESTINATION PORT] [PASSWORD]";

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitRecordTable,
    testing::Values(
        SplitCase{"BlankLine", "  \t\r\n", std::nullopt, ""},
        SplitCase{"CommentLine", "# format: hardware_address [ip_address [port]]\n", std::nullopt,
                  ""},
        SplitCase{"IndentedComment", "   # 00:11:22:33:44:55", std::nullopt, ""},
        SplitCase{"MacAlone", "00:0b:db:95:21:43\n", F("00:0b:db:95:21:43"), ""},
        SplitCase{"PerlMacAndIp", "00:0b:db:95:21:43\t192.168.10.255\n",
                  F("00:0b:db:95:21:43", "192.168.10.255"), ""},
        SplitCase{"PerlMacIpAndPort", "00:0b:db:95:21:43 192.168.10.255 7\n",
                  F("00:0b:db:95:21:43", "192.168.10.255", "7"), ""},
        SplitCase{"PerlServiceNameIsAPort", "00:0b:db:95:21:43 192.168.10.255 discard",
                  F("00:0b:db:95:21:43", "192.168.10.255", "discard"), ""},
        SplitCase{"GnuHostWithPort", "00:0b:db:95:21:43 wol.example.com:40000",
                  F("00:0b:db:95:21:43", "wol.example.com", "40000"), ""},
        SplitCase{"GnuHostPortAndPassword", "00:0b:db:95:21:43 10.0.0.255:9 a1:b2:c3:d4:e5:f6",
                  F("00:0b:db:95:21:43", "10.0.0.255", "9", "a1:b2:c3:d4:e5:f6"), ""},
        SplitCase{"GnuHostAndPasswordWithoutPort", "00:0b:db:95:21:43 pc.lan 192.168.1.7",
                  F("00:0b:db:95:21:43", "pc.lan", std::nullopt, "192.168.1.7"), ""},
        SplitCase{"AllFourFields", "00:0b:db:95:21:43 pc.lan 9 192.168.1.7",
                  F("00:0b:db:95:21:43", "pc.lan", "9", "192.168.1.7"), ""},
        SplitCase{"CrLfAndTrailingComment", "001a2b3c4d5e 10.1.0.2 9 # the printer\r\n",
                  F("001a2b3c4d5e", "10.1.0.2", "9"), ""},
        SplitCase{"HashInsideAFieldIsNoComment", "printer#2 10.1.0.2", F("printer#2", "10.1.0.2"),
                  ""},
        SplitCase{"Ipv6WithPort", "00:0b:db:95:21:43 [fe80::1%eth0]:4000",
                  F("00:0b:db:95:21:43", "fe80::1%eth0", "4000"), ""},
        SplitCase{"Ipv6WithoutPort", "00:0b:db:95:21:43 2001:db8::7 9",
                  F("00:0b:db:95:21:43", "2001:db8::7", "9"), ""},
        SplitCase{"Ipv6BracketLeftOpen", "00:0b:db:95:21:43 [2001:db8::7:9", std::nullopt,
                  "'[2001:db8::7:9' lacks the closing ']'"},
        SplitCase{"EmptyPortAfterColon", "00:0b:db:95:21:43 pc.lan:", std::nullopt,
                  "'pc.lan:' has an empty port after ':'"},
        SplitCase{"PortTwice", "00:0b:db:95:21:43 pc.lan:9 9 192.168.1.7", std::nullopt,
                  "too many fields: after a destination with its ':PORT' only the password may "
                  "follow"},
        SplitCase{"FiveFields", "00:0b:db:95:21:43 pc.lan 9 192.168.1.7 x", std::nullopt,
                  kTooMany}),
    testing_support::CaseName());

using testing_support::TempFile;

using OneName = testing_support::PrinterName;
using testing_support::Captured;

TEST(RecordFile, TheFirstBadLineIsSaidWithItsFileAndLineAndNothingIsSent) {
  const TempFile file(
      "# machines\n"
      "00:1a:2b:3c:4d:5e 10.1.0.2 9\n"
      "00:1a:2b:3c:4d 10.1.0.2 9\n"
      "printer 10.1.0.2 70000\n");
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "magicpacket-send: " + file.path() + ":3: '00:1a:2b:3c:4d' is not a MAC address\n");
  EXPECT_EQ(api.calls, std::vector<std::string>{});
}

// Each kind of bad line, said with its file and line; nothing is sent.
struct BadLineCase {
  const char* name;
  const char* line;
  const char* why;
};

class BadLine : public testing::TestWithParam<BadLineCase> {};

TEST_P(BadLine, IsSaidWithItsFileAndLineAndNothingIsSent) {
  const TempFile file(std::string("00:1a:2b:3c:4d:5e 10.1.0.2 9\n") + GetParam().line + "\n");
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "magicpacket-send: " + file.path() + ":2: " + GetParam().why + "\n");
  EXPECT_EQ(api.calls, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadLine,
    testing::Values(
        BadLineCase{"ShortMac", "00:1a:2b:3c:4d 10.1.0.2 9",
                    "'00:1a:2b:3c:4d' is not a MAC address"},
        BadLineCase{"PortOutOfRange", "printer 10.1.0.2 70000",
                    "port 70000 is out of range: a port is a number from 1 to 65535"},
        BadLineCase{"BadPassword", "printer 10.1.0.2:9 secret",
                    "the password is neither six bytes written as a MAC address nor four written "
                    "as an IPv4 address"},
        BadLineCase{"UnclosedBracket", "printer [::1 9", "'[::1' lacks the closing ']'"}),
    testing_support::CaseName());

TEST(RecordFile, ALineTooLongEndsTheReadingAndSendsNothing) {
  const TempFile file("00:1a:2b:3c:4d:5e\n" + std::string(4096, ' ') + "\n" +
                      std::string(4097, ' ') + "\n00:1a:2b:3c:4d:5f\n");
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "magicpacket-send: " + file.path() +
                         ":3: longer than 4096 bytes: the rest of the file is not read\n");
}

TEST(RecordFile, ANulByteIsShownEscaped) {
  const TempFile file("00:1a:2b:3c:4d:5e\n");
  {
    std::FILE* f = std::fopen(file.path().c_str(), "ab");
    std::fwrite("00:1a\0x 10.0.0.1\n", 1, 17, f);
    std::fclose(f);
  }
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "magicpacket-send: " + file.path() +
                         ":2: '00:1a\\x00x' is not a MAC address, and no name holds a control "
                         "character\n");
}

TEST(RecordFile, ADeviceWithoutLineEndsIsNotReadOn) {
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", "/dev/zero"}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "magicpacket-send: /dev/zero:1: longer than 4096 bytes: the rest of the file is not "
            "read\n");
}

TEST(RecordFile, AFileThatCannotBeOpenedIsTwoAndSaysWhy) {
  FakeSocketApi api;
  const Captured run =
      testing_support::RunSendCaptured({"-f", "/nonexistent/machines", "00:1a:2b:3c:4d:5e"}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "magicpacket-send: --file: cannot open '/nonexistent/machines': No such file or "
            "directory\n");
  EXPECT_EQ(api.calls, std::vector<std::string>{});
}

TEST(RecordFile, CommandLineFirstThenRecordsEachDestinationLookedUpOnce) {
  const TempFile file(
      "printer pc.lan\r\n"
      "00:1a:2b:3c:4d:5f pc.lan 7\n"
      "00:1a:2b:3c:4d:60\n"
      "00:1a:2b:3c:4d:61 pc.lan:discard\n");
  FakeSocketApi api;
  api.hosts["pc.lan"] = inet_addr("10.1.0.2");
  api.services["discard/udp"] = 9;
  api.script = SendsSucceed(10);
  const Captured run =
      testing_support::RunSendCaptured({"--host=127.0.0.1", "--port=40000", "--repeat=2",
                                        "--interval=0", "00:1a:2b:3c:4d:5e", "-f", file.path()},
                                       api);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> wanted = {"service(discard/udp)", "lookup(pc.lan)"};
  for (int round = 0; round < 2; ++round) {
    for (const char* to :
         {"127.0.0.1:40000", "10.1.0.2:40000", "10.1.0.2:7", "127.0.0.1:40000", "10.1.0.2:9"}) {
      wanted.push_back(to);
    }
  }
  std::vector<std::string> seen;
  for (const std::string& call : api.calls) {
    if (call.starts_with("service(") || call.starts_with("lookup(")) seen.push_back(call);
    if (call.starts_with("sendto(")) {
      seen.push_back(call.substr(call.rfind(',') + 1, call.size() - call.rfind(',') - 2));
    }
  }
  EXPECT_EQ(seen, wanted);
}

TEST(RecordFile, AnUnknownDestinationNamesTheRecordThatGaveIt) {
  const TempFile file("00:1a:2b:3c:4d:5f 10.1.0.2\n00:1a:2b:3c:4d:5f nowhere.lan\n");
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "magicpacket-send: " + file.path() +
                         ":2: no IPv4 or IPv6 address for host 'nowhere.lan'\n");
}

// A look-up by name that reads the name up to its first NUL, as ether_hostton does.
class CStringNames final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    if (std::strcmp(name.c_str(), "eth9") == 0) return packet::MacAddress{2, 0, 0, 0, 0, 9};
    return std::nullopt;
  }
};

// What a list's odd bytes give: a byte-order mark is skipped, every other invisible or
// control byte is refused and shown escaped, and the first refusal ends the list.
struct OddBytesCase {
  const char* name;
  std::string text;
  int status;
  std::string out;
  std::string err;  // FILE stands for the list's path
};

class OddBytes : public testing::TestWithParam<OddBytesCase> {};

TEST_P(OddBytes, AreSkippedOrRefusedAndShownEscaped) {
  const OddBytesCase& c = GetParam();
  const TempFile file(c.text);
  FakeSocketApi api;
  CStringNames names;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(cli::ExitCode(cli::RunSend({"-n", "-f", file.path()}, out, err, api, names)), c.status);
  EXPECT_EQ(ReadAll(out), c.out);
  std::string wanted = c.err;
  if (const std::size_t at = wanted.find("FILE"); at != std::string::npos) {
    wanted.replace(at, 4, file.path());
  }
  EXPECT_EQ(ReadAll(err), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OddBytes,
    testing::Values(
        OddBytesCase{"AByteOrderMarkAtTheStartIsSkipped",
                     "\xEF\xBB\xBF"
                     "00:1a:2b:3c:4d:5e 127.0.0.1\n",
                     0, "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n", ""},
        OddBytesCase{"AByteOrderMarkOnALaterLineIsShown",
                     "00:1a:2b:3c:4d:5e 127.0.0.1\n\xEF\xBB\xBF"
                     "00:1a:2b:3c:4d:5f\n",
                     2, "",
                     "magicpacket-send: FILE:2: '\\uFEFF00:1a:2b:3c:4d:5f' is not a MAC address\n"},
        OddBytesCase{"ANoBreakSpaceIsShown", "00:1a:2b:3c:4d:5e\xC2\xA0 127.0.0.1\n", 2, "",
                     "magicpacket-send: FILE:1: '00:1a:2b:3c:4d:5e\\u00A0' is not a MAC address\n"},
        OddBytesCase{"AZeroWidthSpaceIsShown",
                     "print\xE2\x80\x8B"
                     "er\n",
                     2, "", "magicpacket-send: FILE:1: 'print\\u200Ber' is not a MAC address\n"},
        OddBytesCase{"ANameCutShortByANulIsRefused", std::string("eth9\0junk\n", 10), 2, "",
                     "magicpacket-send: FILE:1: 'eth9\\x00junk' is not a MAC address, and no name "
                     "holds a control character\n"},
        OddBytesCase{"ANameWithAnEscapeIsRefused", "eth9\x1b[2J\n", 2, "",
                     "magicpacket-send: FILE:1: 'eth9\\x1B[2J' is not a MAC address, and no name "
                     "holds a control character\n"},
        OddBytesCase{"TheFirstBadLineEndsTheList",
                     "eth9\nnonsense\nmore nonsense here too and more\n00:1a:2b:3c:4d:5e\n", 2, "",
                     "magicpacket-send: FILE:2: 'nonsense' is not a MAC address\n"},
        OddBytesCase{"AnUnspecifiedDestinationEndsTheListAtItsLine",
                     "00:1a:2b:3c:4d:5e ::ffff:0.0.0.0\nnonsense\n", 2, "",
                     "magicpacket-send: FILE:1: '::ffff:0.0.0.0' is the unspecified address "
                     "::ffff:0.0.0.0, which names no machine: the packet would stay on this "
                     "machine\n"},
        OddBytesCase{"TheUnspecifiedAddressOnALine", "eth9 0.0.0.0\n", 2, "",
                     "magicpacket-send: FILE:1: '0.0.0.0' is the unspecified address 0.0.0.0, "
                     "which names no machine: the packet would stay on this machine\n"}),
    testing_support::CaseName());

TEST(RecordFile, ADestinationWithRawFramesIsRefused) {
  const TempFile file("00:1a:2b:3c:4d:5f\n00:1a:2b:3c:4d:5f 10.1.0.2\n");
  FakeSocketApi api;
  const Captured run =
      testing_support::RunSendCaptured({"--ethernet=eth0", "-f", file.path()}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "magicpacket-send: " + file.path() +
                         ":2: --ethernet sends no UDP datagram: the record's destination does "
                         "not apply\n");
}

TEST(RecordFile, StandardInputCannotHoldBothRecordsAndThePassword) {
  FakeSocketApi api;
  const Captured run = testing_support::RunSendCaptured({"-f", "-", "--password-file=-"}, api);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "magicpacket-send: --file - and --password-file - cannot both read standard input\n"
            "Try 'magicpacket-send --help'.\n");
}

TEST(DryRun, SaysWhereEachPacketWouldGoAndSendsNothing) {
  const TempFile file("00:1a:2b:3c:4d:5f 10.1.0.2:7 1.2.3.4\n");
  FakeSocketApi api;
  // The check that a socket can be bound to the interface, and nothing more.
  api.script = {{testing_support::Call::kSocket, {0}},
                {testing_support::Call::kSetSockOpt, {0}},
                {testing_support::Call::kClose, {0}}};
  const Captured run =
      testing_support::RunSendCaptured({"-n", "--host=127.0.0.1", "--repeat=2", "--interface=eth9",
                                        "00:1a:2b:3c:4d:5e", "-f", file.path()},
                                       api);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string lines =
      "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9 by eth9\n"
      "would send 106 bytes for 00-1A-2B-3C-4D-5F to 10.1.0.2 port 7 by eth9\n";
  EXPECT_EQ(run.out, lines + lines);
}

}  // namespace
