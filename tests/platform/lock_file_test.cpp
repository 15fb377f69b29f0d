#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include "case_name.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::LockFile;
using Refusal = LockFile::Refusal;

using Folder = testing_support::TempFolder;

using testing_support::PrintTo;

struct ObstacleCase {
  const char* name;
  // Puts something at `path`, using `folder` for whatever it points to.
  std::function<void(const Folder& folder, const std::string& path)> make;
};

class LockFileObstacleTest : public testing::TestWithParam<ObstacleCase> {};

// Nothing but a regular file is ever opened: a FIFO would hold the open until a writer
// came, and a link may lead anywhere. What stands there is left as it was.
TEST_P(LockFileObstacleTest, IsRefusedWithoutOpeningAndLeftAsItWas) {
  const Folder folder("magicpacket-lock");
  const std::string path = folder / "place.lock";
  GetParam().make(folder, path);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  const auto taken = LockFile::TryLock(path);

  ASSERT_TRUE(std::holds_alternative<Refusal>(taken));
  EXPECT_EQ(std::get<Refusal>(taken), Refusal::kNotARegularFile);
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LockFileObstacleTest,
    testing::Values(ObstacleCase{"Fifo",
                                 [](const Folder&, const std::string& path) {
                                   ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                 }},
                    ObstacleCase{"SymbolicLinkToAFifo",
                                 [](const Folder& folder, const std::string& path) {
                                   ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
                                   fs::create_symlink(folder / "fifo", path);
                                 }},
                    ObstacleCase{"SymbolicLinkToARegularFile",
                                 [](const Folder& folder, const std::string& path) {
                                   std::ofstream(folder / "file") << "x";
                                   fs::create_symlink(folder / "file", path);
                                 }},
                    ObstacleCase{"DanglingSymbolicLink",
                                 [](const Folder& folder, const std::string& path) {
                                   fs::create_symlink(folder / "nothing", path);
                                 }},
                    ObstacleCase{"Folder",
                                 [](const Folder&, const std::string& path) {
                                   fs::create_directory(path);
                                 }}),
    testing_support::CaseName());

TEST(LockFileTest, OneHolderAtATimeAndTheFileGoesWithTheLock) {
  const Folder folder("magicpacket-lock");
  const std::string path = folder / "place.lock";
  {
    auto first = LockFile::TryLock(path);
    ASSERT_TRUE(std::holds_alternative<LockFile>(first));
    struct stat made {};
    ASSERT_EQ(::lstat(path.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0600u);

    const auto second = LockFile::TryLock(path);
    ASSERT_TRUE(std::holds_alternative<Refusal>(second));
    EXPECT_EQ(std::get<Refusal>(second), Refusal::kTaken);
  }
  EXPECT_FALSE(fs::exists(path)) << "the file outlived its lock";
  EXPECT_TRUE(std::holds_alternative<LockFile>(LockFile::TryLock(path))) << "free again";
}

TEST(LockFileTest, AFileLeftByAHolderThatEndedIsTakenOver) {
  const Folder folder("magicpacket-lock");
  const std::string path = folder / "place.lock";
  std::ofstream(path) << "left by a crash";
  const auto taken = LockFile::TryLock(path);
  EXPECT_TRUE(std::holds_alternative<LockFile>(taken));
}

TEST(LockFileTest, AFileOfAnotherUserIsLeftToThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  const Folder folder("magicpacket-lock");
  const std::string path = folder / "place.lock";
  std::ofstream(path) << "";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const auto taken = LockFile::TryLock(path);
  ASSERT_TRUE(std::holds_alternative<Refusal>(taken));
  EXPECT_EQ(std::get<Refusal>(taken), Refusal::kFailed);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(LockFileTest, AFolderThatCannotBeWrittenFails) {
  const auto taken = LockFile::TryLock("/nonexistent-folder-of-magicpacket/place.lock");
  ASSERT_TRUE(std::holds_alternative<Refusal>(taken));
  EXPECT_EQ(std::get<Refusal>(taken), Refusal::kFailed);
}

}  // namespace
