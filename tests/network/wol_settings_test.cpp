// The kernel's Wake-on-LAN settings read from canned replies of ethtool's netlink family.
#include "network/wol_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_netlink_channel.h"

namespace {

using testing_support::Attributes;
using testing_support::CompactBitset;
using testing_support::ErrorMessage;
using testing_support::FakeNetlinkChannel;
using testing_support::FamilyReply;
using testing_support::PrintTo;
using testing_support::WolReply;

constexpr std::uint32_t kPumbg = WAKE_PHY | WAKE_UCAST | WAKE_MCAST | WAKE_BCAST | WAKE_MAGIC;

struct ReadRow {
  const char* name;
  std::string interface;
  std::function<std::string(std::uint32_t)> reply;  // to the WOL_GET request
  std::optional<network::WolSettings> settings;     // nullopt: the read fails
  std::string message;
  int error_number = 0;
};

const ReadRow kReadRows[] = {
    {"MagicOnIsTheValueAndSupportIsTheMask", "eth0",
     [](std::uint32_t seq) { return WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC, kPumbg)); },
     network::WolSettings{2, kPumbg, WAKE_MAGIC, std::nullopt}, "", 0},
    {"MagicSupportedButOff", "eth0",
     [](std::uint32_t seq) { return WolReply(seq, "eth0", 2, CompactBitset(0, kPumbg)); },
     network::WolSettings{2, kPumbg, 0, std::nullopt}, "", 0},
    {"SecureOnPasswordSetIsSeenButNotKept", "eth1",
     [](std::uint32_t seq) {
       return WolReply(seq, "eth1", 3, CompactBitset(WAKE_MAGIC | WAKE_MAGICSECURE, 0x7f),
                       std::string("\x01\x02\x03\x04\x05\x06", 6));
     },
     network::WolSettings{3, 0x7f, WAKE_MAGIC | WAKE_MAGICSECURE, true}, "", 0},
    {"SecureOnPasswordOfZerosIsNoneSet", "eth1",
     [](std::uint32_t seq) {
       return WolReply(seq, "eth1", 3, CompactBitset(WAKE_MAGIC, 0x7f), std::string(6, '\0'));
     },
     network::WolSettings{3, 0x7f, WAKE_MAGIC, false}, "", 0},
    {"WithoutCapNetAdminTheKernelRefuses", "eth0",
     [](std::uint32_t seq) { return ErrorMessage(EPERM, seq); }, std::nullopt,
     "the kernel tells Wake-on-LAN settings only to a program with the CAP_NET_ADMIN "
     "capability: run it as root",
     EPERM},
    {"DriverWithoutWakeOnLanAsAVethGives", "v0",
     [](std::uint32_t seq) { return ErrorMessage(EOPNOTSUPP, seq); }, std::nullopt,
     "the driver of v0 has no Wake-on-LAN", EOPNOTSUPP},
    {"NoSuchInterface", "nosuch0", [](std::uint32_t seq) { return ErrorMessage(ENODEV, seq); },
     std::nullopt, "there is no network interface 'nosuch0'", ENODEV},
    {"AnyOtherRefusalIsSaidWithItsReason", "eth0",
     [](std::uint32_t seq) { return ErrorMessage(EIO, seq); }, std::nullopt,
     "cannot ask the kernel about the Wake-on-LAN of eth0: Input/output error", EIO},
    {"VerboseBitsetIsNoAnswerToTheCompactQuestion", "eth0",
     [](std::uint32_t seq) {
       return WolReply(
           seq, "eth0", 2,
           Attributes().AddU32(ETHTOOL_A_BITSET_SIZE, 8).Add(ETHTOOL_A_BITSET_BITS, Attributes()));
     },
     std::nullopt,
     "the kernel's reply about the Wake-on-LAN of eth0 makes no sense: its Wake-on-LAN modes "
     "are no compact bit set",
     EPROTO},
    {"ReplyWithoutModes", "eth0",
     [](std::uint32_t seq) {
       return testing_support::Message(testing_support::kFakeEthtoolFamily,
                                       ETHTOOL_MSG_WOL_GET_REPLY, Attributes(), seq);
     },
     std::nullopt,
     "the kernel's reply about the Wake-on-LAN of eth0 makes no sense: it gives no Wake-on-LAN "
     "modes",
     EPROTO},
    {"AttributeLongerThanItsMessage", "eth0",
     [](std::uint32_t seq) {
       std::string reply = WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC, kPumbg));
       // The first attribute's length now runs past the message's end.
       reply[NLMSG_HDRLEN + GENL_HDRLEN] = static_cast<char>(0xF0);
       return reply;
     },
     std::nullopt,
     "the kernel's reply about the Wake-on-LAN of eth0 makes no sense: an attribute's length "
     "is off",
     EPROTO},
    {"ReplyFromAnotherPortIsPassedOver", "eth0",
     [](std::uint32_t seq) {
       std::string stray = WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC, kPumbg));
       const std::uint32_t other_port = testing_support::kFakeNetlinkPort + 1;
       std::memcpy(stray.data() + offsetof(nlmsghdr, nlmsg_pid), &other_port, sizeof other_port);
       stray.resize(NLMSG_ALIGN(stray.size()));
       return stray + WolReply(seq, "eth0", 2, CompactBitset(0, kPumbg));
     },
     network::WolSettings{2, kPumbg, 0, std::nullopt}, "", 0},
    {"AccessRefusedIsToldAsPermission", "eth0",
     [](std::uint32_t seq) { return ErrorMessage(EACCES, seq); }, std::nullopt,
     "the kernel tells Wake-on-LAN settings only to a program with the CAP_NET_ADMIN "
     "capability: run it as root",
     EACCES},
    {"AttributeShorterThanItsHeader", "eth0",
     [](std::uint32_t seq) {
       std::string reply = WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC, kPumbg));
       // The first attribute's length now falls below its own header's.
       const std::uint16_t length = NLA_HDRLEN - 2;
       std::memcpy(reply.data() + NLMSG_HDRLEN + GENL_HDRLEN, &length, sizeof length);
       return reply;
     },
     std::nullopt,
     "the kernel's reply about the Wake-on-LAN of eth0 makes no sense: an attribute's length "
     "is off",
     EPROTO},
};

