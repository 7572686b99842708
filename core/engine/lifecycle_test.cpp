// The engine lifecycle against a stand-in engine script: what the real engine will not do
// on demand (exit during start, chosen standard-error output, a replaced engine's reader).
#include "core/engine/lifecycle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <optional>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/base/text.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/links.hpp"
#include "core/engine/relay.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes its arguments, environment and folder where asked, writes a prepared standard
// error, then runs until stopped (with a child of its own in its group) or exits.
constexpr const char* kFakeEngine = R"(#!/bin/sh
[ -n "$FAKE_ENGINE_RECORD" ] && { echo "$@" > "$FAKE_ENGINE_RECORD.args"; env > "$FAKE_ENGINE_RECORD.env"; pwd > "$FAKE_ENGINE_RECORD.cwd"; }
[ -n "$FAKE_ENGINE_STDERR" ] && cat "$FAKE_ENGINE_STDERR" >&2
[ -n "$FAKE_ENGINE_DELAY" ] && sleep "$FAKE_ENGINE_DELAY"
[ -n "$FAKE_ENGINE_ORPHAN" ] && { yes chatter >&2 & exit 4; }
[ -n "$FAKE_ENGINE_EXIT" ] && exit "$FAKE_ENGINE_EXIT"
sleep 600 &
wait
)";

std::string read(const fs::path& path) { return tep_core::testing::read_file(path); }

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = dir_ / "fake-opencode";
    std::ofstream(fake_) << kFakeEngine;
    fs::permissions(fake_, fs::perms::owner_all);
  }
  void TearDown() override {
    for (auto* env : envs_) kill_child(env->runtime());
  }

  env::Env& make_env() {
    owned_.push_back(std::make_unique<env::Env>(
        env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "0.10.10")));
    envs_.push_back(owned_.back().get());
    owned_.back()->set_links(with_program(fake_));
    return *owned_.back();
  }

  void engine_stderr(const std::string& text) {
    std::ofstream(dir_ / "stderr.txt", std::ios::binary) << text;
    ::setenv("FAKE_ENGINE_STDERR", (dir_ / "stderr.txt").c_str(), 1);
  }

  static int engine_pid(env::Env& env) {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    return env.runtime().lifecycle.child ? env.runtime().lifecycle.child->pid() : -1;
  }

  // The engine's process group (led by the guard that ends it with this process).
  static int engine_group(env::Env& env) {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    return env.runtime().lifecycle.child ? env.runtime().lifecycle.child->pgid() : -1;
  }

  static bool group_gone(int pgid) { return ::kill(-pgid, 0) == -1 && errno == ESRCH; }

  static std::uint64_t exits(env::Env& env) {
    auto failure = runtime_failure(env.runtime());
    return failure ? failure->first : 0;
  }

  tep_core::testing::TempDir dir_{"lifecycle"};
  tep_core::testing::HomeSandbox home_{dir_};
  // The stand-in engine's switches start unset in every test and are put back afterwards.
  std::array<tep_core::testing::ScopedEnv, 5> fake_switches_{
      {{"FAKE_ENGINE_RECORD", std::nullopt},
       {"FAKE_ENGINE_STDERR", std::nullopt},
       {"FAKE_ENGINE_DELAY", std::nullopt},
       {"FAKE_ENGINE_EXIT", std::nullopt},
       {"FAKE_ENGINE_ORPHAN", std::nullopt}}};
  fs::path fake_;
  std::vector<std::unique_ptr<env::Env>> owned_;
  std::vector<env::Env*> envs_;
};

