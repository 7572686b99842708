// The gate and the dispatch, with a real library coordinator and a real second
// process holding the library for maintenance.
#include "apps/desktop/commands/dispatcher.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/env/coordinator.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using shell::InvokeAnswer;
using tep_core::testing::read_file;

std::atomic<int> g_runs{0};

Result<Json> counting_async(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto count = TRY(ctx.int_arg("count"));
  ++g_runs;
  return Json{{"path", path}, {"count", count}};
}

// A blocking command that waits until the test lets it go (at most 10 s).
std::atomic<int> g_waiting{0};
std::promise<void> g_release;
std::shared_future<void> g_released = g_release.get_future().share();

Result<Json> waiting_blocking(CommandContext&) {
  ++g_waiting;
  const bool released = g_released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  return Json(released);
}

// The real table, plus one asynchronous command that takes two arguments and one blocking
// command that waits.
const CommandEntry kTestAsync{"test_async_args", CommandKind::Async, &counting_async};
const CommandEntry kTestBlocking{"test_blocking_wait", CommandKind::Blocking, &waiting_blocking};
const CommandEntry* test_lookup(std::string_view name) {
  if (name == kTestAsync.name) return &kTestAsync;
  if (name == kTestBlocking.name) return &kTestBlocking;
  return find_command(name);
}

class DispatcherTest : public testing::CommandTest {
 protected:
  DispatcherTest() : CommandTest(nullptr, &test_lookup) {}
  void SetUp() override { manage_env(data_, root_ / "res", std::nullopt, "0.10.10"); }

  struct Call {
    bool handled;
    std::optional<InvokeAnswer> answer;
  };

  Call call(const std::string& cmd, Json args = Json::object()) {
    auto sent = testing::send(dispatcher_, cmd, std::move(args), std::chrono::seconds(10));
    return Call{sent.handled, std::move(sent.answer)};
  }

  fs::path data_ = root_ / "data";
};

TEST_F(DispatcherTest, TableHoldsEveryCommandOnceWithItsKind) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 247u);
  std::set<std::string_view> names;
  size_t sync = 0;
  for (const auto& e : table) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_GE(e.name.size(), 8u) << e.name;
    EXPECT_LE(e.name.size(), 29u) << e.name;
    if (e.kind == CommandKind::Sync) ++sync;
    ASSERT_NE(find_command(e.name), nullptr) << e.name;
    EXPECT_EQ(find_command(e.name)->name, e.name);
  }
  // 64 synchronous commands less listening_ports, which runs processes off the main thread,
  // quamor_import_start, whose gate and credential store may wait for an unlock prompt,
  // google_connect, which waits on the blocking pool, and google_disconnect, which opens the
  // credential store and may wait for Google's revocation.
  EXPECT_EQ(sync, 60u);
  EXPECT_EQ(find_command("listening_ports")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("quamor_import_start")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("google_connect")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("google_disconnect")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("google_status")->kind, CommandKind::Sync);
  // A cell may run for hours: it waits on the pool for blocking work, never on a worker.
  EXPECT_EQ(find_command("kernel_execute")->kind, CommandKind::Blocking);
  EXPECT_EQ(find_command("log_debug")->kind, CommandKind::Sync);
}

// The table dispatches each command a module gives to that module's handler, with its
// kind, and no command that no module gives has a handler.
TEST_F(DispatcherTest, TableDispatchesToTheHandlersTheModulesGive) {
  size_t given = 0;
  for (const auto& module : command_modules()) {
    for (const auto& e : module.commands) {
      SCOPED_TRACE(e.name);
      const CommandEntry* found = find_command(e.name);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->handler, e.handler);
      EXPECT_EQ(found->kind, e.kind);
      ++given;
    }
  }
  auto table = command_table();
  EXPECT_EQ(
      static_cast<size_t>(std::count_if(
          table.begin(), table.end(), [](const CommandEntry& e) { return e.handler != nullptr; })),
      given);
}

TEST_F(DispatcherTest, LookupIsExactAndCaseSensitive) {
  for (const char* name : {"LOG_DEBUG", "log_debug ", " log_debug", "log_debu", "log_debugx", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name).handled);
  }
  auto ok = call("log_debug", Json{{"message", "a\nb"}});
  ASSERT_TRUE(ok.handled && ok.answer);
  EXPECT_TRUE(ok.answer->ok);
  EXPECT_EQ(ok.answer->value, Json(nullptr));
  auto log = read_file(data_ / "debug.log");
  EXPECT_NE(log.find(" a\nb\n"), std::string::npos) << log;
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommandAndNothingRuns) {
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"log_debug", Json::object(),
       "invalid args `message` for command `log_debug`: command log_debug missing required key "
       "message"},
      {"log_debug", Json{{"message", true}},
       "invalid args `message` for command `log_debug`: expected a string, found a boolean"},
      {"test_async_args", Json{{"count", 1}},
       "invalid args `path` for command `test_async_args`: command test_async_args missing "
       "required key path"},
      {"test_async_args", Json{{"path", "x"}, {"count", "1"}},
       "invalid args `count` for command `test_async_args`: expected an integer, found a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r.handled && r.answer);
    EXPECT_FALSE(r.answer->ok);
    EXPECT_EQ(r.answer->value, Json(c.error));
  }
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_FALSE(fs::exists(data_ / "debug.log"));
  auto good = call("test_async_args", Json{{"path", "p"}, {"count", 3}});
  ASSERT_TRUE(good.answer);
  EXPECT_EQ(good.answer->value, Json({{"path", "p"}, {"count", 3}}));
  EXPECT_EQ(g_runs.load(), 1);
}

