// magicpacket-listen's lines as they are built, without sockets: the text and JSON lines
// for datagrams and frames, and the folding of its options.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "cli/listen/options.h"
#include "cli/listen/output.h"
#include "fake_socket_api.h"
#include "network/receiver.h"
#include "packet/magic_packet.h"
#include "zone_scope.h"

namespace {

using testing_support::PrintTo;
using testing_support::ZoneScope;

// The magic packet for 00-1A-2B-3C-4D-5E between `head` and `tail`.
std::string MagicPacket(const std::string& head = "", const std::string& tail = "") {
  std::string bytes(6, '\xFF');
  for (int copy = 0; copy < 16; ++copy) bytes += std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6);
  return head + bytes + tail;
}

std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// A frame that arrived on `interface` from 02-00-00-00-00-01, in the VLANs given.
network::Arrival Frame(const std::string& bytes, std::string_view interface,
                       std::vector<std::uint16_t> vlans = {}) {
  network::Arrival arrival;
  arrival.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  arrival.length = bytes.size();
  arrival.time = {0, 0};
  arrival.ethernet = true;
  arrival.from_mac = {0x02, 0, 0, 0, 0, 0x01};
  arrival.interface = interface;
  for (const std::uint16_t id : vlans) arrival.vlan_ids[arrival.vlan_count++] = id;
  return arrival;
}

// An IPv4 sender's address, as an IPv4 socket gives it.
sockaddr_storage Ipv4Source(const char* text) {
  sockaddr_storage address{};
  auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
  ipv4.sin_family = AF_INET;
  inet_pton(AF_INET, text, &ipv4.sin_addr);
  return address;
}

// An IPv6 sender's address, as a socket that takes IPv6 gives it: `scope` is the index of
// the interface a link-local one came in on.
sockaddr_storage Ipv6Source(const char* text, std::uint32_t scope = 0) {
  sockaddr_storage address{};
  auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
  ipv6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &ipv6.sin6_addr);
  ipv6.sin6_scope_id = scope;
  return address;
}

// A datagram from 192.0.2.7:53012 (or `from`:53012) to port 9.
network::Arrival Datagram(const std::string& bytes,
                          const sockaddr_storage& from = Ipv4Source("192.0.2.7")) {
  network::Arrival arrival;
  arrival.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  arrival.length = bytes.size();
  arrival.time = {0, 0};
  arrival.from_address = from;
  arrival.from_port = 53012;
  arrival.port = 9;
  return arrival;
}

struct LineCase {
  const char* name;
  bool ethernet;
  std::string bytes;
  std::string interface;
  std::vector<std::uint16_t> vlans;
  std::string text;     // the text line after its time stamp
  nlohmann::json json;  // the fields of the JSON line that the row is about
};

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, TextAndJsonSayTheSame) {
  const LineCase& c = GetParam();
  ZoneScope zone("UTC0");
  const network::Arrival arrival =
      c.ethernet ? Frame(c.bytes, c.interface, c.vlans) : Datagram(c.bytes);
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  network::TimeText times;
  std::string text;
  cli::AppendTextLine(arrival, reading, times, text);
  EXPECT_EQ(text, "1970-01-01T00:00:00.000+00:00 " + c.text + "\n");

  std::string json_line;
  cli::AppendJsonLine(arrival, reading, times, json_line);
  ASSERT_TRUE(json_line.ends_with('\n'));
  EXPECT_EQ(json_line.find('\n'), json_line.size() - 1) << "one line: " << json_line;
  for (const char byte : json_line.substr(0, json_line.size() - 1)) {
    EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "a raw control byte in " << json_line;
  }
  const nlohmann::json line = nlohmann::json::parse(json_line);
  for (const auto& [key, value] : c.json.items()) {
    ASSERT_TRUE(line.contains(key)) << key << " missing in " << json_line;
    EXPECT_EQ(line[key], value) << key << " in " << json_line;
  }
}

const nlohmann::json kNull;