TEST_F(LifecycleTest, StartSpawnsOnceAndRestartMovesToANewPort) {
  env::Env& env = make_env();
  EXPECT_FALSE(runtime_failure(env.runtime()));
  EXPECT_EQ(*runtime_started_at(env.runtime()), 0u);
  ::setenv("FAKE_ENGINE_RECORD", (dir_ / "record").c_str(), 1);
  // What an earlier engine unpacked into its temporary folder.
  const fs::path root = *runtime_root(env);
  const fs::path engine_tmp = root / "engine-tmp";
  fs::create_directories(engine_tmp);
  std::ofstream(engine_tmp / ".0123456789abcdef-00000000.so") << "unpacked";

  auto url = start_runtime(env);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->rfind("http://127.0.0.1:", 0), 0u);
  const int pid = engine_pid(env);
  const int group = engine_group(env);
  auto again = start_runtime(env);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *url);
  EXPECT_EQ(engine_pid(env), pid);
  EXPECT_GT(*runtime_started_at(env.runtime()), 0u);

  // The command line, environment and folder the engine got.
  // The stand-in writes the folder last; the file exists a moment before its line does.
  ASSERT_TRUE(eventually([&] { return !read(dir_ / "record.cwd").empty(); }));
  const std::string port = url->substr(std::string("http://127.0.0.1:").size());
  EXPECT_EQ(read(dir_ / "record.args"),
            "serve --hostname 127.0.0.1 --port " + port + " --cors quamor://app\n");
  const std::string environment = read(dir_ / "record.env");
  for (const std::string& line : std::vector<std::string>{
           "OPENCODE_SERVER_PASSWORD=" + env::runtime_password(), "QUAMOR_SIDECAR_PORT=" + port,
           "XDG_CONFIG_HOME=" + (root / "xdg-config").string(), "BUN_TMPDIR=" + engine_tmp.string(),
           "XDG_DATA_HOME=" + (root / "xdg-data").string(), "OPENCODE_DISABLE_CLAUDE_CODE=1",
           "OPENCODE_DISABLE_PROJECT_CONFIG=1", "TEPWORK_APP_VERSION=0.10.10", "MPLBACKEND=Agg",
           "HOME=" + home_.home().string()}) {
    EXPECT_NE(environment.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(trim(read(dir_ / "record.cwd")), workspace_dir(env)->string());
  EXPECT_EQ(env::runtime_password().size(), 32u);

  // What the engine reads is private from creation.
  struct stat info {};
  ASSERT_EQ(::stat((root / "xdg-config/opencode/opencode.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(read(root / "xdg-config/opencode/RESEARCH_PROMPT.md").empty());
  // Its temporary folder is there, private and emptied of what the earlier engine left.
  ASSERT_EQ(::stat(engine_tmp.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(engine_tmp));

  auto moved = restart_runtime(env);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_NE(*moved, *url);
  EXPECT_NE(engine_pid(env), pid);
  EXPECT_NE(read(dir_ / "data/debug.log").find("runtime force-restarted on " + *moved),
            std::string::npos);
  // The old engine's group is gone.
  EXPECT_TRUE(eventually([&] { return group_gone(group); }));

  // The same port again for a restart of a running engine.
  auto same = restart_sidecar_if_running(env);
  ASSERT_TRUE(same && *same);
  EXPECT_EQ(**same, *moved);
}

TEST_F(LifecycleTest, ARecoveryKeepsAStartingEngineAndReplacesOneThatNeverAnswers) {
  env::Env& env = make_env();
  // Nothing runs: a recovery starts the engine.
  auto url = recover_runtime(env);
  ASSERT_TRUE(url) << url.error().message();
  const int pid = engine_pid(env);

  // This engine never serves. Within its start grace it counts as starting and is kept.
  auto kept = recover_runtime(env);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, *url);
  EXPECT_EQ(engine_pid(env), pid);
  EXPECT_NE(read(dir_ / "data/debug.log")
                .find("runtime restart declined: the engine on " + *url + " is still starting"),
            std::string::npos);

  // Past the grace, an engine that does not answer its health check is replaced.
  auto moved = recover_runtime(env, 0ms);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_NE(*moved, *url);
  EXPECT_NE(engine_pid(env), pid);
}

TEST_F(LifecycleTest, AnEngineThatEndsIsReportedWithItsReason) {
  env::Env& env = make_env();
  // Exits during start, having said why.
  engine_stderr("booting\r\n\x1b[31mError: port already in use\x1b[0m\nat listen\n");
  ::setenv("FAKE_ENGINE_EXIT", "1", 1);
  auto url = start_runtime(env);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_TRUE(eventually([&] { return exits(env) == 1; }));
  auto failure = runtime_failure(env.runtime());
  EXPECT_EQ(failure->second, "Error: port already in use at listen");
  EXPECT_FALSE(sidecar_url(env.runtime()));
  EXPECT_NE(read(dir_ / "data/debug.log").find("[opencode] terminated: code=1"), std::string::npos);

  // A later start reuses the port; an engine killed without a word is described.
  ::unsetenv("FAKE_ENGINE_EXIT");
  ::unsetenv("FAKE_ENGINE_STDERR");
  auto second = start_runtime(env);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *url);
  const int pid = engine_pid(env);
  const int group = engine_group(env);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return exits(env) == 2; }));
  EXPECT_EQ(runtime_failure(env.runtime())->second, "the agent runtime signal=9");
  // What the engine left running in its group went with it.
  EXPECT_TRUE(eventually([&] { return group_gone(group); }));

  // A stop is one more exit, without a status.
  ASSERT_TRUE(start_runtime(env));
  const int third = engine_group(env);
  stop_runtime(env.runtime());
  EXPECT_FALSE(sidecar_url(env.runtime()));
  EXPECT_TRUE(eventually([&] { return group_gone(third); }));
  ASSERT_TRUE(eventually([&] { return exits(env) == 3; }));
  EXPECT_EQ(runtime_failure(env.runtime())->second, "the agent runtime status unavailable");
  stop_runtime(env.runtime());  // a second stop finds nothing
  auto none = restart_sidecar_if_running(env);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(LifecycleTest, AnEngineWhoseChildKeepsItsStandardErrorOpenIsStillSeenToEnd) {
  env::Env& env = make_env();
  // The engine exits while a child of its own goes on writing to the same pipe.
  ::setenv("FAKE_ENGINE_ORPHAN", "1", 1);
  ASSERT_TRUE(start_runtime(env));
  const int group = engine_group(env);
  ASSERT_TRUE(eventually([&] { return exits(env) == 1; }));
  EXPECT_NE(read(dir_ / "data/debug.log").find("[opencode] terminated: code=4"), std::string::npos);
  // The chattering child went with the engine's group.
  EXPECT_TRUE(eventually([&] { return group_gone(group); }));
}

TEST_F(LifecycleTest, AReplacedEnginesReaderLeavesTheRecordAlone) {
  env::Env& env = make_env();
  engine_stderr("Error: engine A\n");
  ASSERT_TRUE(start_runtime(env));
  ASSERT_TRUE(eventually([&] { return !env.runtime().stderr_lines().empty(); }));

  // B says something else and ends on its own a moment later.
  engine_stderr("Error: engine B\n");
  ::setenv("FAKE_ENGINE_DELAY", "0.5", 1);
  ::setenv("FAKE_ENGINE_EXIT", "2", 1);
  auto b = restart_runtime(env);
  ASSERT_TRUE(b);
  // While B runs, A's end (it was killed by the restart) changed nothing.
  EXPECT_EQ(sidecar_url(env.runtime()), *b);
  ASSERT_TRUE(eventually([&] { return exits(env) >= 1; }));
  std::this_thread::sleep_for(100ms);
  auto failure = runtime_failure(env.runtime());
  EXPECT_EQ(failure->first, 1u);
  EXPECT_EQ(failure->second, "Error: engine B");
}

TEST_F(LifecycleTest, AFailedStartKeepsItsTimeAndPublishesNothing) {
  env::Env& env = make_env();
  env.set_links(Links{});  // nothing named opencode beside the test
  auto url = start_runtime(env);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "bundled OpenCode binary not found next to the executable");
  EXPECT_GT(*runtime_started_at(env.runtime()), 0u);
  EXPECT_FALSE(sidecar_url(env.runtime()));
  EXPECT_FALSE(runtime_failure(env.runtime()));
}

