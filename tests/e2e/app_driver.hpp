#pragma once
// Starts the real vexa-workbench in a private home and talks to it through the test
// bridge.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Reads one line from a child's standard output, waiting at most `limit`.
std::optional<std::string> read_line(tep_core::process::Child& child,
                                     std::chrono::milliseconds limit);

// An X server of this test's own (Xvfb on a free display), which this process and every
// child it starts afterwards draw on. A test that needs to know which window lies where on
// the screen (a drag from another application) or that starts many windows uses one, so
// the windows of tests running beside it never cover its own. Ends with the object.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  // Empty when the server did not come up; the sentence says why.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<tep_core::process::Child> server_;
  std::string display_;
  std::string error_;
};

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
