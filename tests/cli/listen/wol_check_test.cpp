// magicpacket-listen --check on canned kernel replies and fixture folders: the words for each
// interface, what keeps its setting over a boot, the JSON objects and the exit statuses.
#include "cli/listen/wol_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/common/exit_status.h"
#include "cli/listen/options.h"
#include "fake_netlink_channel.h"
#include "fake_socket_api.h"
#include "temp_folder.h"

namespace {

using testing_support::CompactBitset;
using testing_support::ErrorMessage;
using testing_support::FakeNetlinkChannel;
using testing_support::FamilyReply;
using testing_support::PrintTo;
using testing_support::TempFolder;
using testing_support::WolReply;

using Reply = std::function<std::string(std::uint32_t)>;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint32_t kPumbg = WAKE_PHY | WAKE_UCAST | WAKE_MCAST | WAKE_BCAST | WAKE_MAGIC;

Reply Wol(const std::string& name, std::uint32_t index, std::uint32_t enabled,
          std::uint32_t supported) {
  return [=](std::uint32_t seq) {
    return WolReply(seq, name, index, CompactBitset(enabled, supported));
  };
}
Reply Refused(int code) {
  return [=](std::uint32_t seq) { return ErrorMessage(code, seq); };
}

const Files kEth0WithLinkFile = {
    {"/sys/class/net/eth0/device/vendor", "0x8086\n"},
    {"/sys/class/net/eth0/address", "02:00:00:00:00:0a\n"},
    {"/run/udev/data/n2", "E:ID_NET_LINK_FILE=/usr/lib/systemd/network/99-default.link\n"},
    {"/usr/lib/systemd/network/99-default.link", "[Match]\nOriginalName=*\n"},
};
const std::string kDropInAdvice =
    "  udev applies /usr/lib/systemd/network/99-default.link to eth0, and nothing there sets "
    "WakeOnLan=: a drop-in /etc/systemd/network/99-default.link.d/wol.conf with the lines "
    "[Link] and WakeOnLan=magic turns it on at every boot (for every interface that file "
    "matches)\n";

struct CheckRow {
  const char* name;
  std::vector<std::string> interfaces;  // empty: every interface backed by a device
  bool json;
  Files files;
  std::vector<Reply> replies;  // after the family's
  std::string out;
  std::string err;
  cli::ListenExit status;
};

const CheckRow kCheckRows[] = {
    {"MagicOnWakes",
     {"eth0"},
     false,
     kEth0WithLinkFile,
     {Wol("eth0", 2, WAKE_MAGIC, kPumbg)},
     "eth0 wakes on magic packets (g)\n" + kDropInAdvice,
     "",
     cli::ListenExit::kDone},
    {"MagicOffSaysHowToTurnItOnAndKeepItOn",
     {"eth0"},
     false,
     kEth0WithLinkFile,
     {Wol("eth0", 2, 0, kPumbg)},
     "eth0 can wake on magic packets but that is off: `ethtool -s eth0 wol g` turns it on "
     "until the next boot\n" +
         kDropInAdvice,
     "",
     cli::ListenExit::kWakeOff},
    {"OtherModesOnAreNotMagicOn",
     {"eth0"},
     false,
     kEth0WithLinkFile,
     {Wol("eth0", 2, WAKE_PHY, kPumbg)},
     "eth0 can wake on magic packets but that is off: `ethtool -s eth0 wol g` turns it on "
     "until the next boot\n" +
         kDropInAdvice,
     "",
     cli::ListenExit::kWakeOff},
    {"SecureOnPasswordIsSaidToBeNeeded",
     {"eth0"},
     false,
     kEth0WithLinkFile,
     {[](std::uint32_t seq) {
       return WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC | WAKE_MAGICSECURE, 0x7f),
                       std::string("\x01\x02\x03\x04\x05\x06", 6));
     }},
     "eth0 wakes on magic packets that carry its SecureOn password (gs)\n" + kDropInAdvice,
     "",
     cli::ListenExit::kDone},
    {"CommandSubstitutionInANameIsQuotedInTheAdvice",
     {"a$(id)"},
     false,
     {},
     {Wol("a$(id)", 2, 0, kPumbg)},
     "a$(id) can wake on magic packets but that is off: `ethtool -s 'a$(id)' wol g` turns it on "
     "until the next boot\n"
     "  nothing here turns it on at boot: udev's record of a$(id) names no .link file, and no "
     "NetworkManager connection or ifupdown stanza is for it\n",
     "",
     cli::ListenExit::kWakeOff},
    {"QuoteInANameIsQuotedInTheAdvice",
     {"it's"},
     false,
     {},
     {Wol("it's", 2, 0, kPumbg)},
     "it's can wake on magic packets but that is off: `ethtool -s 'it'\\''s' wol g` turns it on "
     "until the next boot\n"
     "  nothing here turns it on at boot: udev's record of it's names no .link file, and no "
     "NetworkManager connection or ifupdown stanza is for it\n",
     "",
     cli::ListenExit::kWakeOff},
    {"NameStartingWithDashIsQuotedInTheAdvice",
     {"-x"},
     false,
     {},
     {Wol("-x", 2, 0, kPumbg)},
     "-x can wake on magic packets but that is off: `ethtool -s '-x' wol g` turns it on "
     "until the next boot\n"
     "  nothing here turns it on at boot: udev's record of -x names no .link file, and no "
     "NetworkManager connection or ifupdown stanza is for it\n",
     "",
     cli::ListenExit::kWakeOff},
    {"NameInJsonDescriptionIsQuoted",
     {"a;id"},
     true,
     {},
     {Wol("a;id", 2, 0, kPumbg)},
     R"j({"interface":"a;id","index":2,"state":"off","supported":"pumbg","enabled":"d",)j"
     R"j("secureon_password_set":null,"keeping":[],"description":"a;id can wake on magic )j"
     R"j(packets but that is off: `ethtool -s 'a;id' wol g` turns it on until the next boot",)j"
     R"j("advice":["nothing here turns it on at boot: udev's record of a;id names no .link )j"
     R"j(file, and no NetworkManager connection or ifupdown stanza is for it"]})j"
     "\n",
     "",
     cli::ListenExit::kWakeOff},
    {"DriverWithoutWakeOnLanCannotWake",
     {"v0"},
     false,
     {},
     {Refused(EOPNOTSUPP)},
     "v0: its driver cannot wake this machine\n",
     "",
     cli::ListenExit::kWakeOff},
    {"DriverWithoutMagicCannotWakeOnIt",
     {"eth0"},
     false,
     {},
     {Wol("eth0", 2, 0, WAKE_PHY)},
     "eth0: its driver cannot wake this machine on magic packets (it supports p)\n",
     "",
     cli::ListenExit::kWakeOff},
    {"WithoutCapNetAdminSaysRunAsRoot",
     {"eth0", "eth1"},
     false,
     {},
     {Refused(EPERM)},
     "",
     "magicpacket-listen: the kernel tells Wake-on-LAN settings only to a program with the "
     "CAP_NET_ADMIN capability: run it as root\n",
     cli::ListenExit::kNotPermitted},
    {"InterfaceThatDoesNotExistIsUsage",
     {"nosuch0"},
     false,
     {},
     {Refused(ENODEV)},
     "",
     "magicpacket-listen: there is no network interface 'nosuch0'\n",
     cli::ListenExit::kFailed},
    {"InterfaceThatDoesNotExistIsUsageEvenWithoutPermission",
     {"nosuch0"},
     false,
     {{"/sys/class/net/eth0/device/vendor", "0x8086\n"}},
     {Refused(EPERM)},
     "",
     "magicpacket-listen: there is no network interface 'nosuch0'\n",
     cli::ListenExit::kFailed},
    {"OneOffAmongSeveralGivesFive",
     {},
     false,
     {{"/sys/class/net/eth0/device/vendor", ""},
      {"/sys/class/net/eth1/device/vendor", ""},
      {"/sys/class/net/br0/bridge/stp_state", "0\n"},
      {"/sys/class/net/lo/address", "00:00:00:00:00:00\n"}},
     {Wol("eth0", 2, WAKE_MAGIC, kPumbg), Wol("eth1", 3, 0, kPumbg)},
     "eth0 wakes on magic packets (g)\n"
     "  nothing here turns it on at boot: udev's record of eth0 names no .link file, and no "
     "NetworkManager connection or ifupdown stanza is for it\n"
     "eth1 can wake on magic packets but that is off: `ethtool -s eth1 wol g` turns it on "
     "until the next boot\n"
     "  nothing here turns it on at boot: udev's record of eth1 names no .link file, and no "
     "NetworkManager connection or ifupdown stanza is for it\n",
     "",
     cli::ListenExit::kWakeOff},
    {"NoInterfaceBackedByADeviceCannotWake",
     {},
     false,
     {{"/sys/class/net/lo/address", "00:00:00:00:00:00\n"},
      {"/sys/class/net/veth0/address", "02:00:00:00:00:0a\n"}},
     {},
     "",
     "magicpacket-listen: no network interface here is backed by a device "
     "(/sys/class/net/IFACE/device), so none can wake this machine; name one with "
     "--check=IFACE\n",
     cli::ListenExit::kWakeOff},
    {"JsonObjectPerInterface",
     {"eth0", "v0"},
     true,
     kEth0WithLinkFile,
     {Wol("eth0", 2, 0, kPumbg), Refused(EOPNOTSUPP)},
     R"j({"interface":"eth0","index":2,"state":"off","supported":"pumbg","enabled":"d",)j"
     R"j("secureon_password_set":null,"keeping":[{"by":"udev",)j"
     R"j("file":"/usr/lib/systemd/network/99-default.link","set_in":null,"value":null,)j"
     R"j("magic":false,"connection":null}],"description":"eth0 can wake on magic packets but )j"
     R"j(that is off: `ethtool -s eth0 wol g` turns it on until the next boot","advice":[)j"
     R"j("udev applies /usr/lib/systemd/network/99-default.link to eth0, and nothing there )j"
     R"j(sets WakeOnLan=: a drop-in /etc/systemd/network/99-default.link.d/wol.conf with the )j"
     R"j(lines [Link] and WakeOnLan=magic turns it on at every boot (for every interface that )j"
     R"j(file matches)"]})j"
     "\n"
     R"j({"interface":"v0","index":null,"state":"unsupported","supported":null,"enabled":null,)j"
     R"j("secureon_password_set":null,"keeping":[],"description":"v0: its driver cannot wake )j"
     R"j(this machine","advice":[]})j"
     "\n",
     "",
     cli::ListenExit::kWakeOff},
};