TEST_F(LifecycleTest, UnreadableConfigurationsAreMovedAsideWithOneNotice) {
  env::Env& env = make_env();
  const fs::path engine_dir = *runtime_root(env) / "xdg-config/opencode";
  fs::create_directories(engine_dir);
  std::ofstream(engine_dir / "opencode.json") << "{ \"a\": ";
  std::ofstream(engine_dir / "opencode.jsonc") << "{ // fine\n \"b\": 1, }";
  EXPECT_FALSE(take_config_quarantine_notice(env));

  quarantine_unreadable_configs(env, engine_dir);
  std::vector<fs::path> broken;
  for (auto& entry : fs::directory_iterator(engine_dir)) {
    if (entry.path().filename().string().rfind("opencode.json.broken-", 0) == 0) {
      broken.push_back(entry.path());
    }
  }
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(read(broken[0]), "{ \"a\": ");
  EXPECT_EQ(read(engine_dir / "opencode.json"), "{}\n");
  EXPECT_EQ(read(engine_dir / "opencode.jsonc"), "{ // fine\n \"b\": 1, }");
  EXPECT_EQ(take_config_quarantine_notice(env), broken[0].string());
  EXPECT_FALSE(take_config_quarantine_notice(env));

  // Blank files stay; a broken .jsonc is moved the same way, and a start goes on.
  std::ofstream(engine_dir / "opencode.json") << "  \n";
  std::ofstream(engine_dir / "opencode.jsonc") << "not json";
  ASSERT_TRUE(start_runtime(env));
  EXPECT_EQ(read(engine_dir / "opencode.json"), "  \n");
  auto notice = take_config_quarantine_notice(env);
  ASSERT_TRUE(notice);
  EXPECT_EQ(fs::path(*notice).parent_path(), engine_dir);
  EXPECT_EQ(fs::path(*notice).filename().string().rfind("opencode.jsonc.broken-", 0), 0u);
  EXPECT_EQ(read(*notice), "not json");
}