const LineCase kLineCases[] = {
    {"DatagramHasNoInterfaceAndNoVlans",
     false,
     MagicPacket(),
     "",
     {},
     "from 192.0.2.7:53012 to port 9, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     {{"source", "192.0.2.7"},
      {"source_port", 53012},
      {"port", 9},
      {"interface", kNull},
      {"vlans", kNull},
      {"offset", 0}}},
    {"FourBytePasswordIsDotted",
     false,
     MagicPacket("", "\xC0\xA8\x01\x01"),
     "",
     {},
     "from 192.0.2.7:53012 to port 9, 106 bytes: magic packet for 00-1A-2B-3C-4D-5E with "
     "SecureOn password 192.168.1.1",
     {{"password", "192.168.1.1"}}},
    {"SixBytePasswordIsAMac",
     false,
     MagicPacket("", "\x01\x02\x03\x04\x05\x06"),
     "",
     {},
     "from 192.0.2.7:53012 to port 9, 108 bytes: magic packet for 00-1A-2B-3C-4D-5E with "
     "SecureOn password 01-02-03-04-05-06",
     {{"password", "01-02-03-04-05-06"}}},
    {"CopyThatDiffersHasItsOffset",
     false,
     WithByte(MagicPacket("abc"), 60, 0x77),
     "",
     {},
     "from 192.0.2.7:53012 to port 9, 105 bytes: not a magic packet: copy 9 of the MAC "
     "differs from the first (sync stream at offset 3)",
     {{"verdict", "copy-differs"}, {"mac", kNull}, {"offset", 3}}},
    {"NoSyncStreamHasNoOffset",
     false,
     std::string(102, 'x'),
     "",
     {},
     "from 192.0.2.7:53012 to port 9, 102 bytes: not a magic packet: no sync stream of six "
     "0xFF bytes",
     {{"verdict", "no-sync-stream"}, {"offset", kNull}}},
    {"UntaggedFrame",
     true,
     MagicPacket(),
     "eth0",
     {},
     "from 02-00-00-00-00-01 on eth0, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     {{"source", "02-00-00-00-00-01"},
      {"source_port", kNull},
      {"port", kNull},
      {"interface", "eth0"},
      {"vlans", kNull}}},
    {"FrameInAVlan",
     true,
     MagicPacket(),
     "eth0",
     {10},
     "from 02-00-00-00-00-01 on eth0 VLAN 10, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E",
     {{"interface", "eth0"}, {"vlans", nlohmann::json::array({10})}}},
    {"FrameInAVlanInsideAnother",
     true,
     MagicPacket(),
     "eth0",
     {100, 4094},
     "from 02-00-00-00-00-01 on eth0 VLAN 100.4094, 102 bytes: magic packet for "
     "00-1A-2B-3C-4D-5E",
     {{"vlans", nlohmann::json::array({100, 4094})}}},
    // An interface name is whatever bytes its owner chose, short of '/', ':' and white space.
    {"QuoteAndBackslashInTheInterface",
     true,
     "x",
     "a\"b\\c",
     {},
     "from 02-00-00-00-00-01 on a\"b\\c, 1 bytes: not a magic packet: wrong length 1 (a "
     "magic packet has 102 bytes, or 106 or 108 with a password)",
     {{"interface", "a\"b\\c"}}},
    {"ControlCharactersInTheInterface",
     true,
     "x",
     "e\x01\x1b[31m\x7f",
     {},
     "from 02-00-00-00-00-01 on e\x01\x1b[31m\x7f, 1 bytes: not a magic packet: wrong length 1 "
     "(a magic packet has 102 bytes, or 106 or 108 with a password)",
     {{"interface", "e\x01\x1b[31m\x7f"}}},
    {"InvalidUtf8InTheInterfaceIsReplaced",
     true,
     "x",
     "e\xFF\xC3",
     {},
     "from 02-00-00-00-00-01 on e\xFF\xC3, 1 bytes: not a magic packet: wrong length 1 (a "
     "magic packet has 102 bytes, or 106 or 108 with a password)",
     {{"interface", "e\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    {"Utf8InTheInterfaceIsKept",
     true,
     "x",
     "r\xC3\xA9seau",
     {},
     "from 02-00-00-00-00-01 on r\xC3\xA9seau, 1 bytes: not a magic packet: wrong length 1 (a "
     "magic packet has 102 bytes, or 106 or 108 with a password)",
     {{"interface", "r\xC3\xA9seau"}}},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, testing::ValuesIn(kLineCases),
                         testing_support::CaseName());

// A datagram's sender as the text line and the JSON line name it.
struct SourceCase {
  const char* name;
  sockaddr_storage from;
  std::string text;    // after "from " in the text line
  std::string source;  // the JSON line's "source"
};

class SourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceTest, TextAndJsonNameTheSender) {
  const SourceCase& c = GetParam();
  ZoneScope zone("UTC0");
  const std::string bytes = MagicPacket();
  const network::Arrival arrival = Datagram(bytes, c.from);
  const auto reading = packet::ReadMagicPacket({arrival.data, arrival.length});
  network::TimeText times;
  std::string text;
  cli::AppendTextLine(arrival, reading, times, text);
  EXPECT_EQ(text, "1970-01-01T00:00:00.000+00:00 from " + c.text +
                      " to port 9, 102 bytes: magic packet for 00-1A-2B-3C-4D-5E\n");
  std::string json;
  cli::AppendJsonLine(arrival, reading, times, json);
  const nlohmann::json line = nlohmann::json::parse(json);
  EXPECT_EQ(line["source"], c.source) << json;
  EXPECT_EQ(line["source_port"], 53012) << json;
  EXPECT_EQ(network::SourceAddressText(c.from), c.source);
}

