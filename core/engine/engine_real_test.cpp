// The lifecycle against the real agent engine placed beside the executable by the build,
// with HOME and the XDG folders in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/leftover_engine.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/env/which.hpp"
#include "core/runtime/workspace.hpp"
#include "core/user_agents/agents.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build links bin/opencode beside the application; this test binary sits one folder
// over, in core/.
fs::path placed_engine() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "opencode";
}

// A GET of `target` (path and query) from the engine at `url`, bounded by `timeout_ms`.
Result<HttpResponse> engine_get(const std::string& url, const std::string& target, long timeout_ms,
                                bool with_password = true) {
  HttpRequest request;
  request.url = url + target;
  request.use_system_proxy = false;
  request.timeout_ms = timeout_ms;
  if (with_password) {
    request.headers.emplace_back("Authorization",
                                 "Basic " + base64_encode("opencode:" + env::runtime_password()));
  }
  return http_send(request);
}

long status_of(const std::string& url, bool with_password) {
  auto response = engine_get(url, "/global/health", 5000, with_password);
  return response ? response->status : 0;
}

// Polls until the engine answers (it needs a few seconds to come up, more on a loaded
// machine), for at most two minutes; each probe has a limit of its own.
long first_answer(const std::string& url, bool with_password) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (long status = status_of(url, with_password)) return status;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "The engine at " << url << " did not answer /global/health within 120 s";
  return 0;
}

// Waits until `pred` holds, for at most a minute, and says what did not happen.
template <class Pred>
bool eventually(Pred pred, std::string_view awaited) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  if (pred()) return true;
  ADD_FAILURE() << "Waited 60 s for " << awaited;
  return false;
}

bool group_gone(int pgid) { return ::kill(-pgid, 0) == -1 && errno == ESRCH; }

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(placed_engine()))
        << placed_engine() << " is missing: run scripts/setup and build again";
    home_.emplace(dir_);
    env_ = std::make_unique<env::Env>(
        env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "0.10.10"));
    env_->set_links(with_program(placed_engine()));
  }
  void TearDown() override {
    if (env_) kill_child(env_->runtime());
    env_.reset();
    home_.reset();
  }
  int engine_group() {
    std::lock_guard lock(env_->runtime().lifecycle_mutex);
    return env_->runtime().lifecycle.child ? env_->runtime().lifecycle.child->pgid() : -1;
  }
  int engine_pid() {
    std::lock_guard lock(env_->runtime().lifecycle_mutex);
    return env_->runtime().lifecycle.child ? env_->runtime().lifecycle.child->pid() : -1;
  }
  std::uint64_t exits() {
    auto failure = runtime_failure(env_->runtime());
    return failure ? failure->first : 0;
  }

  tep_core::testing::TempDir dir_{"real-engine"};
  std::optional<tep_core::testing::HomeSandbox> home_;
  std::unique_ptr<env::Env> env_;
};