// Whatever makes the file unreadable, the person learns the same way where it went: the
// notice file and one "[config]" line in the debug log.
TEST_F(LifecycleTest, EveryKindOfUnreadableConfigurationGetsTheSameNotice) {
  env::Env& env = make_env();
  const fs::path engine_dir = *runtime_root(env) / "xdg-config/opencode";
  fs::create_directories(engine_dir);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"syntax error", "{ \"a\": "},
      {"not UTF-8", "{ \"a\": \"\xFF\xFE\" }"},
      {"nested past the limit", std::string(200, '[') + std::string(200, ']')},
  };
  const auto config_lines = [&] {
    const std::string log = read(env.data_dir() / "debug.log");
    std::size_t count = 0;
    for (std::size_t at = log.find("[config] unreadable config moved to "); at != std::string::npos;
         at = log.find("[config] unreadable config moved to ", at + 1)) {
      ++count;
    }
    return count;
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(kind);
    const std::size_t lines_before = config_lines();
    std::ofstream(engine_dir / "opencode.json", std::ios::binary | std::ios::trunc) << text;
    quarantine_unreadable_configs(env, engine_dir);
    auto notice = take_config_quarantine_notice(env);
    ASSERT_TRUE(notice);
    EXPECT_EQ(read(*notice), text);
    fs::remove(*notice);
    EXPECT_EQ(read(engine_dir / "opencode.json"), "{}\n");
    EXPECT_EQ(config_lines(), lines_before + 1);
  }
}

TEST_F(LifecycleTest, BundledSkillsAreDeployedWithoutTouchingTheUsersOwn) {
  env::Env& env = make_env();
  const fs::path target = dir_ / "engine/skills";
  auto skill = [](const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << text;
  };
  skill(dir_ / "res/skills/stats", "new stats");
  skill(dir_ / "res/skills/user", "never deployed");
  skill(target / "stats", "old stats");
  skill(target / "retired", "stale");
  skill(target / "user/mine", "the user's");
  fs::create_directories(target / "loose");  // no SKILL.md: never pruned

  // With a bundle missing, nothing is pruned.
  deploy_skills(env, dir_ / "engine");
  EXPECT_EQ(read(target / "stats/SKILL.md"), "new stats");
  EXPECT_TRUE(fs::exists(target / "retired"));
  EXPECT_EQ(read(target / "user/mine/SKILL.md"), "the user's");
  EXPECT_FALSE(fs::exists(target / "user/SKILL.md"));

  for (const char* bundle : {"skills-office", "skills-agent-browser", "skills-core"}) {
    fs::create_directories(dir_ / "res" / bundle);
  }
  deploy_skills(env, dir_ / "engine");
  EXPECT_FALSE(fs::exists(target / "retired"));
  EXPECT_TRUE(fs::exists(target / "stats"));
  EXPECT_TRUE(fs::exists(target / "loose"));
  EXPECT_EQ(read(target / "user/mine/SKILL.md"), "the user's");
}

