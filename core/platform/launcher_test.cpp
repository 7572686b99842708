/*
 * Runs the real system launcher against small shell scripts that take the place of xdg-open and
 * gdbus. A test writes its scripts, calls open or reveal, then reads the shared log to see which
 * opener ran and with what arguments. The log grows across calls within a test, so the order of
 * the checks matters.
 */
#include "core/platform/launcher.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::platform {
namespace {

namespace fs = std::filesystem;

// Stand-in openers on PATH that log their arguments and answer as told.
class SystemLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { path_.emplace("PATH", bin.path().string() + ":/usr/bin:/bin"); }
  void TearDown() override { path_.reset(); }
  void script(const std::string& name, const std::string& body) {
    const fs::path p = bin / name;
    // The temporary stream closes at the end of this statement, before the script is run; Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\necho \"" << name << " $*\" >> " << (bin / "log").string()
                     << "\n"
                     << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string log() {
    std::ifstream in(bin / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  tep_core::testing::TempDir bin{"launcher"};
  std::optional<tep_core::testing::ScopedEnv> path_;
};

TEST_F(SystemLauncherTest, ReportsAFailedOpenerWithItsStatusAndErrorOutput) {
  script("xdg-open", "echo '  no handler  ' >&2; exit 4");
  auto r = system_launcher()->open("/tmp/some file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "command 'xdg-open' did not execute successfully; exited with status 4\n"
            "command stderr:\nno handler");
  EXPECT_EQ(log(), "xdg-open /tmp/some file\n");
}

TEST_F(SystemLauncherTest, RevealSelectsOverDBusElseOpensTheFolder) {
  script("gdbus", "exit 0");
  script("xdg-open", "exit 0");
  ASSERT_TRUE(system_launcher()->reveal("/data/a b.txt"));
  EXPECT_NE(log().find("org.freedesktop.FileManager1.ShowItems ['file:///data/a%20b.txt']"),
            std::string::npos)
      << log();
  // A successful gdbus call ends reveal, so this has to be checked before the second reveal adds
  // an xdg-open line.
  EXPECT_EQ(log().find("xdg-open"), std::string::npos);

  script("gdbus", "echo 'no such name' >&2; exit 1");
  ASSERT_TRUE(system_launcher()->reveal("/data/a b.txt"));
  EXPECT_NE(log().find("xdg-open /data\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace tep_core::platform