class CheckTest : public testing::TestWithParam<CheckRow> {};

TEST_P(CheckTest, SaysItInWordsWithItsStatus) {
  const CheckRow& row = GetParam();
  const TempFolder root("magicpacket-wol");
  for (const auto& [file, text] : row.files) root.Write(file, text);
  FakeNetlinkChannel channel;
  if (!row.replies.empty()) channel.Script(FamilyReply);
  for (const Reply& reply : row.replies) channel.Script(reply);
  network::WolSettingsReader reader(channel);
  cli::WolCheckRequest request{row.interfaces, row.json, root.path()};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  const cli::ListenExit status =
      cli::CheckWakeOnLan(request, reader, "magicpacket-listen", out, err);
  EXPECT_EQ(testing_support::ReadAll(out), row.out);
  EXPECT_EQ(testing_support::ReadAll(err), row.err);
  EXPECT_EQ(status, row.status);
  EXPECT_TRUE(channel.ScriptDone());
}

INSTANTIATE_TEST_SUITE_P(WolCheck, CheckTest, testing::ValuesIn(kCheckRows),
                         testing_support::CaseName());

struct OptionRow {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> interface;
  bool listening_asked;
  std::string usage_error;  // empty: none
};

const OptionRow kOptionRows[] = {
    {"CheckAloneChecksEveryInterfaceAndDoesNotListen", {"--check"}, std::nullopt, false, ""},
    {"CheckNamesOneInterface", {"--check=eth0"}, "eth0", false, ""},
    {"AbbreviatedCheckNamesOne", {"--che=eth0"}, "eth0", false, ""},
    {"JsonAloneDoesNotListen", {"--json", "--check"}, std::nullopt, false, ""},
    {"ListeningOptionsListenAfterTheCheck",
     {"--check", "--ethernet=eth0", "--count=1"},
     std::nullopt,
     true,
     ""},
    {"FamilyOptionListensAfterTheCheck", {"-4", "--check=eth0"}, "eth0", true, ""},
    {"EmptyInterfaceIsRefused",
     {"--check="},
     std::nullopt,
     false,
     "'' is not a network interface name"},
    {"OverlongInterfaceIsRefused",
     {"--check=sixteen-letters0"},
     std::nullopt,
     false,
     "'sixteen-letters0' is not a network interface name"},
    {"CheckGivenTwiceIsRefused",
     {"--check", "--check=eth0"},
     std::nullopt,
     false,
     "--check given twice: name one interface, or none for every interface backed by a "
     "device"},
    {"InterfaceAfterASpaceIsAnOperand",
     {"--check", "eth0"},
     std::nullopt,
     false,
     "unexpected argument 'eth0'"},
};

class CheckOptionTest : public testing::TestWithParam<OptionRow> {};

TEST_P(CheckOptionTest, ReadsCheckAndWhetherToListenAfter) {
  const OptionRow& row = GetParam();
  testing_support::FakeSocketApi api;
  const auto parsed = cli::ParseListenOptions(row.args, api);
  if (!row.usage_error.empty()) {
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, row.usage_error);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const cli::ListenOptions& options = *parsed;
  EXPECT_TRUE(options.check);
  EXPECT_EQ(options.check_interface, row.interface);
  EXPECT_EQ(options.listening_asked, row.listening_asked);
}

INSTANTIATE_TEST_SUITE_P(WolCheck, CheckOptionTest, testing::ValuesIn(kOptionRows),
                         testing_support::CaseName());

}  // namespace
