#pragma once
// What the engine benchmarks share: the engine beside the benchmark's build, its health
// check with the runtime's password, and the bare `serve` command they measure against.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

inline bool healthy(const std::string& url, long timeout_ms = 2000) {
  tep_core::HttpRequest request;
  request.url = url + "/global/health";
  request.use_system_proxy = false;
  request.timeout_ms = timeout_ms;
  request.headers.emplace_back(
      "Authorization",
      "Basic " + tep_core::base64_encode("opencode:" + tep_core::env::runtime_password()));
  auto response = tep_core::http_send(request);
  return response && response->status == 200;
}

// Polls the health route for at most two minutes. The engine accepts connections a while
// before it serves and never answers a request that came in that while, so probes do not
// wait for each other: one is sent every 10 ms, each on its own thread with a limit of two
// seconds, and the first answer ends the wait. The figure is then the moment the engine
// serves, give or take 10 ms, rather than that plus whatever was left of a probe's limit.
inline bool wait_healthy(const std::string& url) {
  using Clock = std::chrono::steady_clock;
  struct Probe {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::vector<Probe> probes;
  while (!answered->load() && Clock::now() < deadline) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    probes.push_back({std::thread([url, answered, done] {
                        if (healthy(url)) answered->store(true);
                        done->store(true);
                      }),
                      done});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::erase_if(probes, [](Probe& probe) {
      if (!probe.done->load()) return false;
      probe.thread.join();
      return true;
    });
  }
  // Probes still waiting end with the engine or their limit; they hold only their own copies.
  for (Probe& probe : probes) probe.thread.detach();
  return answered->load();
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