TEST_F(LifecycleTest, EnginePackagesArePlacedOnceAndAgainWhenTheShippedLockChanges) {
  env::Env& env = make_env();
  const fs::path shipped = dir_ / "res/engine-packages";
  const fs::path engine = dir_ / "engine";
  fs::create_directories(shipped / "node_modules/plugin");
  fs::create_directories(engine);
  std::ofstream(shipped / "package.json") << "{\"dependencies\":{\"plugin\":\"1\"}}";
  std::ofstream(shipped / "package-lock.json") << "lock 1";
  std::ofstream(shipped / "node_modules/plugin/index.js") << "v1";

  deploy_engine_packages(env, engine);
  EXPECT_EQ(read(engine / "package-lock.json"), "lock 1");
  EXPECT_EQ(read(engine / "package.json"), "{\"dependencies\":{\"plugin\":\"1\"}}");
  EXPECT_EQ(read(engine / "node_modules/plugin/index.js"), "v1");

  // In place: nothing is copied again (what the engine added there stays).
  std::ofstream(engine / "node_modules/added-by-engine") << "kept";
  deploy_engine_packages(env, engine);
  EXPECT_TRUE(fs::exists(engine / "node_modules/added-by-engine"));

  // A new shipped lock replaces the whole installation.
  std::ofstream(shipped / "package-lock.json") << "lock 2";
  std::ofstream(shipped / "node_modules/plugin/index.js") << "v2";
  deploy_engine_packages(env, engine);
  EXPECT_EQ(read(engine / "package-lock.json"), "lock 2");
  EXPECT_EQ(read(engine / "node_modules/plugin/index.js"), "v2");
  EXPECT_FALSE(fs::exists(engine / "node_modules/added-by-engine"));

  // A copy cut off before its lock file was written is redone at the next start.
  fs::remove(engine / "package-lock.json");
  fs::remove(engine / "node_modules/plugin/index.js");
  deploy_engine_packages(env, engine);
  EXPECT_EQ(read(engine / "node_modules/plugin/index.js"), "v2");
  EXPECT_EQ(read(engine / "package-lock.json"), "lock 2");
}