const SourceCase kSourceCases[] = {
    {"Ipv4AsItIs", Ipv4Source("192.0.2.7"), "192.0.2.7:53012", "192.0.2.7"},
    {"Ipv4OnASocketThatTakesIpv6IsPlainIpv4", Ipv6Source("::ffff:192.0.2.7"), "192.0.2.7:53012",
     "192.0.2.7"},
    {"Ipv6InBracketsBeforeThePort", Ipv6Source("2001:db8::7"), "[2001:db8::7]:53012",
     "2001:db8::7"},
    {"Ipv6Loopback", Ipv6Source("::1"), "[::1]:53012", "::1"},
    // Index 1 is the loopback interface in every network namespace.
    {"LinkLocalNamesItsInterface", Ipv6Source("fe80::1", 1), "[fe80::1%lo]:53012", "fe80::1%lo"},
    {"UnknownInterfaceByItsIndex", Ipv6Source("fe80::1", 4000000000U), "[fe80::1%4000000000]:53012",
     "fe80::1%4000000000"},
    // An IPv4-compatible address (deprecated) is IPv6 text, not a mapped IPv4 one.
    {"CompatibleAddressStaysIpv6", Ipv6Source("::192.0.2.7"), "[::192.0.2.7]:53012", "::192.0.2.7"},
};

INSTANTIATE_TEST_SUITE_P(Sources, SourceTest, testing::ValuesIn(kSourceCases),
                         testing_support::CaseName());

// How -4, -6 and --bind settle the address and families listened on.
struct FamilyCase {
  const char* name;
  std::vector<std::string> args;
  cli::ListenFamily family;
  int bind_family;  // AF_UNSPEC: every address
  std::uint32_t scope;
};

class FamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTest, OptionsSettleTheAddress) {
  const FamilyCase& c = GetParam();
  testing_support::FakeSocketApi api;
  const cli::ListenOptions options = cli::ParseListenOptions(c.args, api);
  ASSERT_FALSE(options.usage_error.has_value()) << *options.usage_error;
  EXPECT_EQ(options.family, c.family);
  EXPECT_EQ(options.bind_address.ss_family, c.bind_family);
  if (c.bind_family == AF_INET6) {
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(options.bind_address).sin6_scope_id, c.scope);
  }
}

using Family = cli::ListenFamily;

const FamilyCase kFamilyCases[] = {
    {"NoneGivenTakesBoth", {}, Family::kBoth, AF_UNSPEC, 0},
    {"ShortIpv4", {"-4"}, Family::kIpv4, AF_UNSPEC, 0},
    {"LongIpv4", {"--ipv4"}, Family::kIpv4, AF_UNSPEC, 0},
    {"ShortIpv6", {"-6"}, Family::kIpv6, AF_UNSPEC, 0},
    {"LongIpv6", {"--ipv6"}, Family::kIpv6, AF_UNSPEC, 0},
    {"Ipv4BindKeepsBothUntilTold", {"--bind=127.0.0.1"}, Family::kBoth, AF_INET, 0},
    {"Ipv4BindWithIpv4", {"--bind=127.0.0.1", "-4"}, Family::kIpv4, AF_INET, 0},
    {"Ipv6BindBeforeIpv6", {"--bind=::1", "-6"}, Family::kIpv6, AF_INET6, 0},
    {"EveryIpv6Address", {"--bind=::"}, Family::kBoth, AF_INET6, 0},
    {"LinkLocalWithAnInterfaceName", {"--bind=fe80::1%lo"}, Family::kBoth, AF_INET6, 1},
    {"LinkLocalWithAnInterfaceIndex", {"--bind=fe80::1%7"}, Family::kBoth, AF_INET6, 7},
    {"GlobalIpv6NeedsNoScope", {"--bind=2001:db8::1"}, Family::kBoth, AF_INET6, 0},
};

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, testing::ValuesIn(kFamilyCases),
                         testing_support::CaseName());

struct PortFoldCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::uint16_t> ports;
};

class PortFoldTest : public testing::TestWithParam<PortFoldCase> {};

TEST_P(PortFoldTest, EachPortIsListenedOnOnce) {
  const PortFoldCase& c = GetParam();
  testing_support::FakeSocketApi api;
  const cli::ListenOptions options = cli::ParseListenOptions(c.args, api);
  ASSERT_FALSE(options.usage_error.has_value()) << *options.usage_error;
  EXPECT_EQ(options.ports, c.ports);
  EXPECT_TRUE(api.calls.empty()) << "a number is no service name to look up";
}

const PortFoldCase kPortFoldCases[] = {
    {"NoneGivenIsSevenAndNine", {}, {7, 9}},
    {"RepeatedPortIsOne", {"--port=9", "--port=9"}, {9}},
    {"RepeatApartIsOne", {"--port=9", "--port=7", "--port=9"}, {7, 9}},
    {"DistinctPortsInOrder", {"--port=40000", "--port=7"}, {7, 40000}},
};

INSTANTIATE_TEST_SUITE_P(Ports, PortFoldTest, testing::ValuesIn(kPortFoldCases),
                         testing_support::CaseName());

}  // namespace
