// What keeps an interface's Wake-on-LAN over a boot, found in fixture folders standing for
// the machine's configuration: udev's record and .link files with drop-ins, NetworkManager
// connections, ifupdown's interfaces files.
#include "cli/listen/wol_persistence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "temp_folder.h"

namespace {

using testing_support::PrintTo;
using testing_support::TempFolder;

using Files = std::vector<std::pair<std::string, std::string>>;

const std::string kRecord = "/run/udev/data/n2";
const std::string kDefaultLink = "/usr/lib/systemd/network/99-default.link";
const std::string kRecordOfDefault =
    "I:1234\nE:ID_NET_NAMING_SCHEME=v252\nE:ID_NET_LINK_FILE=" + kDefaultLink + "\nG:systemd\n";
const std::string kDefaultLinkText =
    "[Match]\nOriginalName=*\n\n[Link]\nNamePolicy=keep kernel database onboard slot path\n";
const std::string kNothingSaid =
    "nothing here turns it on at boot: udev's record of eth0 names no .link file, and no "
    "NetworkManager connection or ifupdown stanza is for it";
const std::string kNoLinkFileSaid =
    "udev applies /usr/lib/systemd/network/99-default.link to eth0, and nothing there sets "
    "WakeOnLan=: a drop-in /etc/systemd/network/99-default.link.d/wol.conf with the lines [Link] "
    "and WakeOnLan=magic turns it on at every boot (for every interface that file matches)";

struct KeepingRow {
  const char* name;
  Files files;
  std::vector<std::string> lines;  // DescribeWolKeeping's, for eth0 of index 2
};

const KeepingRow kKeepingRows[] = {
    {"UdevLinkFileWithoutSettingAdvisesADropIn",
     {{kRecord, kRecordOfDefault}, {kDefaultLink, kDefaultLinkText}},
     {kNoLinkFileSaid}},
    {"DropInWithMagicTurnsItOn",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText},
      {"/etc/systemd/network/99-default.link.d/wol.conf", "[Link]\nWakeOnLan=magic\n"}},
     {"udev applies /usr/lib/systemd/network/99-default.link to eth0, and WakeOnLan=magic in "
      "/etc/systemd/network/99-default.link.d/wol.conf turns it on at every boot"}},
    {"LinkFileOfItsOwnWithAListOfModes",
     {{kRecord, "E:ID_NET_LINK_FILE=/etc/systemd/network/10-lan.link\n"},
      {"/etc/systemd/network/10-lan.link",
       "[Match]\nMACAddress=02:00:00:00:00:0a\n[Link]\nName=lan0\nWakeOnLan=phy magic\n"}},
     {"udev applies /etc/systemd/network/10-lan.link to eth0, and WakeOnLan=phy magic in "
      "/etc/systemd/network/10-lan.link turns it on at every boot"}},
    {"LaterDropInTurnsItOff",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=magic\n"},
      {"/run/systemd/network/99-default.link.d/50-off.conf", "[Link]\nWakeOnLan=off\n"}},
     {"udev applies /usr/lib/systemd/network/99-default.link to eth0, and WakeOnLan=off in "
      "/run/systemd/network/99-default.link.d/50-off.conf leaves magic packets out at every "
      "boot: make it WakeOnLan=magic"}},
    {"EmptyAssignmentTakesBackWhatCameBefore",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=magic\n"},
      {"/etc/systemd/network/99-default.link.d/reset.conf", "[Link]\nWakeOnLan=\n"}},
     {kNoLinkFileSaid}},
    {"DropInWithAnotherModeAddsToMagic",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=magic\n"},
      {"/etc/systemd/network/99-default.link.d/50-phy.conf", "[Link]\nWakeOnLan=phy\n"}},
     {"udev applies /usr/lib/systemd/network/99-default.link to eth0, and WakeOnLan=magic phy "
      "in /etc/systemd/network/99-default.link.d/50-phy.conf turns it on at every boot"}},
    {"DropInWithMagicAddsToAnotherMode",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=phy\n"},
      {"/etc/systemd/network/99-default.link.d/wol.conf", "[Link]\nWakeOnLan=magic\n"}},
     {"udev applies /usr/lib/systemd/network/99-default.link to eth0, and WakeOnLan=phy magic "
      "in /etc/systemd/network/99-default.link.d/wol.conf turns it on at every boot"}},
    {"OffLaterInTheSameFileTurnsItOff",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=magic\nWakeOnLan=off\n"}},
     {"udev applies /usr/lib/systemd/network/99-default.link to eth0, and WakeOnLan=off in "
      "/usr/lib/systemd/network/99-default.link leaves magic packets out at every boot: make "
      "it WakeOnLan=magic"}},
    {"EmptyAssignmentLaterInTheSameFileTakesMagicBack",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText + "WakeOnLan=magic\nWakeOnLan=\n"}},
     {kNoLinkFileSaid}},
    {"FileLargerThanAConfigurationFileIsPassedOver",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText},
      {"/etc/systemd/network/99-default.link.d/wol.conf",
       "[Link]\nWakeOnLan=magic\n" + std::string(std::size_t{2} << 20, '#')}},
     {kNoLinkFileSaid}},
    {"DropInInEtcHidesTheSameNameInUsr",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText},
      {"/usr/lib/systemd/network/99-default.link.d/wol.conf", "[Link]\nWakeOnLan=magic\n"},
      {"/etc/systemd/network/99-default.link.d/wol.conf", "# off here\n"}},
     {kNoLinkFileSaid}},
    {"SettingOutsideTheLinkSectionDoesNotCount",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText},
      {"/etc/systemd/network/99-default.link.d/wol.conf", "[Match]\nWakeOnLan=magic\n"}},
     {kNoLinkFileSaid}},
    {"NetworkManagerConnectionByNameWithMagic",
     {{"/etc/NetworkManager/system-connections/Wired.nmconnection",
       "[connection]\nid=Wired 1\ntype=ethernet\ninterface-name=eth0\n\n[ethernet]\n"
       "wake-on-lan=64\n"}},
     {"NetworkManager's connection 'Wired 1' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) turns it on each time it "
      "connects (802-3-ethernet.wake-on-lan 64)"}},
    {"NetworkManagerConnectionByAddressLeftToTheDefault",
     {{"/etc/NetworkManager/system-connections/home.nmconnection",
       "[connection]\nid=home's\ntype=ethernet\n\n[ethernet]\nmac-address=02:00:00:00:00:0A\n"}},
     {"NetworkManager's connection 'home'\\''s' "
      "(/etc/NetworkManager/system-connections/home.nmconnection) leaves "
      "802-3-ethernet.wake-on-lan to its default: `nmcli connection modify 'home'\\''s' "
      "802-3-ethernet.wake-on-lan magic` turns it on each time it connects"}},
    {"NetworkManagerConnectionWithoutMagic",
     {{"/etc/NetworkManager/system-connections/Wired.nmconnection",
       "[connection]\nid=Wired\ninterface-name=eth0\n[ethernet]\nwake-on-lan=2\n"},
      {"/etc/NetworkManager/system-connections/other.nmconnection",
       "[connection]\nid=Other\ninterface-name=eth1\n[ethernet]\nwake-on-lan=64\n"}},
     {"NetworkManager's connection 'Wired' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) sets "
      "802-3-ethernet.wake-on-lan 2, without magic, each time it connects: `nmcli connection "
      "modify 'Wired' 802-3-ethernet.wake-on-lan magic` turns it on instead"}},
    {"NetworkManagerDefaultReadsAsNoSetting",
     {{"/etc/NetworkManager/system-connections/Wired.nmconnection",
       "[connection]\nid=Wired\ninterface-name=eth0\n[ethernet]\nwake-on-lan=1\n"}},
     {"NetworkManager's connection 'Wired' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) leaves "
      "802-3-ethernet.wake-on-lan to its default: `nmcli connection modify 'Wired' "
      "802-3-ethernet.wake-on-lan magic` turns it on each time it connects"}},
    {"NetworkManagerDefaultByNameReadsAsNoSetting",
     {{"/etc/NetworkManager/system-connections/Wired.nmconnection",
       "[connection]\nid=Wired\ninterface-name=eth0\n[ethernet]\nwake-on-lan=default\n"}},
     {"NetworkManager's connection 'Wired' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) leaves "
      "802-3-ethernet.wake-on-lan to its default: `nmcli connection modify 'Wired' "
      "802-3-ethernet.wake-on-lan magic` turns it on each time it connects"}},
    {"NetworkManagerIgnoreLeavesTheSettingAlone",
     {{"/etc/NetworkManager/system-connections/Wired.nmconnection",
       "[connection]\nid=Wired\ninterface-name=eth0\n[ethernet]\nwake-on-lan=32768\n"}},
     {"NetworkManager's connection 'Wired' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) leaves Wake-on-LAN as it "
      "finds it (802-3-ethernet.wake-on-lan 32768): `nmcli connection modify 'Wired' "
      "802-3-ethernet.wake-on-lan magic` turns it on each time it connects"}},
    {"NetworkManagerConnectionInUsrLib",
     {{"/usr/lib/NetworkManager/system-connections/Vendor.nmconnection",
       "[connection]\nid=Vendor\ninterface-name=eth0\n[ethernet]\nwake-on-lan=64\n"}},
     {"NetworkManager's connection 'Vendor' "
      "(/usr/lib/NetworkManager/system-connections/Vendor.nmconnection) turns it on each time "
      "it connects (802-3-ethernet.wake-on-lan 64)"}},
    {"IfupdownStanzaWithEthernetWol",
     {{"/etc/network/interfaces",
       "auto lo\niface lo inet loopback\n\nallow-hotplug eth0\niface eth0 inet dhcp\n"
       "    ethernet-wol g\n"}},
     {"ifupdown's `ethernet-wol g` for eth0 in /etc/network/interfaces turns it on each time "
      "eth0 comes up"}},
    {"IfupdownStanzaInInterfacesDWithout",
     {{"/etc/network/interfaces", "source /etc/network/interfaces.d/*\n"},
      {"/etc/network/interfaces.d/eth0", "iface eth0 inet dhcp\n  mtu 1500\n"},
      {"/etc/network/interfaces.d/eth1", "iface eth1 inet dhcp\n  ethernet-wol g\n"}},
     {"ifupdown brings eth0 up (iface eth0 in /etc/network/interfaces.d/eth0): the line "
      "`ethernet-wol g` in that stanza turns it on each time"}},
    {"IfupdownSourceGlobPassesOverDotFiles",
     {{"/etc/network/interfaces", "source /etc/network/interfaces.d/*\n"},
      {"/etc/network/interfaces.d/.eth0.swp", "iface eth0 inet dhcp\n  ethernet-wol g\n"}},
     {kNothingSaid}},
    {"IfupdownSourceDirectoryPassesOverBackups",
     {{"/etc/network/interfaces", "source-directory interfaces.d\n"},
      {"/etc/network/interfaces.d/eth0.dpkg-old", "iface eth0 inet dhcp\n  ethernet-wol g\n"},
      {"/etc/network/interfaces.d/eth0~", "iface eth0 inet dhcp\n  ethernet-wol g\n"}},
     {kNothingSaid}},
    {"IfupdownFollowsSourceDirectoryElsewhere",
     {{"/etc/network/interfaces", "source-directory /etc/network/more\n"},
      {"/etc/network/more/eth0", "iface eth0 inet dhcp\n  ethernet-wol g\n"}},
     {"ifupdown's `ethernet-wol g` for eth0 in /etc/network/more/eth0 turns it on each time "
      "eth0 comes up"}},
    {"IfupdownReadsNoFileThatIsNotSourced",
     {{"/etc/network/interfaces", "auto lo\niface lo inet loopback\n"},
      {"/etc/network/interfaces.d/eth0", "iface eth0 inet dhcp\n  ethernet-wol g\n"}},
     {kNothingSaid}},
    {"IfupdownFileThatSourcesItselfIsReadOnce",
     {{"/etc/network/interfaces", "source interfaces\niface eth0 inet dhcp\n"}},
     {"ifupdown brings eth0 up (iface eth0 in /etc/network/interfaces): the line "
      "`ethernet-wol g` in that stanza turns it on each time"}},
    {"AnotherInterfacesSettingAfterTheStanzaDoesNotCount",
     {{"/etc/network/interfaces",
       "iface eth0 inet dhcp\n\nauto eth1\niface eth1 inet dhcp\n  ethernet-wol g\n"}},
     {"ifupdown brings eth0 up (iface eth0 in /etc/network/interfaces): the line "
      "`ethernet-wol g` in that stanza turns it on each time"}},
    {"EveryKeeperThatAppliesIsSaid",
     {{kRecord, kRecordOfDefault},
      {kDefaultLink, kDefaultLinkText},
      {"/etc/network/interfaces", "iface eth0 inet dhcp\n  ethernet-wol g\n"}},
     {kNoLinkFileSaid,
      "ifupdown's `ethernet-wol g` for eth0 in /etc/network/interfaces turns it on each time "
      "eth0 comes up"}},
    {"NothingAppliesIsSaid",
     {{"/run/udev/data/n3", kRecordOfDefault}},
     {"nothing here turns it on at boot: udev's record of eth0 names no .link file, and no "
      "NetworkManager connection or ifupdown stanza is for it"}},
};

