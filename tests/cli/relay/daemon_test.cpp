// magicpacket-relay as a daemon, without sockets: the folding of a flood's lines on a
// clock the test sets, the files read at the start and again on SIGHUP (a failed read
// keeps what was read before; files that others can read are named), the allow list and
// the secret that systemd hands over as credentials, and the machines files' look-up of
// many names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "case_name.h"
#include "cli/machines/machines.h"
#include "cli/relay/allow_list.h"
#include "cli/relay/line_folder.h"
#include "cli/relay/options.h"
#include "cli/relay/reload.h"
#include "fake_socket_api.h"
#include "temp_folder.h"

namespace {

using testing_support::PrintTo;
using Folder = cli::LineFolder;

// One decision's line offered to the folder: its key, when (ms after the start), and
// whether it is written; then the counts said before it ("KEY=K").
struct Offer {
  const char* key;
  int at_ms;
  bool written;
  std::vector<std::string> said_before = {};
};

struct FoldCase {
  const char* name;
  std::vector<Offer> offers;
  int end_ms;                      // when the windows that have ended are taken
  std::vector<std::string> ended;  // "KEY=K", sorted
};

std::vector<std::string> Texts(const std::vector<Folder::Folded>& folded) {
  std::vector<std::string> texts;
  for (const Folder::Folded& f : folded) texts.push_back(f.key + "=" + std::to_string(f.count));
  std::sort(texts.begin(), texts.end());
  return texts;
}

class LineFolderTest : public testing::TestWithParam<FoldCase> {};

TEST_P(LineFolderTest, FoldsAndCounts) {
  const FoldCase& c = GetParam();
  Folder folder;
  const Folder::Clock::time_point start{std::chrono::hours(100)};
  for (std::size_t i = 0; i < c.offers.size(); ++i) {
    const Offer& offer = c.offers[i];
    std::vector<Folder::Folded> ended;
    EXPECT_EQ(folder.Admit(offer.key, start + std::chrono::milliseconds(offer.at_ms), ended),
              offer.written)
        << "offer " << i;
    EXPECT_EQ(Texts(ended), offer.said_before) << "offer " << i;
  }
  EXPECT_EQ(Texts(folder.TakeEnded(start + std::chrono::milliseconds(c.end_ms))), c.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, LineFolderTest,
    testing::Values(
        FoldCase{
            "ThreeLinesASecondThenCounted",
            {{"a", 0, true}, {"a", 1, true}, {"a", 2, true}, {"a", 3, false}, {"a", 999, false}},
            1000,
            {"a=2"}},
        FoldCase{"NothingFoldedSaysNothing",
                 {{"a", 0, true}, {"a", 500, true}, {"a", 999, true}},
                 5000,
                 {}},
        FoldCase{"TheCountIsSaidBeforeTheNextWindowsFirstLine",
                 {{"a", 0, true},
                  {"a", 1, true},
                  {"a", 2, true},
                  {"a", 3, false},
                  {"a", 4, false},
                  {"a", 1000, true, {"a=2"}},
                  {"a", 1001, true}},
                 1500,
                 {}},
        FoldCase{"AWindowStillOpenIsNotTaken",
                 {{"a", 0, true}, {"a", 0, true}, {"a", 0, true}, {"a", 0, false}},
                 999,
                 {}},
        FoldCase{"AnotherSourceOrReasonIsAKeyOfItsOwn",
                 {{"a", 0, true},
                  {"a", 0, true},
                  {"a", 0, true},
                  {"b", 0, true},
                  {"a", 0, false},
                  {"b", 0, true},
                  {"b", 0, true},
                  {"b", 0, false},
                  {"b", 0, false}},
                 1000,
                 {"a=1", "b=2"}}),
    testing_support::CaseName());

TEST(LineFolder, TakeAllSaysWhatIsStillFolded) {
  Folder folder;
  const Folder::Clock::time_point start{std::chrono::hours(100)};
  std::vector<Folder::Folded> ended;
  for (int i = 0; i < 10; ++i) static_cast<void>(folder.Admit("a", start, ended));
  EXPECT_TRUE(folder.HasFolded());
  EXPECT_EQ(Texts(folder.TakeAll()), std::vector<std::string>{"a=7"});
  EXPECT_FALSE(folder.HasFolded());
}

TEST(LineFolder, KeysBeyondTheTableAreWrittenUnfolded) {
  Folder folder;
  const Folder::Clock::time_point start{std::chrono::hours(100)};
  std::vector<Folder::Folded> ended;
  for (std::size_t i = 0; i < Folder::kMaxKeys; ++i) {
    ASSERT_TRUE(folder.Admit("source " + std::to_string(i), start, ended));
  }
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(folder.Admit("one more", start, ended));
  // A second later the table is swept and the key is followed again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(folder.Admit("one more", start + std::chrono::seconds(1), ended));
  }
  EXPECT_FALSE(folder.Admit("one more", start + std::chrono::seconds(1), ended));
  EXPECT_TRUE(ended.empty());
}

using testing_support::TempFolder;

// Names no machine.
class NoNames final : public cli::AllowNames {
 public:
  std::optional<cli::Machine> Find(const std::string& /*name*/) override { return std::nullopt; }
  void Forget() override { ++forgotten; }
  int forgotten = 0;
};

platform::Result<cli::RelayOptions> TryOptions(const std::vector<std::string>& args,
                                               const char* credentials = nullptr) {
  testing_support::FakeSocketApi api;
  return cli::ParseRelayOptions(args, api, credentials);
}

// The options of a command line that the test expects to be taken.
cli::RelayOptions Options(const std::vector<std::string>& args, const char* credentials = nullptr) {
  auto parsed = TryOptions(args, credentials);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().message;
    return {};
  }
  return std::move(*parsed);
}

