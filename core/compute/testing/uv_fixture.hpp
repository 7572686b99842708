#pragma once
// The tool-environment tests' shared setup: a sandboxed Env, the uv stand-in (placed
// beside the test executable by the build) with its call log, and a recorder of the
// "setup-progress" payloads.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/compute/testing/kernel_env.hpp"
#include "core/compute/uv.hpp"

namespace tep_core::compute::testing {

class UvTest : public ::testing::Test {
 protected:
  UvContext context(const std::string& task = "jupyter") {
    UvContext c{sandbox_.env, task, [this](const Json& payload) {
                  std::lock_guard lock(mutex_);
                  progress_.push_back(payload);
                }};
    c.silence_limit = std::chrono::seconds(20);
    return c;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& payload : progress_) texts.push_back(payload["line"].get<std::string>());
    return texts;
  }
  // One JSON value per uv call, in order.
  std::vector<Json> calls() {
    std::vector<Json> entries;
    if (!std::filesystem::exists(log_)) return entries;
    std::istringstream in(tep_core::testing::read_file(log_));
    for (std::string line; std::getline(in, line);) entries.push_back(Json::parse(line));
    return entries;
  }
  std::size_t count_calls(const std::string& first_arg) {
    std::size_t n = 0;
    for (const auto& call : calls()) n += call["argv"][0] == first_arg ? 1 : 0;
    return n;
  }
  void mode(const std::string& value) { mode_.emplace("FAKE_UV_MODE", value); }

  SandboxedEnv sandbox_;
  std::filesystem::path log_ = sandbox_.root.path() / "uv-log.jsonl";
  tep_core::testing::ScopedEnv log_var_{"FAKE_UV_LOG", log_.string()};
  tep_core::testing::ScopedEnv no_mode_{"FAKE_UV_MODE", std::nullopt};
  std::optional<tep_core::testing::ScopedEnv> mode_;
  std::mutex mutex_;
  std::vector<Json> progress_;
};

}  // namespace tep_core::compute::testing