class KeepingTest : public testing::TestWithParam<KeepingRow> {};

TEST_P(KeepingTest, SaysWhatKeepsItOverABoot) {
  const KeepingRow& row = GetParam();
  const TempFolder root("magicpacket-wol");
  for (const auto& [file, text] : row.files) root.Write(file, text);
  const auto found = cli::FindWolKeeping(root.path(), "eth0", 2, "02:00:00:00:00:0a");
  EXPECT_EQ(cli::DescribeWolKeeping("eth0", found), row.lines);
}

INSTANTIATE_TEST_SUITE_P(WolPersistence, KeepingTest, testing::ValuesIn(kKeepingRows),
                         testing_support::CaseName());

struct KeyfileRow {
  const char* name;
  mode_t mode;
  bool owned_by_another;  // only where the test can give a file away (as root)
  std::vector<std::string> lines;
};

const std::string kNothingApplies =
    "nothing here turns it on at boot: udev's record of eth0 names no .link file, and no "
    "NetworkManager connection or ifupdown stanza is for it";

const KeyfileRow kKeyfileRows[] = {
    {"KeyfileOnlyItsOwnerReadsIsRead",
     0600,
     false,
     {"NetworkManager's connection 'Wired' "
      "(/etc/NetworkManager/system-connections/Wired.nmconnection) turns it on each time it "
      "connects (802-3-ethernet.wake-on-lan 64)"}},
    {"KeyfileTheGroupReadsIsPassedOverAsNetworkManagerDoes", 0640, false, {kNothingApplies}},
    {"KeyfileOthersWriteIsPassedOverAsNetworkManagerDoes", 0602, false, {kNothingApplies}},
    {"KeyfileOfAnotherOwnerIsPassedOverAsNetworkManagerDoes", 0600, true, {kNothingApplies}},
};