TEST(RelayFiles, ReadsTheAllowListAndTheSecretFileAfresh) {
  TempFolder folder;
  const std::string allow = folder.Write("allow", "02:00:00:00:00:0a\n");
  const std::string secret = folder.Write("secret", "01:02:03:04:05:06\n");
  const cli::RelayOptions options =
      Options({"--to=eth1", "--allow=" + allow, "--secret-file=" + secret});
  NoNames names;
  auto first = cli::ReadRelayFiles(options, names);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->allow->machines().size(), 1U);
  EXPECT_EQ(first->secret.bytes[5], 6);
  folder.Write("allow", "02:00:00:00:00:0a\n02:00:00:00:00:0b\n");
  folder.Write("secret", "01:02:03:04:05:07\n");
  auto second = cli::ReadRelayFiles(options, names);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->allow->machines().size(), 2U);
  EXPECT_EQ(second->secret.bytes[5], 7);
  EXPECT_TRUE(second->warnings.empty());
  // The machines files are read again with the allow list.
  EXPECT_EQ(names.forgotten, 2);
}

struct FilesCase {
  const char* name;
  const char* allow;
  mode_t allow_mode;
  const char* secret;  // null: --secret-file not given
  mode_t secret_mode;
  // The reason, or the warnings joined by '|'; "ALLOW" and "SECRET" stand for the paths.
  std::string said;
  bool read;
};

class RelayFilesTest : public testing::TestWithParam<FilesCase> {};

TEST_P(RelayFilesTest, ReadsOrSaysWhy) {
  const FilesCase& c = GetParam();
  TempFolder folder;
  const std::string allow = folder.Write("allow", c.allow, c.allow_mode);
  std::vector<std::string> args = {"--to=eth1", "--allow=" + allow};
  std::string secret;
  if (c.secret != nullptr) {
    secret = folder.Write("secret", c.secret, c.secret_mode);
    args.push_back("--secret-file=" + secret);
  }
  NoNames names;
  const auto read = cli::ReadRelayFiles(Options(args), names);
  std::string said;
  if (!read) {
    said = read.error().message;
  } else {
    for (const std::string& warning : read->warnings) {
      said += (said.empty() ? "" : "|") + warning;
    }
  }
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
    return text;
  };
  std::string want = replace(c.said, "ALLOW", allow);
  want = replace(want, "SECRET", secret);
  EXPECT_EQ(read.ok(), c.read);
  EXPECT_EQ(said, want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RelayFilesTest,
    testing::Values(
        FilesCase{"PrivateFilesSayNothing", "02:00:00:00:00:0a password=01:02:03:04:05:06\n", 0600,
                  "01:02:03:04:05:06\n", 0600, "", true},
        FilesCase{"AnAllowListWithAPasswordThatOthersCanReadIsNamed",
                  "02:00:00:00:00:0a password=01:02:03:04:05:06\n", 0644, nullptr, 0,
                  "the allow list 'ALLOW' holds a SecureOn password but its group or others can "
                  "read it (chmod go-rw 'ALLOW')",
                  true},
        FilesCase{"AnAllowListWithoutPasswordsMayBeRead", "02:00:00:00:00:0a\n", 0644, nullptr, 0,
                  "", true},
        FilesCase{"ASecretFileThatTheGroupCanReadIsNamed", "02:00:00:00:00:0a\n", 0600,
                  "01:02:03:04:05:06\n", 0640,
                  "the secret file 'SECRET' can be read by its group or others (chmod go-rw "
                  "'SECRET')",
                  true},
        FilesCase{"ABadAllowListIsRefusedWithItsLine", "02:00:00:00:00:0a\nnot-a-mac\n", 0600,
                  nullptr, 0,
                  "ALLOW:2: 'not-a-mac' is neither a MAC address nor a known machine name", false},
        FilesCase{"ABadSecretFileIsRefusedUnquoted", "02:00:00:00:00:0a\n", 0600, "hunter2\n", 0600,
                  "--secret-file: the first line of 'SECRET' is neither six bytes written as a "
                  "MAC address nor four written as an IPv4 address",
                  false}),
    testing_support::CaseName());

