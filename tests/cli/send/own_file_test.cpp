// --learn's writing of the user's machines file: its folders and links, the lock, a write
// that falls short, and a dry run that asks nothing.
#include "cli/send/own_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/machines/machines.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"
#include "network/neighbours.h"
#include "temp_folder.h"

namespace {

using testing_support::PrintTo;

// A folder of the test's own, removed at the end.
using Folder = testing_support::TempFolder;

std::string Read(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::optional<std::string> NoObjection() { return std::nullopt; }

// One way the machines file or its folders can stand, and what --learn then does.
struct PlaceCase {
  const char* name;
  std::function<void(const Folder&)> arrange;  // before the append, in the folder
  std::string error;      // empty: the line is added; "DIR" stands for the folder
  std::string left;       // the file's text afterwards ("" when it must not exist)
  const char* read_from;  // where that text is read
};

class MachinesFilePlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(MachinesFilePlace, AddsTheLineOrSaysWhyAndMakesNothing) {
  const PlaceCase& c = GetParam();
  const Folder folder;
  c.arrange(folder);
  const std::string path = folder / "config/magicpacket/machines";
  const auto why = cli::AppendMachine(path, "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
  std::string error = c.error;
  for (std::size_t at; (at = error.find("DIR")) != std::string::npos;) {
    error.replace(at, 3, folder / "config");
  }
  EXPECT_EQ(why.value_or(""), error);
  const std::string read_from = folder / c.read_from;
  if (c.left.empty()) {
    EXPECT_FALSE(Exists(read_from)) << read_from;
  } else {
    EXPECT_EQ(Read(read_from), c.left);
  }
}

void MakeConfig(const Folder& folder) {
  ASSERT_EQ(::mkdir((folder / "config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder / "config/magicpacket").c_str(), 0700), 0);
}

void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

const std::string kLine = "pc 02-00-00-00-00-42 10.1.0.9\n";

INSTANTIATE_TEST_SUITE_P(
    Places, MachinesFilePlace,
    testing::Values(
        PlaceCase{"MissingFoldersAreMade", [](const Folder&) {}, "", kLine,
                  "config/magicpacket/machines"},
        PlaceCase{"ALastLineWithoutItsEndIsEndedFirst",
                  [](const Folder& f) {
                    MakeConfig(f);
                    std::ofstream(f / "config/magicpacket/machines") << "nas 00:1a:2b:3c:4d:5e";
                  },
                  "", "nas 00:1a:2b:3c:4d:5e\n" + kLine, "config/magicpacket/machines"},
        PlaceCase{"ALinkToTheUsersOwnFileIsFollowed",
                  [](const Folder& f) {
                    MakeConfig(f);
                    std::ofstream(f / "dotfiles-machines") << "nas 00:1a:2b:3c:4d:5e\n";
                    Link(f / "dotfiles-machines", f / "config/magicpacket/machines");
                  },
                  "", "nas 00:1a:2b:3c:4d:5e\n" + kLine, "dotfiles-machines"},
        PlaceCase{"ALinkedFolderOfTheUsersIsFollowed",
                  [](const Folder& f) {
                    ASSERT_EQ(::mkdir((f / "dotfiles").c_str(), 0700), 0);
                    ASSERT_EQ(::mkdir((f / "config").c_str(), 0700), 0);
                    Link(f / "dotfiles", f / "config/magicpacket");
                  },
                  "", kLine, "dotfiles/machines"},
        PlaceCase{"ADanglingLinkMakesNoFile",
                  [](const Folder& f) {
                    MakeConfig(f);
                    Link(f / "elsewhere", f / "config/magicpacket/machines");
                  },
                  "--learn: 'DIR/magicpacket/machines' is a symbolic link to nothing, and "
                  "nothing is made through a link",
                  "", "elsewhere"},
        PlaceCase{"ADanglingLinkedFolderMakesNoFolder",
                  [](const Folder& f) {
                    ASSERT_EQ(::mkdir((f / "config").c_str(), 0700), 0);
                    Link(f / "elsewhere", f / "config/magicpacket");
                  },
                  "--learn: 'DIR/magicpacket' is a symbolic link to nothing, and nothing is "
                  "made through a link",
                  "", "elsewhere"},
        PlaceCase{"ALinkToAFifoIsRefusedWithoutWaiting",
                  [](const Folder& f) {
                    MakeConfig(f);
                    ASSERT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);
                    Link(f / "fifo", f / "config/magicpacket/machines");
                  },
                  "--learn: 'DIR/magicpacket/machines' is a symbolic link to something that is "
                  "not a regular file",
                  "", "config/magicpacket/other"},
        PlaceCase{"AFifoIsRefusedWithoutWaiting",
                  [](const Folder& f) {
                    MakeConfig(f);
                    ASSERT_EQ(::mkfifo((f / "config/magicpacket/machines").c_str(), 0600), 0);
                  },
                  "--learn: 'DIR/magicpacket/machines' is not a regular file", "",
                  "config/magicpacket/other"},
        PlaceCase{"AFolderInTheFilesPlaceIsRefused",
                  [](const Folder& f) {
                    MakeConfig(f);
                    ASSERT_EQ(::mkdir((f / "config/magicpacket/machines").c_str(), 0700), 0);
                  },
                  "--learn: cannot open 'DIR/magicpacket/machines': Is a directory", "",
                  "config/magicpacket/other"}),
    testing_support::CaseName());

TEST(MachinesFilePlace, MadeFoldersAre0700AndTheFile0600) {
  const Folder folder;
  const std::string path = folder / "config/magicpacket/machines";
  ASSERT_EQ(cli::AppendMachine(path, "pc 02-00-00-00-00-42 10.1.0.9", NoObjection), std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat((folder / "config").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((folder / "config/magicpacket").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Root can hand a folder to someone else; the rows for links in such a folder need it.
struct ForeignCase {
  const char* name;
  const char* link;    // where the link is, under the folder
  const char* target;  // what it points to, under the folder
  std::string error;
};

class ForeignFolder : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFolder, NoLinkInItIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  const ForeignCase& c = GetParam();
  const Folder folder;
  ASSERT_EQ(::mkdir((folder / "home").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder / "victim").c_str(), 0700), 0);
  std::ofstream(folder / "victim/file") << "kept\n";
  Link(folder / c.target, folder / c.link);
  // nobody's home, as a HOME that someone else controls.
  ASSERT_EQ(::lchown((folder / "home").c_str(), 65534, 65534), 0);
  const auto why = cli::AppendMachine(folder / "home/config/machines",
                                      "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
  EXPECT_EQ(why.value_or(""), "--learn: will not follow the symbolic link '" + folder / c.error +
                                  "': the folder that holds it is not yours");
  EXPECT_EQ(Read(folder / "victim/file"), "kept\n");
  EXPECT_FALSE(Exists(folder / "victim/machines"));
}

INSTANTIATE_TEST_SUITE_P(Links, ForeignFolder,
                         testing::Values(ForeignCase{"AFolderLink", "home/config", "victim",
                                                     "home/config"}),
                         testing_support::CaseName());

TEST(MachinesFilePlace, AFileLinkInAForeignFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  const Folder folder;
  ASSERT_EQ(::mkdir((folder / "home").c_str(), 0755), 0);
  std::ofstream(folder / "mine") << "kept\n";
  Link(folder / "mine", folder / "home/machines");
  ASSERT_EQ(::lchown((folder / "home").c_str(), 65534, 65534), 0);
  const auto why =
      cli::AppendMachine(folder / "home/machines", "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
  EXPECT_EQ(why.value_or(""), "--learn: will not follow the symbolic link '" +
                                  folder / "home/machines" +
                                  "': the folder that holds it is not yours");
  EXPECT_EQ(Read(folder / "mine"), "kept\n");
}

TEST(MachinesFilePlace, ALinkToAFileOfSomeoneElseIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  const Folder folder;
  MakeConfig(folder);
  std::ofstream(folder / "theirs") << "kept\n";
  ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
  Link(folder / "theirs", folder / "config/magicpacket/machines");
  const auto why = cli::AppendMachine(folder / "config/magicpacket/machines",
                                      "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
  EXPECT_EQ(why.value_or(""), "--learn: '" + folder / "config/magicpacket/machines" +
                                  "' is a symbolic link to a file that is not yours");
  EXPECT_EQ(Read(folder / "theirs"), "kept\n");
}

TEST(MachinesFileLock, TheCheckRunsWithTheFileLockedAndItsRefusalWritesNothing) {
  const Folder folder;
  const std::string path = folder / "machines";
  std::ofstream(path) << "nas 00:1a:2b:3c:4d:5e\n";
  bool locked = false;
  const auto why = cli::AppendMachine(path, "pc 02-00-00-00-00-42 10.1.0.9", [&] {
    // Another learner, with a descriptor of its own, must wait.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Even a shared lock is refused: the learner holds the file alone.
    locked = ::flock(other, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(other);
    return std::optional<std::string>("--learn: 'pc' is already named at " + path + ":2");
  });
  EXPECT_TRUE(locked);
  EXPECT_EQ(why.value_or(""), "--learn: 'pc' is already named at " + path + ":2");
  EXPECT_EQ(Read(path), "nas 00:1a:2b:3c:4d:5e\n");
}

TEST(MachinesFileLock, ALearnerThatHoldsTheLockIsWaitedFor) {
  const Folder folder;
  const std::string path = folder / "machines";
  std::ofstream(path) << "";
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(holder);  // its copy shares the lock: the lock stays with the parent's
    const auto why = cli::AppendMachine(path, "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
    const char done = why ? 'n' : 'y';
    (void)!::write(pipe_ends[1], &done, 1);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // The other learner writes while this one is still blocked.
  { std::ofstream(path, std::ios::app) << "nas 00:1a:2b:3c:4d:5e\n"; }
  ::usleep(100000);
  EXPECT_EQ(Read(path), "nas 00:1a:2b:3c:4d:5e\n");
  ::close(holder);
  char done = 0;
  EXPECT_EQ(::read(pipe_ends[0], &done, 1), 1);
  EXPECT_EQ(done, 'y');
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(Read(path), "nas 00:1a:2b:3c:4d:5e\n" + kLine);
}

TEST(MachinesFileWrite, AShortWriteCutsTheFileBackAndSaysSo) {
  const Folder folder;
  const std::string path = folder / "machines";
  const std::string before = "nas 00:1a:2b:3c:4d:5e";  // and no line end
  std::ofstream(path) << before;
  // The file may grow by five bytes: the write of the line falls short, the next fails.
  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = before.size() + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto why = cli::AppendMachine(path, "pc 02-00-00-00-00-42 10.1.0.9", NoObjection);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
  EXPECT_EQ(why.value_or(""),
            "--learn: cannot write '" + path + "': File too large: the file is left as it was");
  EXPECT_EQ(Read(path), before);
}

// --learn -n: the neighbour table is read, nothing is sent and nothing written.
struct DryRunCase {
  const char* name;
  std::vector<network::NeighbourEntry> entries;
  std::string out;
};

class NeighbourOnce final : public network::NeighbourTable {
 public:
  std::vector<network::NeighbourEntry> entries;
  int listings = 0;
  platform::Result<std::vector<network::NeighbourEntry>> List() override {
    ++listings;
    return entries;
  }
};

class LearnDryRun : public testing::TestWithParam<DryRunCase> {};

TEST_P(LearnDryRun, SaysWhatItWouldDoAndSendsNothing) {
  const DryRunCase& c = GetParam();
  const Folder folder;
  const std::vector<std::string> files = {folder / "config/magicpacket/machines",
                                          folder / "etc-machines"};
  testing_support::FakeSocketApi api;  // no call is scripted: a probe fails the test
  testing_support::NoMacNames names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;
  interfaces.expect_list = true;
  interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16")};
  testing_support::FakeUpProbe probe;
  NeighbourOnce neighbours;
  neighbours.entries = c.entries;
  int pauses = 0;
  const cli::SendSystem system{api,
                               names,
                               link,
                               interfaces,
                               probe,
                               [&](std::chrono::milliseconds) {
                                 ++pauses;
                                 return 0;
                               },
                               false,
                               &neighbours,
                               &files};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(cli::ExitCode(cli::RunSend({"--learn", "-n", "pc", "10.1.0.9"}, out, err, system)), 0);
  std::string expected = c.out;
  expected.replace(expected.find("FILE"), 4, files[0]);
  EXPECT_EQ(testing_support::ReadAll(out), expected);
  EXPECT_EQ(testing_support::ReadAll(err), "");
  EXPECT_EQ(api.calls, std::vector<std::string>{});
  EXPECT_EQ(neighbours.listings, 1);
  EXPECT_EQ(pauses, 0);
  EXPECT_FALSE(Exists(folder / "config"));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LearnDryRun,
    testing::Values(DryRunCase{"AKnownNeighbourWouldBeAdded",
                               {{inet_addr("10.1.0.9"), 2, NUD_STALE,
                                 packet::MacAddress{0x02, 0x00, 0x00, 0x00, 0x00, 0x42}}},
                               "would add 'pc 02-00-00-00-00-42 10.1.0.9' to FILE\n"},
                    DryRunCase{
                        "AnUnknownOneWouldBeAskedButIsNot",
                        {},
                        "would ask 10.1.0.9 for its MAC address (one UDP datagram to its discard "
                        "port), then add it to FILE as 'pc'\n"}),
    testing_support::CaseName());

}  // namespace