class KeyfileTest : public testing::TestWithParam<KeyfileRow> {};

TEST_P(KeyfileTest, NetworkManagersOwnRuleForItsKeyfiles) {
  const KeyfileRow& row = GetParam();
  const TempFolder root("magicpacket-wol");
  const std::string file = root.Write(
      "/etc/NetworkManager/system-connections/Wired.nmconnection",
      "[connection]\nid=Wired\ninterface-name=eth0\n[ethernet]\nwake-on-lan=64\n", row.mode);
  if (row.owned_by_another) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  const auto found = cli::FindWolKeeping(root.path(), "eth0", 2, "");
  EXPECT_EQ(cli::DescribeWolKeeping("eth0", found), row.lines);
}

INSTANTIATE_TEST_SUITE_P(WolPersistence, KeyfileTest, testing::ValuesIn(kKeyfileRows),
                         testing_support::CaseName());

TEST(WolPersistence, FoundSettingsCarryTheFileAndTheValue) {
  const TempFolder root("magicpacket-wol");
  root.Write(kRecord, kRecordOfDefault);
  root.Write(kDefaultLink, kDefaultLinkText);
  root.Write("/etc/systemd/network/99-default.link.d/wol.conf", "[Link]\nWakeOnLan=magic\n");
  const auto found = cli::FindWolKeeping(root.path(), "eth0", 2, "");
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].keeper, cli::WolKeeper::kUdev);
  EXPECT_EQ(found[0].file, kDefaultLink);
  EXPECT_EQ(found[0].set_in, "/etc/systemd/network/99-default.link.d/wol.conf");
  EXPECT_EQ(found[0].value, "magic");
  EXPECT_TRUE(found[0].magic);
}

}  // namespace