struct CredentialCase {
  const char* name;
  std::vector<const char*> credentials;  // files in $CREDENTIALS_DIRECTORY
  std::vector<std::string> args;
  const char* refusal;  // null: the options take the credentials
  bool allow_taken;
  bool secret_taken;
};

class CredentialTest : public testing::TestWithParam<CredentialCase> {};

TEST_P(CredentialTest, StandsForItsOptionOrIsRefused) {
  const CredentialCase& c = GetParam();
  TempFolder folder;
  for (const char* name : c.credentials) folder.Write(name, "02:00:00:00:00:0a\n");
  const auto parsed = TryOptions(c.args, folder.path().c_str());
  if (c.refusal != nullptr) {
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.refusal);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const cli::RelayOptions& options = *parsed;
  EXPECT_EQ(options.allow_file == folder.path() + "/magicpacket-relay.allow", c.allow_taken);
  EXPECT_EQ(options.secret_file == folder.path() + "/magicpacket-relay.secret", c.secret_taken);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, CredentialTest,
    testing::Values(
        CredentialCase{"TheAllowListCredentialIsTheAllowList",
                       {"magicpacket-relay.allow"},
                       {"--to=eth1"},
                       nullptr,
                       true,
                       false},
        CredentialCase{"TheSecretCredentialIsTheSecretFile",
                       {"magicpacket-relay.allow", "magicpacket-relay.secret"},
                       {"--to=eth1"},
                       nullptr,
                       true,
                       true},
        CredentialCase{"OtherCredentialsAreNotLookedAt",
                       {"something-else"},
                       {"--to=eth1", "--allow-any"},
                       nullptr,
                       false,
                       false},
        CredentialCase{"WithoutCredentialsAnAllowListIsStillRequired",
                       {},
                       {"--to=eth1"},
                       "--allow=FILE or --allow-any is required: the relay wakes only the "
                       "machines it is told to",
                       false,
                       false},
        CredentialCase{"AnAllowListGivenTwiceIsRefused",
                       {"magicpacket-relay.allow"},
                       {"--to=eth1", "--allow=/etc/magicpacket/relay-allow"},
                       "--allow cannot go with the credential magicpacket-relay.allow: list "
                       "every machine in one file",
                       false,
                       false},
        CredentialCase{"AllowAnyWithAnAllowListIsRefused",
                       {"magicpacket-relay.allow"},
                       {"--to=eth1", "--allow-any"},
                       "--allow-any cannot go with the credential magicpacket-relay.allow: list "
                       "every machine in one file",
                       false,
                       false},
        CredentialCase{"ASecretGivenTwiceIsRefused",
                       {"magicpacket-relay.allow", "magicpacket-relay.secret"},
                       {"--to=eth1", "--secret=01:02:03:04:05:06"},
                       "--secret cannot go with the credential magicpacket-relay.secret",
                       false,
                       false}),
    testing_support::CaseName());

TEST(RelayFiles, CredentialsThatSystemdGuardsWithAnAclGetNoWarning) {
  TempFolder folder;
  // systemd lets the service's user read a credential by an ACL, whose mask shows as the
  // group's bits.
  folder.Write("magicpacket-relay.allow", "02:00:00:00:00:0a password=01:02:03:04:05:06\n", 0440);
  folder.Write("magicpacket-relay.secret", "01:02:03:04:05:06\n", 0440);
  const cli::RelayOptions options = Options({"--to=eth1"}, folder.path().c_str());
  NoNames names;
  const auto read = cli::ReadRelayFiles(options, names);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(read->warnings.empty());
  EXPECT_EQ(read->secret.size, 6U);
}

TEST(ReloadSignal, SighupAsksForAReloadInsteadOfEndingTheProgram) {
  cli::ReloadSignal reload;
  EXPECT_FALSE(reload.Take());
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(reload.Take());
  EXPECT_FALSE(reload.Take());
}

TEST(MachineBook, FindsEachOfManyNamesWithItsDefaults) {
  TempFolder folder;
  std::string text = "* repeat=3\n";
  constexpr int kMachines = 40000;
  for (int i = 0; i < kMachines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "m%d 02:00:00:%02x:%02x:%02x\n", i, (i >> 16) & 0xff,
                  (i >> 8) & 0xff, i & 0xff);
    text += line;
  }
  const std::string path = folder.Write("machines", text);
  const cli::MachineBook book = cli::MachineBook::Load({path});
  EXPECT_TRUE(book.Refusals().empty());
  for (const int i : {0, 1, 20000, kMachines - 1}) {
    const auto machine = book.Find("m" + std::to_string(i));
    ASSERT_TRUE(machine.has_value()) << i;
    EXPECT_EQ((*machine).mac[5], i & 0xff);
    EXPECT_EQ(machine->settings.repeat, "3");
  }
  EXPECT_FALSE(book.Find("*").has_value());
  EXPECT_FALSE(book.Find("m40000").has_value());
}

}  // namespace