TEST_F(RealEngineTest, ServesWithThePasswordRestartsAndReportsItsEnd) {
  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_EQ(first_answer(*url, true), 200);
  EXPECT_EQ(status_of(*url, false), 401);
  // The window's documents may read from the engine across origins.
  {
    HttpRequest request;
    request.url = *url + "/global/health";
    request.use_system_proxy = false;
    request.headers = {
        {"Origin", kWindowOrigin},
        {"Authorization", "Basic " + base64_encode("opencode:" + env::runtime_password())}};
    auto response = http_send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("access-control-allow-origin"), std::string(kWindowOrigin));
  }

  // A second start reuses the running engine.
  const int first_pid = engine_pid();
  const int first_group = engine_group();
  auto again = start_runtime(*env_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *url);
  EXPECT_EQ(engine_pid(), first_pid);

  // A window that could not reach it asks for a restart: a serving engine is kept, with
  // whatever the other windows run on it.
  auto kept = recover_runtime(*env_, std::chrono::milliseconds(0));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, *url);
  EXPECT_EQ(engine_pid(), first_pid);

  // A restart moves to a new port; the old engine is gone.
  auto moved = restart_runtime(*env_);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_NE(*moved, *url);
  EXPECT_TRUE(eventually([&] { return group_gone(first_group); },
                         "the first engine's process group to end"));
  ASSERT_EQ(first_answer(*moved, true), 200);
  // Nothing serves this engine at the old port any more. A program of another test running
  // beside this one (another engine, say, which refuses our password) may have taken the
  // freed port since, so only an answer our password opens counts.
  EXPECT_NE(status_of(*url, true), 200);

  // Killed from outside: one more exit, told by its signal.
  const int pid = engine_pid();
  const int group = engine_group();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return exits() == 1; }, "the killed engine's end to be recorded"));
  EXPECT_EQ(runtime_failure(env_->runtime())->second, "the agent runtime signal=9");
  EXPECT_FALSE(sidecar_url(env_->runtime()));
  EXPECT_TRUE(
      eventually([&] { return group_gone(group); }, "the killed engine's process group to end"));

  // Started again on the same port, then stopped: nothing of its group is left.
  auto third = start_runtime(*env_);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *moved);
  ASSERT_EQ(first_answer(*third, true), 200);
  const int last = engine_group();
  stop_runtime(env_->runtime());
  EXPECT_TRUE(
      eventually([&] { return group_gone(last); }, "the stopped engine's process group to end"));
  EXPECT_EQ(status_of(*third, true), 0);
  ASSERT_TRUE(eventually([&] { return exits() == 2; }, "the stopped engine's end to be recorded"));
}

// The native library the engine unpacks for its first file search lands in the engine's own
// temporary folder, which each start empties: the system's temporary folder gains nothing.
TEST_F(RealEngineTest, UnpacksItsSearchLibraryInItsOwnTemporaryFolder) {
  const fs::path workspace = *workspace_dir(*env_);
  fs::create_directories(workspace);
  std::ofstream(workspace / "field-notes.txt") << "notes";
  const fs::path engine_tmp = *runtime_root(*env_) / "engine-tmp";
  const auto unpacked = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(engine_tmp, error)) {
      if (entry.path().extension() == ".so") ++count;
    }
    return count;
  };
  const auto search = [&](const std::string& url) {
    // The engine scans the folder before its first answer, slow on a busy machine.
    auto response =
        engine_get(url, "/find/file?query=field&directory=" + workspace.string(), 120000);
    ASSERT_TRUE(response) << response.error().message();
    ASSERT_EQ(response->status, 200);
    auto found = json::parse(response->body);
    ASSERT_TRUE(found && found->is_array())
        << "the search answered " << response->body.substr(0, 200);
    EXPECT_NE(response->body.find("field-notes.txt"), std::string::npos) << response->body;
  };

  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_EQ(first_answer(*url, true), 200);
  search(*url);
  EXPECT_EQ(unpacked(), 1u);

  // The next engine starts on an emptied folder and unpacks its own copy there.
  auto moved = restart_runtime(*env_);
  ASSERT_TRUE(moved) << moved.error().message();
  ASSERT_EQ(first_answer(*moved, true), 200);
  search(*moved);
  EXPECT_EQ(unpacked(), 1u);
}

