/*
 * Checks the order in which the data and Documents folders are chosen, using a temporary home
 * folder. Each test changes the environment or the disk step by step, so later expectations depend
 * on what earlier steps left behind.
 */
#include "core/platform/paths.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;
using tep_core::platform::app_data_dir;
using tep_core::platform::documents_dir;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "home" / ".config"); }
  // Must stay declared before home_, which is constructed from it.
  tep_core::testing::TempDir root_{"paths-test"};
  // The folders below HOME are what the readers fall back on.
  tep_core::testing::HomeSandbox home_{root_, tep_core::testing::Xdg::Unset};
};

TEST_F(PathsTest, DataFolderFollowsXdgDataHomeAndIgnoresRelativeValues) {
  EXPECT_EQ(*app_data_dir("x.y"), root_ / "home/.local/share/x.y");
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(*app_data_dir("x.y"), root_ / "data/x.y");
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(*app_data_dir("x.y"), root_ / "home/.local/share/x.y");
}

TEST_F(PathsTest, DocumentsFolderComesFromUserDirsThenFallsBack) {
  EXPECT_FALSE(documents_dir().has_value());  // nothing configured, no ~/Documents
  fs::create_directories(root_ / "home/Documents");
  EXPECT_EQ(*documents_dir(), root_ / "home/Documents");
  std::ofstream(root_ / "home/.config/user-dirs.dirs")
      << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  // Papers was not created: a configured folder is reported without checking that it exists.
  EXPECT_EQ(*documents_dir(), root_ / "home/Papers");
  // Reopening truncates the file, so the Papers entry is gone and the Documents folder made above
  // is the answer again.
  std::ofstream(root_ / "home/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  // Pointing at the home folder itself means the user has no Documents folder there.
  EXPECT_EQ(documents_dir(), std::optional<fs::path>(root_ / "home/Documents"));
}

}  // namespace
