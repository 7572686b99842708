// The managed ssh configuration: the control folder's name under the socket-length limit,
// the file's text, and ensure_config's folders, ownership check and quiet rewrites.
#include "core/compute/ssh_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/layout.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// The limit is on the joined path, so the bases below are named after the joined length they give,
// not their own.
TEST(ControlFolder, NameFitsTheSocketLimit) {
  const std::string digits = home_digits("/home/alice");
  EXPECT_EQ(home_digits(""), "cbf29ce4");
  EXPECT_EQ(control_folder_in("/home/alice", "/tmp"), fs::path("/tmp/tw-ssh-" + digits));
  // A temporary folder whose joined "tw-ssh-{digits}" has 43 bytes is used as it is; one
  // byte more falls back to the shorter names, then to /tmp.
  const std::string base43 = "/" + std::string(43 - 1 - 1 - 15, 'a');
  // The base has 27 bytes (a slash and 26 letters); with the joining slash and the 15 bytes of
  // "tw-ssh-" and eight digits that makes 43.
  ASSERT_EQ((fs::path(base43) / ("tw-ssh-" + digits)).native().size(), 43u);
  EXPECT_EQ(control_folder_in("/home/alice", base43), fs::path(base43) / ("tw-ssh-" + digits));
  const std::string base44 = base43 + "a";
  // 28 + 1 + 15 = 44 is one too many, while 28 + 1 + 6 = 35 leaves ample room for "tw-ssh".
  EXPECT_EQ(control_folder_in("/home/alice", base44), fs::path(base44) / "tw-ssh");
  const std::string tws43 = "/" + std::string(43 - 1 - 1 - 3, 'b');
  // With a base of 39 bytes "tw-ssh" would give 46, but "tws" gives exactly 43.
  EXPECT_EQ(control_folder_in("/home/alice", tws43), fs::path(tws43) / "tws");
  // At 40 bytes even "tws" gives 44, so the temporary folder is given up and the full name returns
  // under /tmp.
  EXPECT_EQ(control_folder_in("/home/alice", tws43 + "b"), fs::path("/tmp/tw-ssh-" + digits));
}

TEST(ControlFolder, WithoutHomeTheDigitsAreThoseOfTheEmptyText) {
  tep_core::testing::ScopedEnv home("HOME", std::nullopt);
  tep_core::testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  // TMPDIR is pinned as well, since the expected path would otherwise depend on where the tests
  // run.
  tep_core::testing::ScopedEnv tmp("TMPDIR", "/tmp");
  EXPECT_EQ(control_folder(), fs::path("/tmp/tw-ssh-cbf29ce4"));
}

TEST(ManagedConfig, IncludesTheUserConfigOnlyWhenThereIsOne) {
  EXPECT_EQ(managed_config("/tmp/tw-ssh-1", fs::path("/home/a/.ssh/config")),
            "# Managed by Quamor \u2014 regenerated on every start.\n"
            "# Edit ~/.ssh/config instead: it is included below and wins.\n"
            "\n"
            "Include \"/home/a/.ssh/config\"\n"
            "\n"
            "# Fall back to the app's shared connection, so one interactive\n"
            "# sign-in covers every later command on that host.\n"
            "Host *\n"
            "  ControlMaster no\n"
            "  ControlPath /tmp/tw-ssh-1/%C\n");
  // Without a user configuration both the Include line and the blank line after it go.
  EXPECT_EQ(managed_config("/tmp/tw-ssh-1", std::nullopt),
            "# Managed by Quamor \u2014 regenerated on every start.\n"
            "# Edit ~/.ssh/config instead: it is included below and wins.\n"
            "\n"
            "# Fall back to the app's shared connection, so one interactive\n"
            "# sign-in covers every later command on that host.\n"
            "Host *\n"
            "  ControlMaster no\n"
            "  ControlPath /tmp/tw-ssh-1/%C\n");
}

// Gives ensure_config a fresh home and data folder for each test, so a user configuration exists
// only where a test writes one.
class EnsureConfigTest : public ::testing::Test {
 protected:
  EnsureConfigTest()
      : env_(env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1")) {}
  ~EnsureConfigTest() override {
    std::error_code ignored;
    // The control folder is made in the temporary folder, not under the data folder, so it is
    // removed by name. The sandboxed home is still in place here, because members are destroyed
    // after this body, and so the name comes out the same.
    fs::remove_all(control_folder(), ignored);
  }

  // The order of these members matters: the home and the environment are both built from the
  // root's path.
  tep_core::testing::TempDir root_{"sshcfg"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  env::Env env_;
};

TEST_F(EnsureConfigTest, WritesPrivateFilesAndRewritesOnlyOnChange) {
  auto path = ensure_config(env_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, env::runtime_root(env_).value() / "ssh" / "config");
  EXPECT_EQ(read_file(*path), managed_config(control_folder(), std::nullopt));
  EXPECT_EQ(tep_core::testing::mode_of(*path) & 0777, 0600);
  EXPECT_EQ(tep_core::testing::mode_of(path->parent_path()) & 0777, 0700);
  EXPECT_EQ(tep_core::testing::mode_of(control_folder()) & 0777, 0700);

  // A folder named config does not count as the user's configuration.
  fs::create_directories(home_.home() / ".ssh" / "config");
  // The folder made above must leave the text as it was, so this second call checks two things at
  // once: the folder is ignored and the file is not rewritten.
  struct stat before {};
  ASSERT_EQ(::stat(path->c_str(), &before), 0);
  // The pause lets a rewrite show up as a different modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ensure_config(env_));
  struct stat after {};
  ASSERT_EQ(::stat(path->c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << "unchanged text, untouched file";
  // A file put in place by a rename would have another inode, even if the times happened to agree.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A real user configuration changes the text; a hand edit is overwritten.
  fs::remove(home_.home() / ".ssh" / "config");
  // The folder of the same name had to go first, or the file could not be created.
  write_file(home_.home() / ".ssh" / "config", "Host x\n");
  ASSERT_TRUE(ensure_config(env_));
  EXPECT_EQ(read_file(*path), managed_config(control_folder(), home_.home() / ".ssh" / "config"));
  write_file(*path, "edited by hand\n");
  ASSERT_TRUE(ensure_config(env_));
  EXPECT_NE(read_file(*path), "edited by hand\n");
}

TEST_F(EnsureConfigTest, RefusesAControlFolderOfAnotherUser) {
  // The folder is made before ensure_config first runs, as it would be if somebody else had been
  // quicker.
  const fs::path control = control_folder();
  fs::create_directories(control);
  // A folder of the user's that others may enter is restricted and then accepted.
  ::chmod(control.c_str(), 0755);
  EXPECT_TRUE(ensure_config(env_));
  EXPECT_EQ(tep_core::testing::mode_of(control) & 0777, 0700);
  // The skip stands here rather than at the top so that the tightening above is checked for
  // ordinary users too.
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  // The mode stays 0700, so it is the comparison with the home folder's owner that refuses it.
  ASSERT_EQ(::chown(control.c_str(), 65534, 65534), 0);
  auto refused = ensure_config(env_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            control.string() + " is not private to you \u2014 remove it and try again");
}

}  // namespace
}  // namespace tep_core::compute
