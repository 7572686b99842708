#pragma once
// One computer for the real-engine tests of the mirror and the cloud history: its own data
// folder and its own real engine with its own data folder, started with the scripted fake
// model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/engine_api/testing/real_engine.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"

namespace tep_core::history::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_api::Op;
using engine_api::testing::eventually;
using engine_api::testing::RealEngine;

// One computer: its own data folder, its own engine with its own data folder.
struct Computer {
  explicit Computer(const std::string& name)
      : top(name),
        env(env::Env::create(top / "data", top / "res", std::nullopt, "test")),
        workspace(fs::canonical(env::base_workspace_dir(env).value())) {}

  // Starts the engine and publishes it; the first conversation of a fresh engine
  // configuration waits while the engine installs its plugin package (a minute or more on
  // a busy machine), so it is made here with a long wait and deleted again.
  ::testing::AssertionResult start() {
    auto started = engine.start(workspace);
    if (!started) return ::testing::AssertionFailure() << started.error().message();
    at = *started;
    {
      std::lock_guard lock(env.runtime().lifecycle_mutex);
      env.runtime().lifecycle.url = at.base;
    }
    auto warm =
        engine_api::call(at, Op::CreateSession,
                         {.input = {{"directory", workspace.string()}}, .timeout_ms = 240000});
    if (!warm) return ::testing::AssertionFailure() << warm.error().message;
    (void)engine_api::call(at, Op::DeleteSession, {.path = {warm->value("id", "")}});
    if (!engine.models_ready(workspace))
      return ::testing::AssertionFailure() << "the fake model never appeared for " << workspace;
    return ::testing::AssertionSuccess();
  }
  bool idle() {
    auto active = engine_api::call(at, Op::ActiveSessions, {.timeout_ms = 5000});
    return active && active->empty();
  }
  // Sends a prompt and waits until the model saw it and the turn ended.
  ::testing::AssertionResult turn(const std::string& id, const std::string& words) {
    auto sent =
        engine_api::call(at, Op::Prompt, {.path = {id}, .input = {{"text", "SAY:" + words}}});
    if (!sent) return ::testing::AssertionFailure() << sent.error().message;
    if (!eventually([&] { return engine.model_requests_with(words) > 0; }, 60s))
      return ::testing::AssertionFailure() << "the model never saw " << words;
    if (!eventually([&] { return idle(); }, 60s))
      return ::testing::AssertionFailure() << "the turn with " << words << " did not end";
    return ::testing::AssertionSuccess();
  }
  std::optional<Json> listed(const std::string& id) {
    auto sessions = engine_api::all_sessions(at);
    if (!sessions) return std::nullopt;
    for (const auto& session : *sessions)
      if (session.value("id", "") == id) return session;
    return std::nullopt;
  }
  std::size_t events(const std::string& id) {
    auto sessions = engine_api::all_sessions(at);
    if (!sessions) return 0;
    auto log = engine_api::session_events(at, id, *sessions);
    return log ? log->size() : 0;
  }

  tep_core::testing::TempDir top;
  env::Env env;
  fs::path workspace;
  RealEngine engine;
  engine_api::Endpoint at;
};

}  // namespace tep_core::history::testing