TEST_F(LifecycleTest, WithTheCloudSwitchOffNoCloudReachesTheEngine) {
  env::Env& env = make_env();
  // Inherited cloud variables are taken away from the engine.
  ::setenv("FAKE_ENGINE_RECORD", (dir_ / "record").c_str(), 1);
  auto url = [&] {
    const tep_core::testing::ScopedEnv user("QUAMOR_USER_ID", "someone");
    const tep_core::testing::ScopedEnv server("QUAMOR_SERVER_URL", "http://127.0.0.1:9");
    const tep_core::testing::ScopedEnv lab("QUAMOR_LAB_PROJECTS_FILE", "/tmp/inherited.json");
    return start_runtime(env);
  }();
  ASSERT_TRUE(url) << url.error().message();
  // The stand-in writes the folder last; the file exists a moment before its line does.
  ASSERT_TRUE(eventually([&] { return !read(dir_ / "record.cwd").empty(); }));
  const std::string environment = read(dir_ / "record.env");
  EXPECT_EQ(environment.find("QUAMOR_USER_ID="), std::string::npos);
  EXPECT_EQ(environment.find("QUAMOR_SERVER_URL="), std::string::npos);
  EXPECT_EQ(environment.find("QUAMOR_LAB_PROJECTS_FILE="), std::string::npos);
  EXPECT_TRUE(quamor_catalog(env)->models == std::nullopt);

  // Reconfiguring restarts a running engine on the same port, one generation later.
  const int pid = engine_pid(env);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    generation = env.runtime().lifecycle.generation;
  }
  ASSERT_TRUE(reconfigure_cloud(env));
  EXPECT_EQ(sidecar_url(env.runtime()), *url);
  EXPECT_NE(engine_pid(env), pid);
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    EXPECT_EQ(env.runtime().lifecycle.generation, generation + 1);
  }
  // With the engine stopped it starts nothing.
  stop_runtime(env.runtime());
  ASSERT_TRUE(reconfigure_cloud(env));
  EXPECT_FALSE(sidecar_url(env.runtime()));

  // The capability file is private from creation and revoking tolerates its absence.
  const fs::path root = *runtime_root(env);
  ASSERT_TRUE(invalidate_quamor_relay(env));
  ASSERT_TRUE(write_capability_file(root, "cap_0123456789"));
  struct stat info {};
  ASSERT_EQ(::stat((root / kCapabilityFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read(root / kCapabilityFileName), "{\"access_token\":\"cap_0123456789\"}");
  ASSERT_TRUE(invalidate_quamor_relay(env));
  EXPECT_FALSE(fs::exists(root / kCapabilityFileName));
}

// The relay slot with the switch on, without the cloud being asked: the relay is set up
// only for a signed-in device, kept across restarts that are no engine stop, and replaced
// after one; the engine gets its address, capability file and the user, never the token.
TEST_F(LifecycleTest, ASignedInDeviceGetsTheEngineARelayThatOutlivesRestartsButNotStops) {
  // The device is kept in memory for the length of this test.
  struct Keychain {
    Keychain() { platform::set_credential_store_for_tests(entries.factory()); }
    ~Keychain() { platform::set_credential_store_for_tests({}); }
    platform::MemoryCredentials entries;
  } keychain;
  const tep_core::testing::ScopedEnv base("QUAMOR_BASE_URL", std::nullopt);
  env::Env& env = make_env();
  const fs::path root = *runtime_root(env);
  const fs::path capability_file = root / kCapabilityFileName;
  ASSERT_TRUE(cloud::set_enabled(env, cloud::Switch::On));

  // Nobody signed in: no relay, no capability file, no cloud variables.
  auto none = quamor_broker(env);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(capability_file));

  cloud::Device device;
  device.user_id = "user-9";
  device.access_token = "quamor_d_lifecycle-token";
  device.lab_id = "lab-9";
  device.lab_name = "Lab";
  auto location = cloud::Location::create(env, cloud::kDefaultBaseUrl);
  ASSERT_TRUE(location) << location.error().message();
  ASSERT_TRUE(location->save_current(device, std::nullopt));

  ::setenv("FAKE_ENGINE_RECORD", (dir_ / "record").c_str(), 1);
  ASSERT_TRUE(start_runtime(env));
  ASSERT_TRUE(eventually([&] { return !read(dir_ / "record.cwd").empty(); }));
  std::shared_ptr<cloud::Broker> relay;
  {
    std::lock_guard slot(env.runtime().relay_mutex);
    relay = env.runtime().relay;
  }
  ASSERT_TRUE(relay && relay->active());
  const std::string environment = read(dir_ / "record.env");
  for (const std::string& line :
       {"QUAMOR_SERVER_URL=" + relay->local_url(), "QUAMOR_DEVICE_FILE=" + capability_file.string(),
        std::string("QUAMOR_USER_ID=user-9")}) {
    EXPECT_NE(environment.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(environment.find(device.access_token), std::string::npos);
  EXPECT_EQ(read(capability_file), "{\"access_token\":\"" + relay->capability() + "\"}");
  const std::string config = read(root / "xdg-config/opencode/opencode.json");
  EXPECT_NE(config.find(relay->capability()), std::string::npos) << config;
  EXPECT_EQ(config.find(device.access_token), std::string::npos) << config;
  struct stat first {};
  ASSERT_EQ(::stat(capability_file.c_str(), &first), 0);

  // A restart that is no stop keeps the relay and leaves its file as it was.
  ASSERT_TRUE(restart_sidecar_if_running(env));
  ASSERT_TRUE(restart_runtime(env));
  {
    std::lock_guard slot(env.runtime().relay_mutex);
    EXPECT_EQ(env.runtime().relay, relay);
  }
  struct stat second {};
  ASSERT_EQ(::stat(capability_file.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);

  // A stop revokes it with its file; the next start sets up another.
  stop_runtime(env.runtime());
  EXPECT_FALSE(relay->active());
  EXPECT_FALSE(fs::exists(capability_file));
  ASSERT_TRUE(start_runtime(env));
  std::shared_ptr<cloud::Broker> next;
  {
    std::lock_guard slot(env.runtime().relay_mutex);
    next = env.runtime().relay;
  }
  ASSERT_TRUE(next && next->active());
  EXPECT_NE(next->capability(), relay->capability());
  EXPECT_EQ(read(capability_file), "{\"access_token\":\"" + next->capability() + "\"}");

  // Turning the relay off revokes the slot's relay and waits for it, also when the base
  // URL has been changed to one that is refused since the relay was set up.
  const tep_core::testing::ScopedEnv refused("QUAMOR_BASE_URL", "http://127.0.0.1:9");
  ASSERT_TRUE(invalidate_quamor_relay(env));
  EXPECT_FALSE(next->active());
  EXPECT_FALSE(fs::exists(capability_file));
}

}  // namespace
}  // namespace tep_core::engine