// An engine an earlier run of this data folder left running (here started by hand, as an
// application without the guard would have started it) is ended by the next start.
TEST_F(RealEngineTest, AStartEndsTheEngineAnEarlierRunLeftRunning) {
  const fs::path root = *runtime_root(*env_);
  const std::uint16_t port = env::free_port();
  process::Command command(placed_engine());
  command.add_args({"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
      .set_env("OPENCODE_SERVER_PASSWORD", env::runtime_password())
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "xdg-config"},
                                                         {"XDG_DATA_HOME", "xdg-data"},
                                                         {"XDG_CACHE_HOME", "xdg-cache"},
                                                         {"XDG_STATE_HOME", "xdg-state"}};
  for (const auto& [variable, folder] : folders) {
    fs::create_directories(root / folder);
    command.set_env(variable, (root / folder).string());
  }
  auto leftover = process::spawn(command);
  ASSERT_TRUE(leftover) << leftover.error().message();
  const std::string old_url = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(first_answer(old_url, true), 200);
  ASSERT_TRUE(write_engine_record(root, *leftover, port, placed_engine()));

  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  // The start waited for the leftover to end before it spawned its own engine.
  auto ended = leftover->try_wait();
  ASSERT_TRUE(ended && *ended) << "the leftover engine still runs after the start";
  EXPECT_EQ((*ended)->signal, SIGKILL);
  EXPECT_NE(engine_pid(), leftover->pid());
  ASSERT_EQ(first_answer(*url, true), 200);
  EXPECT_EQ(status_of(old_url, true), 0);
  std::ifstream log(dir_ / "data/debug.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("[opencode] ended the engine an earlier run left running (process " +
                      std::to_string(leftover->pid()) + ")"),
            std::string::npos);
  // The new engine is the one recorded now.
  auto record = read_engine_record(root);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, engine_pid());
}

TEST_F(RealEngineTest, StartsOnARebuiltConfigurationAfterQuarantine) {
  const fs::path engine_dir = *runtime_root(*env_) / "xdg-config/opencode";
  fs::create_directories(engine_dir);
  std::ofstream(engine_dir / "opencode.json") << "{ \"permission\": ";
  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  // The engine accepts what the start rebuilt.
  ASSERT_EQ(first_answer(*url, true), 200);
  auto notice = take_config_quarantine_notice(*env_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(fs::path(*notice).filename().string().rfind("opencode.json.broken-", 0), 0u);
  EXPECT_FALSE(take_config_quarantine_notice(*env_));
  EXPECT_EQ(exits(), 0u);
}

// The agent files the application renders are read by the real engine: every saved agent
// is known as user/{name} with its description, and the engine start lists them in the
// instructions it writes.
TEST_F(RealEngineTest, KnowsTheResearchersAgentsByTheirRenderedFiles) {
  using user_agents::Mascot;
  using user_agents::UserAgent;
  const UserAgent agents[] = {
      {"plotter", "Draws figures.", {"plots"}, "Label axes.", true, Mascot{"teal", "cap"}},
      {"counter", "Counts \"cells\".", {}, "", false, std::nullopt},
      {"librarian", "Searches the lab.", {"knowledge-brain"}, "", true, std::nullopt},
  };
  for (const auto& agent : agents) ASSERT_TRUE(user_agents::save_files(*env_, agent, std::nullopt));
  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_EQ(first_answer(*url, true), 200);
  // The engine reads every agent and skill file for its first answer here; on a machine
  // busy with other tests that can take well over ten seconds.
  auto response = engine_get(*url, "/agent", 120000);
  ASSERT_TRUE(response) << response.error().message();
  ASSERT_EQ(response->status, 200) << response->body.substr(0, 300);
  auto listed = json::parse(response->body);
  ASSERT_TRUE(listed && listed->is_array()) << response->body.substr(0, 300);
  for (const auto& agent : agents) {
    bool found = false;
    for (const Json& entry : *listed) {
      if (entry.value("name", "") != "user/" + agent.name) continue;
      found = true;
      EXPECT_EQ(entry.value("description", ""), agent.description) << agent.name;
    }
    EXPECT_TRUE(found) << "the engine does not list user/" << agent.name;
  }
  std::ifstream instructions(env::xdg_config_home(*env_).value() / "opencode" /
                             "APP_INSTRUCTIONS.md");
  const std::string text(std::istreambuf_iterator<char>(instructions), {});
  EXPECT_NE(text.find("# The lab's agents"), std::string::npos);
}

}  // namespace
}  // namespace tep_core::engine
