/*
 * Exercises lock files and system error text against real files in a temporary folder. Two handles
 * on one path stand in for two competing processes, since flock conflicts arise between separate
 * opens.
 */
#include "core/base/lock_file.hpp"
#include "core/base/testing/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tep_core {
namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"tep-lock-file"};
};

TEST(OsErrorText, SystemDescriptionWithNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  // make_error_code yields the generic category, so the value 13 takes the same route as a plain
  // errno.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST_F(LockFileTest, LocksBelongToTheOpenFileNotTheProcess) {
  auto first = LockFile::open(dir_ / "x.lock");
  auto second = LockFile::open(dir_ / "x.lock");
  ASSERT_TRUE(first && second);

  EXPECT_EQ(first->try_lock_shared().outcome, LockOutcome::Acquired);
  EXPECT_EQ(second->try_lock_shared().outcome, LockOutcome::Acquired);
  // The shared lock held through first blocks the upgrade.
  EXPECT_EQ(second->try_lock_exclusive().outcome, LockOutcome::Busy);

  ASSERT_TRUE(first->unlock());
  EXPECT_EQ(second->try_lock_exclusive().outcome, LockOutcome::Acquired);
  // An exclusive lock shuts out shared requests too.
  EXPECT_EQ(first->try_lock_shared().outcome, LockOutcome::Busy);

  second->close();  // closing releases the lock
  EXPECT_EQ(first->try_lock_exclusive().outcome, LockOutcome::Acquired);
}

TEST_F(LockFileTest, NeverTruncatesAndIsCloseOnExec) {
  { std::ofstream(dir_ / "x.lock") << "kept"; }
  auto lock = LockFile::open(dir_ / "x.lock");
  ASSERT_TRUE(lock);
  // "kept" is 4 bytes; opening with O_TRUNC would leave 0.
  EXPECT_EQ(fs::file_size(dir_ / "x.lock"), 4u);
  EXPECT_TRUE(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(LockFileTest, RefusesSymbolicLinksLiveOrDangling) {
  std::ofstream(dir_ / "target").put('x');
  fs::create_symlink(dir_ / "target", dir_ / "live.lock");
  // The target is never created, so lstat must examine the link itself; stat would fail here.
  fs::create_symlink(dir_ / "absent", dir_ / "dangling.lock");
  for (const char* name : {"live.lock", "dangling.lock"}) {
    auto lock = LockFile::open(dir_ / name, "no links here");
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().message(), "no links here") << name;
  }
  // Following the dangling link with O_CREAT would have created its target.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));

  // O_CREAT makes the file but not its parent folder, so this gives ENOENT and the system's text,
  // not the link message.
  auto missing_folder = LockFile::open(dir_ / "nope" / "x.lock");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tep_core
