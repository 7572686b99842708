#pragma once
// A fixture for tests of the command layer: a private temporary folder, the async runtime,
// the application handle and a dispatcher over the real command table, and three ways to
// send a command as the main window would, one for each way the tests look at answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/invoke.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace vexa_workbench::commands::testing {

class CommandTest : public ::testing::Test {
 protected:
  // `shell` may be a member of the derived fixture: it is only stored here, not used,
  // before the derived fixture is complete.
  explicit CommandTest(shell::Shell* shell = nullptr, CommandLookup lookup = &find_command)
      : app_(shell, &runtime_), dispatcher_(app_, lookup) {}

  // Ends the async workers before the derived fixture's members (a shell, states the
  // commands use) go. A derived TearDown that overrides this one must call it.
  void TearDown() override { runtime_.shutdown(); }

  // Registers the Env the commands use.
  void manage_env(const std::filesystem::path& data, const std::filesystem::path& resources,
                  std::optional<std::filesystem::path> documents, const std::string& version) {
    app_.states().manage(std::make_shared<app::EnvState>(
        app::EnvState{tep_core::env::Env::create(data, resources, std::move(documents), version)}));
  }

  // The answer; a command the dispatcher did not take or that did not answer in time is a
  // test failure (and an empty answer).
  shell::InvokeAnswer answer(const std::string& command, Json args = Json::object(),
                             std::chrono::seconds wait = std::chrono::seconds(20)) {
    auto sent = send(dispatcher_, command, std::move(args), wait);
    EXPECT_TRUE(sent.handled) << command;
    EXPECT_TRUE(sent.answer.has_value())
        << command << " did not answer within " << wait.count() << " seconds";
    return sent.answer.value_or(shell::InvokeAnswer{});
  }

  // The answer as the page receives it, {"ok": value} or {"error": value}; "unhandled" when
  // the dispatcher did not take the command and "no answer" when none came in time.
  Json page(const std::string& command, Json args = Json::object(),
            std::chrono::seconds wait = std::chrono::seconds(10)) {
    auto sent = send(dispatcher_, command, std::move(args), wait);
    if (!sent.handled) return Json("unhandled");
    if (!sent.answer) return Json("no answer");
    return Json{{sent.answer->ok ? "ok" : "error", *tep_core::json::unwritten(sent.answer->value)}};
  }

  // The answer's value, or its error sentence prefixed by "!"; "!timeout" when no answer
  // came in time. A command the dispatcher did not take is a test failure.
  Json value_or_error(const std::string& command, Json args = Json::object(),
                      std::chrono::seconds wait = std::chrono::seconds(20)) {
    auto sent = send(dispatcher_, command, std::move(args), wait);
    EXPECT_TRUE(sent.handled) << command;
    if (!sent.answer) return "!timeout";
    if (sent.answer->ok) return *tep_core::json::unwritten(sent.answer->value);
    return "!" + sent.answer->value.get<std::string>();
  }

  tep_core::testing::TempDir root_{"cmd"};
  app::AsyncRuntime runtime_{2};
  app::AppHandle app_;
  Dispatcher dispatcher_;
};

}  // namespace vexa_workbench::commands::testing
