#pragma once
// What the engine benchmarks share: the engine beside the benchmark's build, its health
// check with the runtime's password, and the bare `serve` command they measure against.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/process.hpp"
#include "core/env/runtime_state.hpp"

namespace engine_bench {

// bin/opencode of the build folder the benchmark runs from.
inline std::filesystem::path engine_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
         "opencode";
}

inline bool healthy(const std::string& url) {
  tep_core::HttpRequest request;
  request.url = url + "/global/health";
  request.use_system_proxy = false;
  request.timeout_ms = 2000;
  request.headers.emplace_back(
      "Authorization",
      "Basic " + tep_core::base64_encode("opencode:" + tep_core::env::runtime_password()));
  auto response = tep_core::http_send(request);
  return response && response->status == 200;
}

// Polls the health route for at most two minutes.
inline bool wait_healthy(const std::string& url) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (healthy(url)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// `opencode serve` on a loopback port with the runtime's password and nothing else
// prepared; output discarded.
inline tep_core::process::Command bare_serve(std::uint16_t port) {
  tep_core::process::Command command(engine_binary());
  command.add_args({"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)});
  command.set_env("OPENCODE_SERVER_PASSWORD", tep_core::env::runtime_password());
  command.set_stdout(tep_core::process::Stdio::Null).set_stderr(tep_core::process::Stdio::Null);
  return command;
}

}  // namespace engine_bench
