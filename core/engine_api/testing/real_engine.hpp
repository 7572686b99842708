#pragma once
// Test support for the engine client's contract: the real engine the build places beside
// the executable, serving on loopback with every folder private, its only model the
// scripted fake model server of tests/acp (its request log shows what reached the model).
//
// Header-only. Nothing here asserts; a failure to come up is a sentence for the test.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::engine_api::testing {

// The engine placed beside the built executable: `<build>/bin/opencode`, where the test
// binaries sit one folder below `<build>`.
inline std::filesystem::path placed_engine() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
         "opencode";
}

// Waits until `ready` holds, asking again every 50 ms, for at most `limit`.
inline bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class RealEngine {
 public:
  RealEngine() = default;
  RealEngine(const RealEngine&) = delete;
  RealEngine& operator=(const RealEngine&) = delete;
  ~RealEngine() { stop(); }

  // Starts the fake model and the engine (working in `workspace`, asking before any shell
  // command) and waits up to 90 s for the engine's health route. `extra` adds members to
  // the engine's configuration (its tool servers, say). The error is a sentence.
  Result<Endpoint> start(const std::filesystem::path& workspace,
                         const Json& extra = Json::object()) {
    namespace fs = std::filesystem;
    const fs::path root = dir_.path();
    for (const char* folder : {"home", "config/opencode", "data", "cache", "state"})
      fs::create_directories(root / folder);
    process::Command model("python3");
    model.search_path(process::PathSearch::Yes)
        .add_args({FAKE_MODEL_SERVER, "--log", log_path().string()})
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Pipe)
        .set_stderr(process::Stdio::Null);
    auto model_child = process::spawn(model);
    if (!model_child) return fail("the fake model did not start: " + model_child.error().message());
    model_.emplace(std::move(*model_child));
    std::string port;
    char c = 0;
    while (::read(model_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') port.push_back(c);
    if (port.empty()) return fail("the fake model did not say its port");
    const Json config = {
        {"provider",
         {{"fake",
           {{"npm", "@ai-sdk/openai-compatible"},
            {"name", "Fake"},
            {"options", {{"baseURL", "http://127.0.0.1:" + port + "/v1"}, {"apiKey", "loopback"}}},
            {"models", {{"fake-model", {{"name", "Fake model"}, {"tool_call", true}}}}}}}}},
        {"model", "fake/fake-model"},
        {"small_model", "fake/fake-model"},
        {"autoupdate", false},
        {"share", "disabled"},
        {"permission", {{"bash", "ask"}, {"edit", "allow"}}}};
    Json configured = config;
    for (const auto& [key, value] : extra.items()) configured[key] = value;
    std::ofstream(root / "config" / "opencode" / "opencode.json") << json::dump(configured);

    // The port is picked free but taken only when the engine binds it; under a full test
    // run another process can take it first, and the engine then exits at once. Such a
    // start is tried again on a new port (three tries) instead of waiting out the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string ended;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint16_t engine_port = env::free_port();
      process::Command engine(placed_engine());
      engine
          .add_args(
              {"--pure", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(engine_port)})
          .current_dir(workspace)
          .set_env("HOME", (root / "home").string())
          .set_env("XDG_CONFIG_HOME", (root / "config").string())
          .set_env("XDG_DATA_HOME", (root / "data").string())
          .set_env("XDG_CACHE_HOME", (root / "cache").string())
          .set_env("XDG_STATE_HOME", (root / "state").string())
          .set_env("OPENCODE_SERVER_PASSWORD", env::runtime_password())
          .set_stdin(process::Stdio::Null)
          .set_stdout(process::Stdio::Null)
          .set_stderr(process::Stdio::Null);
      auto engine_child = process::spawn(engine);
      if (!engine_child) return fail("the engine did not start: " + engine_child.error().message());
      engine_.emplace(std::move(*engine_child));
      endpoint_ =
          Endpoint{fmt::format("http://127.0.0.1:{}", engine_port), env::runtime_password()};
      for (;;) {
        auto answer = send(*endpoint_, {.target = "/global/health", .timeout_ms = 2000});
        if (answer && answer->status == 200) return *endpoint_;
        auto status = engine_->try_wait();
        if (status && *status) {
          ended = fmt::format("the engine ended before it answered (on port {})", engine_port);
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
          return fail("the engine did not become ready within 90 seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      engine_.reset();
    }
    return fail(ended + ", three times");
  }

  // Waits (up to 60 s) until the engine lists the fake model for `folder`: the engine
  // loads a folder's models on first use, and a prompt before that runs without them.
  bool models_ready(const std::filesystem::path& folder) {
    return eventually(
        [&] {
          auto models =
              call(*endpoint_, Op::ListModels,
                   {.query = {{"location%5Bdirectory%5D", folder.string()}}, .timeout_ms = 10000});
          return models && json::dump(*models).find("\"fake-model\"") != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  void stop() {
    if (engine_) (void)engine_->kill_group(std::chrono::milliseconds(1000));
    if (model_) (void)model_->kill_group(std::chrono::milliseconds(0));
    engine_.reset();
    model_.reset();
  }

  // The engine's own database (its data folder is private to this engine).
  std::filesystem::path database() const {
    return dir_.path() / "data" / "opencode" / "opencode.db";
  }

  std::filesystem::path log_path() const { return dir_.path() / "model-requests.jsonl"; }

  // Every request body the fake model received, in order.
  std::vector<Json> model_requests() const {
    std::vector<Json> out;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line))
      if (auto value = json::parse(line)) out.push_back(std::move(*value));
    return out;
  }

  // The model requests whose text holds `needle` anywhere.
  std::size_t model_requests_with(std::string_view needle) const {
    std::size_t count = 0;
    for (const auto& request : model_requests())
      if (json::dump(request).find(needle) != std::string::npos) ++count;
    return count;
  }

 private:
  tep_core::testing::TempDir dir_{"engine-contract"};
  std::optional<process::Child> model_;
  std::optional<process::Child> engine_;
  std::optional<Endpoint> endpoint_;
};

}  // namespace tep_core::engine_api::testing
