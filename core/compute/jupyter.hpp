#pragma once
// The application's own JupyterLab: the environment built with uv, the server's fixed port
// and token ("server.json", private from the moment it exists), one `jupyter-lab` process
// on the loopback interface working on the active workspace, its status, and its restart
// on a new root after a workspace change.
//
// The token reaches the server through the variable JUPYTER_TOKEN, never on its command
// line, where every local user could read it in the process list.
//
// A start reports the server running only once it answers GET /api/status with its token;
// a server that exits first, or does not answer in time, is reported with the last lines
// it printed (the token blanked out). The server's output is read by one detached thread
// per start, which keeps those last lines and ends with the output.
//
// Stopping asks the server to shut its kernels down through its REST API, then ends the
// server's process group, then whatever of the server's descendants is still there: the
// kernels run in sessions of their own, which ending the group does not reach.
//
// Lock order: the library admission (start only), then the start lock, then the child and
// the running flag one at a time, never both. status and kill take no start lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/compute/jupyter_env.hpp"
#include "core/compute/uv.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

struct ServerMeta {
  std::uint16_t port = 0;
  std::string token;
};

// The packages of the environment, installed (and brought up to date) at every setup.
const std::vector<std::string>& jupyter_packages();

// "server.json" read strictly: a missing key, a repeated key, a wrong type, trailing
// text, a missing or unreadable file all give nothing.
std::optional<ServerMeta> load_meta(const env::Env& env);

// Builds or refreshes the environment: the folder, the virtual environment when its
// `python` is missing, the packages, and a port and token the first time.
[[nodiscard]] Status setup_jupyter(const UvContext& context);

// Processes of this user whose program, or whose script argument, is exactly `program`
// (read from /proc/PID/cmdline); never this process.
std::vector<int> processes_running(const std::filesystem::path& program);

// The last lines a server printed, shared with the thread that reads its output.
struct ServerOutput;

class JupyterServer {
 public:
  // How long spawn_lab pauses after clearing leftovers (400 ms in the product), and how
  // long a start waits for the server to answer.
  explicit JupyterServer(std::chrono::milliseconds pause = std::chrono::milliseconds(400),
                         std::chrono::milliseconds answer_limit = std::chrono::seconds(90))
      : pause_(pause), answer_limit_(answer_limit) {}
  ~JupyterServer();
  JupyterServer(const JupyterServer&) = delete;
  JupyterServer& operator=(const JupyterServer&) = delete;

  // {"installed", "running", "url", "token", "mcp_command"}.
  Json status_of(const env::Env& env);

  // The start: under the start lock, the status when already running, else spawn_lab.
  [[nodiscard]] Result<Json> start(const env::Env& env);

  // Clears leftovers of this environment, starts `jupyter-lab` on the active workspace
  // and waits until it answers.
  [[nodiscard]] Result<Json> spawn_lab(const env::Env& env);

  // Shuts the server's kernels down, ends the server and every descendant it left, and
  // clears the running flag.
  void kill();

  // Under the start lock: when running, kill and start again on the active workspace. A
  // failed start is written to standard error.
  void reroot(const env::Env& env);

  // True from an answered start until kill, while the server process lives.
  bool running();
  // The process id of the server last started, while it is held.
  std::optional<int> pid();

 private:
  std::chrono::milliseconds pause_;
  std::chrono::milliseconds answer_limit_;
  std::mutex child_mutex_;
  std::optional<process::Child> child_;
  // The running server's address and token, for its shutdown requests (under child_mutex_).
  std::optional<ServerMeta> child_meta_;
  std::mutex running_mutex_;
  bool running_ = false;
  std::mutex start_lock_;
};

}  // namespace tep_core::compute