// Blocking calls hold no async worker: more of them than there are workers wait at once
// while an asynchronous call is still answered. Once the runtime has stopped, a blocking
// call it no longer takes is answered with a sentence instead of never.
TEST_F(DispatcherTest, BlockingCallsHoldNoWorkerAndAreAnsweredWhenRefused) {
  std::vector<std::future<InvokeAnswer>> waiting;
  for (int i = 0; i < 3; ++i) {
    bool handled = false;
    waiting.push_back(
        testing::dispatch(dispatcher_, "test_blocking_wait", Json::object(), handled));
    ASSERT_TRUE(handled);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_waiting.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(g_waiting.load(), 3);
  auto async = call("test_async_args", Json{{"path", "p"}, {"count", 1}});
  ASSERT_TRUE(async.answer) << "an asynchronous call waited for the blocking ones";
  EXPECT_TRUE(async.answer->ok);
  g_release.set_value();
  for (auto& answer : waiting) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get().value, Json(true));
  }

  runtime_.shutdown();
  auto refused = call("test_blocking_wait");
  ASSERT_TRUE(refused.handled && refused.answer);
  EXPECT_FALSE(refused.answer->ok);
  EXPECT_EQ(refused.answer->value,
            Json("The command test_blocking_wait was not run because Quamor is shutting down."));
  EXPECT_EQ(g_waiting.load(), 3);
}

TEST_F(DispatcherTest, CommandsOfSubsystemsNotBuiltAnswerWithASentence) {
  auto table = command_table();
  auto unbuilt = std::find_if(table.begin(), table.end(),
                              [](const CommandEntry& e) { return e.handler == nullptr; });
  if (unbuilt == table.end()) GTEST_SKIP() << "every command is built";
  const std::string name(unbuilt->name);
  auto r = call(name);
  ASSERT_TRUE(r.handled && r.answer);
  EXPECT_FALSE(r.answer->ok);
  EXPECT_EQ(r.answer->value,
            Json("The command " + name + " is not available in this build of Quamor yet."));
}

// Gated calls are refused while this process holds maintenance; the three exempt
// commands still reach their implementations.
TEST_F(DispatcherTest, MaintenanceInThisProcessRefusesEveryGatedCall) {
  auto coordinator = app::env_of(app_).library();
  ASSERT_TRUE(coordinator);
  {
    auto guard = (*coordinator)->try_maintenance();
    ASSERT_TRUE(guard) << guard.error().message();
    for (const char* cmd : {"log_debug", "background_get", "set_workspace", "no_such_command"}) {
      SCOPED_TRACE(cmd);
      auto r = call(cmd, Json{{"message", "x"}});
      ASSERT_TRUE(r.handled && r.answer);
      EXPECT_EQ(r.answer->value, Json("Library maintenance is in progress"));
    }
    for (const char* cmd : {"library_status", "export_library", "initialize_library"}) {
      SCOPED_TRACE(cmd);
      // initialize_library itself takes a write admission to remember the sync folder, so
      // an ill-typed argument shows that it ran instead of being turned away at the gate.
      auto r = call(cmd, Json{{"syncDirectory", 5}});
      ASSERT_TRUE(r.handled && r.answer);
      EXPECT_NE(r.answer->value, Json("Library maintenance is in progress"));
    }
  }
  EXPECT_TRUE(call("log_debug", Json{{"message", "after"}}).answer->ok);
}

TEST_F(DispatcherTest, MaintenanceInAnotherProcessRefusesUntilItEnds) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = tep_core::env::LibraryCoordinator::open(data_);
    if (!c) _exit(2);
    auto guard = (*c)->try_maintenance();
    if (!guard) _exit(3);
    char b = 'r';
    (void)!write(ready[1], &b, 1);
    (void)!read(release[0], &b, 1);
    _exit(0);
  }
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);

  auto refused = call("log_debug", Json{{"message", "x"}});
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(refused.answer->value, Json("Library maintenance is in progress"));
  auto exempt = call("library_status");
  ASSERT_TRUE(exempt.answer);
  EXPECT_NE(exempt.answer->value, Json("Library maintenance is in progress"));

  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failed open was not remembered: the next call opens the library.
  auto after = call("log_debug", Json{{"message", "after"}});
  ASSERT_TRUE(after.answer);
  EXPECT_TRUE(after.answer->ok) << after.answer->value.dump();
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
}  // namespace vexa_workbench::commands
