#pragma once
// Starts the real vexa-workbench in a private home and talks to it through the test
// bridge.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace vexa_e2e {

using tep_core::Json;

// A private HOME with its XDG folders, removed at the end.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const;  // the application's data folder
  // HOME and the XDG variables pointing into this home (and DISPLAY kept or dropped).
  void apply(tep_core::process::Command& cmd, bool keep_display = true) const;

 private:
  tep_core::testing::TempDir temp_{"vexa-e2e"};
  std::filesystem::path root_ = temp_.path();
};

// Runs the executable to its end with the given arguments in `home`.
tep_core::process::Output run_binary(const TempHome& home, const std::vector<std::string>& args,
                                     bool keep_display, const std::string& stdin_text = "");

// One running application with its test bridge.
class RunningApp {
 public:
  explicit RunningApp(const TempHome& home, std::vector<std::string> extra_env = {});
  ~RunningApp();

  // Waits until the bridge answers and the setup hook has run.
  bool wait_ready(int timeout_ms = 30000);
  // Waits only until the bridge says it listens (and learns its port).
  bool wait_listening(int timeout_ms = 30000);
  // POST /eval: runs `script` as the body of an async function in the window's page;
  // the parsed answer ({"ok": …} or {"error": …}), or nothing when the bridge could not
  // be reached.
  std::optional<Json> eval(const std::string& script, const std::string& window = "main");
  // POST /invoke: the parsed answer ({"ok": …} or {"error": …}), or nothing when the
  // bridge could not be reached.
  std::optional<Json> invoke(const std::string& cmd, const Json& args = Json::object(),
                             const std::string& window = "main");
  // Raw request for status checks (401 etc.).
  long post_status(const std::string& path, const std::string& body, const std::string& token);
  int pid() const;
  // SIGTERM and wait; the exit status.
  tep_core::process::ExitStatus terminate();
  tep_core::process::Child& child() { return *child_; }
  std::string stderr_text();
  const std::string& token() const { return token_; }
  int port() const { return port_; }

 private:
  std::optional<tep_core::process::Child> child_;
  std::string token_;
  int port_ = 0;
  std::string stderr_buf_;
  std::unique_ptr<std::mutex> stderr_mutex_ = std::make_unique<std::mutex>();
  std::thread reader_;
};

}  // namespace vexa_e2e