class ReadTest : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadTest, ReadsWhatTheKernelSays) {
  const ReadRow& row = GetParam();
  FakeNetlinkChannel channel;
  channel.Script(FamilyReply);
  channel.Script(row.reply);
  network::WolSettingsReader reader(channel);
  const auto settings = reader.Read(row.interface);
  EXPECT_TRUE(channel.ScriptDone());
  if (!row.settings) {
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error().message, row.message);
    EXPECT_EQ(settings.error().error_number, row.error_number);
    return;
  }
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->index, row.settings->index);
  EXPECT_EQ(settings->supported, row.settings->supported);
  EXPECT_EQ(settings->enabled, row.settings->enabled);
  EXPECT_EQ(settings->password_set, row.settings->password_set);
}

INSTANTIATE_TEST_SUITE_P(WolSettings, ReadTest, testing::ValuesIn(kReadRows),
                         testing_support::CaseName());

TEST(WolSettings, TheFamilyIsLookedUpOnceAndTheQuestionNamesTheInterfaceCompactly) {
  FakeNetlinkChannel channel;
  channel.Script(FamilyReply);
  channel.Script([](std::uint32_t seq) {
    return WolReply(seq, "eth0", 2, CompactBitset(WAKE_MAGIC, kPumbg));
  });
  channel.Script(
      [](std::uint32_t seq) { return WolReply(seq, "eth1", 3, CompactBitset(0, kPumbg)); });
  network::WolSettingsReader reader(channel);
  ASSERT_TRUE(reader.Read("eth0").ok());
  ASSERT_TRUE(reader.Read("eth1").ok());
  ASSERT_EQ(channel.Requests().size(), 3U);
  // The family by name, then each question to the family's id with the interface's name
  // and the flag for compact bit sets in its header.
  nlmsghdr first{};
  std::memcpy(&first, channel.Requests()[0].data(), sizeof first);
  EXPECT_EQ(first.nlmsg_type, GENL_ID_CTRL);
  EXPECT_NE(channel.Requests()[0].find(std::string("ethtool\0", 8)), std::string::npos);
  const std::uint32_t compact = ETHTOOL_FLAG_COMPACT_BITSETS;
  const std::string expected =
      testing_support::Message(
          testing_support::kFakeEthtoolFamily, ETHTOOL_MSG_WOL_GET,
          Attributes().Add(ETHTOOL_A_WOL_HEADER,
                           Attributes()
                               .Add(ETHTOOL_A_HEADER_DEV_NAME, std::string_view("eth1\0", 5))
                               .AddU32(ETHTOOL_A_HEADER_FLAGS, compact)),
          0)
          .substr(sizeof(nlmsghdr));
  nlmsghdr last{};
  std::memcpy(&last, channel.Requests()[2].data(), sizeof last);
  EXPECT_EQ(last.nlmsg_type, testing_support::kFakeEthtoolFamily);
  EXPECT_EQ(last.nlmsg_flags, NLM_F_REQUEST);
  EXPECT_EQ(channel.Requests()[2].substr(sizeof(nlmsghdr)), expected);
}

TEST(WolSettings, AKernelWithoutEthtoolNetlinkSaysWhichKernelHasIt) {
  FakeNetlinkChannel channel;
  channel.Script([](std::uint32_t seq) { return ErrorMessage(ENOENT, seq); });
  network::WolSettingsReader reader(channel);
  const auto settings = reader.Read("eth0");
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().message,
            "the kernel has no ethtool netlink family to ask (Linux 5.6 and later have it)");
  EXPECT_EQ(settings.error().error_number, ENOENT);
}

TEST(WolSettings, ModesAreWrittenAsEthtoolWritesThem) {
  EXPECT_EQ(network::WolModeText(WAKE_MAGIC), "g");
  EXPECT_EQ(network::WolModeText(kPumbg), "pumbg");
  EXPECT_EQ(network::WolModeText(0xff), "pumbagsf");
  EXPECT_EQ(network::WolModeText(0), "d");
}

}  // namespace
