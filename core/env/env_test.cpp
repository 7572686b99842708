/*
 * Runs the shared environment against real files in a temporary folder and compares addresses to
 * prove that copies use one record. The resource, library and voice tests each build their own
 * Env, so no state passes between them through the record. The home folder test changes the
 * process's own environment variables instead. The coordinator test first forces a failed open,
 * then lets eight threads race for the first good one.
 */
#include "core/env/env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"

namespace tep_core::env {
namespace {

namespace fs = std::filesystem;

class EnvTest : public ::testing::Test {
 protected:
  tep_core::testing::TempDir dir_{"tep-env"};
};

TEST_F(EnvTest, CreateTouchesNothingAndStartsEmpty) {
  Env env = Env::create(dir_ / "data", dir_ / "res", dir_ / "Documents", "0.10.10");
  EXPECT_FALSE(fs::exists(dir_ / "data"));
  EXPECT_EQ(env.version(), "0.10.10");
  EXPECT_EQ(env.documents_dir(), dir_ / "Documents");
  EXPECT_FALSE(env.full_access());
  {
    // The lifecycle is a plain field beside its mutex, so whoever reads it has to take the lock;
    // nothing does it for them.
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    const auto& life = env.runtime().lifecycle;
    EXPECT_FALSE(life.child || life.url || life.port || life.started_at_ms || life.last_failure);
    EXPECT_EQ(life.generation, 0u);
    EXPECT_EQ(life.exit_count, 0u);
  }
  // Copies share one record.
  Env copy = env;
  // Equal addresses show one shared object, where equal contents could also come from two separate
  // records.
  EXPECT_EQ(&copy.runtime(), &env.runtime());
  EXPECT_EQ(&copy.run_lock(), &env.run_lock());
  // The voice registry exists from the start, empty, and is one for every copy.
  EXPECT_EQ(env.voice_sessions().size(), 0u);
  EXPECT_EQ(&copy.voice_sessions(), &env.voice_sessions());

  // with_full_access is callable only on a temporary, so it is chained straight onto create.
  Env full = Env::create(dir_, dir_, std::nullopt, "1").with_full_access();
  EXPECT_TRUE(full.full_access());
}

TEST_F(EnvTest, StderrTailKeepsTheLastEightLines) {
  Env env = Env::create(dir_, dir_, std::nullopt, "1");
  for (int i = 0; i < 11; ++i) env.runtime().push_stderr_line("line " + std::to_string(i));
  auto lines = env.runtime().stderr_lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines.back(), "line 10");
}

TEST_F(EnvTest, ResourceFollowsLinksAndRefusesMissingEntries) {
  fs::create_directories(dir_ / "res" / "skills");
  std::ofstream(dir_ / "res" / "plugin.js") << "x";
  // The target "absent" is never created, so this link dangles: the entry is in the folder, yet
  // the lookup answers nothing.
  fs::create_symlink(dir_ / "res" / "absent", dir_ / "res" / "broken");
  fs::create_symlink(dir_ / "res" / "skills", dir_ / "res" / "alias");
  Env env = Env::create(dir_ / "data", dir_ / "res", std::nullopt, "1");
  EXPECT_EQ(env.resource("skills"), dir_ / "res" / "skills");
  EXPECT_EQ(env.resource("plugin.js"), dir_ / "res" / "plugin.js");
  // The answer keeps the link's own name and is not resolved to "skills".
  EXPECT_EQ(env.resource("alias"), dir_ / "res" / "alias");
  EXPECT_EQ(env.resource("broken"), std::nullopt);
  EXPECT_EQ(env.resource("missing"), std::nullopt);
}

TEST_F(EnvTest, ClearingVoiceLeasesEmptiesTheRegistry) {
  Env env = Env::create(dir_ / "data", dir_ / "res", std::nullopt, "1");
  auto& voice = env.voice_sessions();
  voice.clear();  // an empty registry stays empty
  EXPECT_EQ(voice.size(), 0u);
  const auto now = std::chrono::steady_clock::now();
  voice.with_leases([&](VoiceSessions::Leases& leases) {
    leases["room-a"] = VoiceAccess{"token", "https://cloud.invalid", "1", now, now, std::nullopt};
    leases["room-b"] = VoiceAccess{"token", "https://cloud.invalid", "1", now, now, now};
  });
  // The size is asked after with_leases has returned; asking inside the callback would lock the
  // same non-recursive mutex twice.
  EXPECT_EQ(env.voice_sessions().size(), 2u);
  voice.clear();
  EXPECT_EQ(env.voice_sessions().size(), 0u);
}

TEST(Home, FromHomeThenUserProfile) {
  tep_core::testing::ScopedEnv home_variable("HOME", "/home/someone");
  tep_core::testing::ScopedEnv profile_variable("USERPROFILE", "/profile");
  EXPECT_EQ(home().value(), "/home/someone");
  // An empty or relative HOME must never make the home folder the working folder.
  for (const char* unusable : {"", "relative/home"}) {
    ::setenv("HOME", unusable, 1);
    EXPECT_EQ(home().value(), "/profile");
  }
  ::unsetenv("HOME");
  EXPECT_EQ(home().value(), "/profile");
  ::setenv("HOME", "", 1);
  ::unsetenv("USERPROFILE");
  ASSERT_FALSE(home());
  EXPECT_EQ(home().error().message(), "could not resolve the home directory");
  ::unsetenv("HOME");
  ASSERT_FALSE(home());
}

TEST_F(EnvTest, LibraryOpensOnceAndRetriesAFailedOpen) {
  // A file where the data folder should be makes the open fail, and the failure is not
  // remembered.
  std::ofstream(dir_ / "data") << "in the way";
  // Creating the Env succeeds although a file blocks the data folder, because only library()
  // touches the disk.
  Env env = Env::create(dir_ / "data", dir_, std::nullopt, "1");
  auto failed = env.library();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "File exists (os error 17)");
  fs::remove(dir_ / "data");

  std::vector<env::LibraryCoordinator*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&env, &seen, i] {
      auto coordinator = env.library();
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed; a
      // failed open leaves the element null.
      if (coordinator) seen[i] = *coordinator;
    });
  }
  for (auto& thread : threads) thread.join();
  // One distinct pointer means that all threads agree, but eight nulls would agree too, hence the
  // check that follows.
  EXPECT_EQ(std::set<env::LibraryCoordinator*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(env.library().value(), seen[0]);
}

}  // namespace
}  // namespace tep_core::env
