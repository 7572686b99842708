#pragma once
// Test support for everything that works on the agent engine's database: the real engine
// placed beside the built executable, started as a server on a data root's engine data
// folder with every other folder private, and a stand-in engine for the failures the real
// one does not produce on demand.
//
// Header-only, so any test of the library folder can include it. Nothing here asserts; the
// calls answer Result values for the test to check.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine/engine_start.hpp"
#include "core/env/which.hpp"
#include "core/library/migration_sources.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library::testing {

namespace fixture_detail {
namespace fs = std::filesystem;

inline std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}
}  // namespace fixture_detail

// The real engine the build links beside the executable: `<build>/bin/opencode`, where the
// test binaries sit one folder below `<build>`.
inline std::filesystem::path placed_engine() {
  namespace fs = std::filesystem;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "opencode";
}

// The engine database of a data root.
inline std::filesystem::path engine_database(const std::filesystem::path& data_root) {
  return data_root / "runtime" / "xdg-data" / "opencode" / "opencode.db";
}

// A running `opencode --pure serve` on a loopback port, its data folder the data root's
// `runtime/xdg-data` and its home, configuration, cache and state in a private temporary
// folder. Stopping kills its process group and reaps it; the destructor stops it too.
class EngineServer {
 public:
  // Starts the engine and waits (up to 60 s) until /global/health answers 2xx.
  [[nodiscard]] static Result<std::unique_ptr<EngineServer>> start(
      const std::filesystem::path& data_root,
      std::optional<std::filesystem::path> program = std::nullopt) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    std::unique_ptr<EngineServer> server(new EngineServer());
    server->private_dir_.emplace("engine-fixture");
    server->password_ = random_hex(16);
    const std::uint16_t port = env::free_port();
    server->base_url_ = fmt::format("http://127.0.0.1:{}", port);

    const fs::path home = server->private_dir_->path();
    std::error_code error;
    for (const char* folder : {"home", "config", "cache", "state"}) {
      fs::create_directories(home / folder, error);
      if (error) return fail(error.message());
    }
    fs::create_directories(data_root / "runtime" / "xdg-data", error);
    if (error) return fail(error.message());

    process::Command command(program.value_or(placed_engine()));
    command.add_args({"--pure", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
        .current_dir(home);
    private_engine_env(command, home / "home", home, data_root / "runtime" / "xdg-data")
        .set_env("OPENCODE_SERVER_PASSWORD", server->password_)
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null);
    server->child_.emplace(TRY(process::spawn(command)));

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // The engine accepts connections before it is ready and may never answer a request
      // that arrived too early, so each probe gets a short limit of its own.
      auto health = server->request("GET", "/global/health", {}, 2000);
      if (health && health->status >= 200 && health->status <= 299) break;
      auto ended = TRY(server->child_->try_wait());
      if (ended) return fail("The engine ended before it was ready: " + ended->describe());
      if (std::chrono::steady_clock::now() > deadline) {
        return fail("The engine did not become ready within 60 seconds");
      }
      std::this_thread::sleep_for(100ms);
    }
    return server;
  }

  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;
  ~EngineServer() { stop(); }

  const std::string& base_url() const { return base_url_; }
  const std::string& password() const { return password_; }

  // One authenticated call; any status counts as an answer.
  [[nodiscard]] Result<HttpResponse> request(const std::string& method, const std::string& path,
                                             const std::string& body = {},
                                             long timeout_ms = 15000) const {
    HttpRequest call;
    call.method = method;
    call.url = base_url_ + path;
    call.use_system_proxy = false;
    call.timeout_ms = timeout_ms;
    call.headers.emplace_back("Authorization", "Basic " + base64_encode("opencode:" + password_));
    if (!body.empty()) call.headers.emplace_back("Content-Type", "application/json");
    call.body = body;
    return http_send(call);
  }

  // Creates a conversation whose working folder is `directory`; answers its id.
  [[nodiscard]] Result<std::string> create_session(const std::filesystem::path& directory) const {
    auto answer = TRY(request(
        "POST", "/session?directory=" + fixture_detail::percent_encode(directory.string()), "{}"));
    if (answer.status != 200) {
      return fail(fmt::format("POST /session answered {}: {}", answer.status, answer.body));
    }
    auto session = TRY(json::parse(answer.body));
    if (!session.is_object() || !session.contains("id") || !session["id"].is_string()) {
      return fail("POST /session answered no id: " + answer.body);
    }
    return session["id"].get<std::string>();
  }

  // The conversations the engine lists, as (id, folder) ascending by id.
  [[nodiscard]] Result<Conversations> list_sessions() const {
    auto answer = TRY(request("GET", "/session"));
    if (answer.status != 200) {
      return fail(fmt::format("GET /session answered {}: {}", answer.status, answer.body));
    }
    auto list = TRY(json::parse(answer.body));
    if (!list.is_array()) return fail("GET /session answered no list: " + answer.body);
    Conversations found;
    for (const Json& session : list) {
      found.emplace_back(session.value("id", ""), session.value("directory", ""));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The folder the engine reports for one conversation.
  [[nodiscard]] Result<std::filesystem::path> session_directory(const std::string& id) const {
    auto answer = TRY(request("GET", "/session/" + fixture_detail::percent_encode(id)));
    if (answer.status != 200) {
      return fail(fmt::format("GET /session/{} answered {}: {}", id, answer.status, answer.body));
    }
    auto session = TRY(json::parse(answer.body));
    if (!session.is_object() || !session.contains("directory")) {
      return fail("GET /session/" + id + " answered no folder: " + answer.body);
    }
    return std::filesystem::path(session["directory"].get<std::string>());
  }

  // Kills the engine's process group and reaps it; removes the private folder.
  void stop() {
    if (child_) {
      (void)child_->kill_group(std::chrono::milliseconds(1000));
      child_.reset();
    }
    private_dir_.reset();
  }

 private:
  EngineServer() = default;

  std::optional<tep_core::testing::TempDir> private_dir_;
  std::string password_;
  std::string base_url_;
  std::optional<process::Child> child_;
};

// Installs the stand-in engine as the executable `opencode` in `resource_dir` (where the
// relocation looks first) with its behaviour in `fake-mode.json` beside it. Keys of
// `mode`, each optional:
//   "version"      text printed by --version (default "1.18.32")
//   "version_exit" exit status of --version (default 0)
//   "serve"        "ok" (default) or "exit": the server exits with status 3 at once
//   "move_status"  status answered by move-session without touching the database
//   "record_directory"  the folder a move records instead of the one asked for
//   "export"       "ok" (default), "fail" (exit 1) or "wrong-id"
// The stand-in records how its server was started (arguments, folder, environment) in
// `fake-serve.json` (with its "pid", so a test can end a server it orphaned) and every move it was
// asked for as a line of `fake-moves.jsonl`, both beside itself.
inline Status write_fake_engine(const std::filesystem::path& resource_dir,
                                const Json& mode = Json::object()) {
#ifdef FAKE_ENGINE_SCRIPT
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(resource_dir, error);
  if (error) return fail(error.message());
  const fs::path target = resource_dir / "opencode";
  fs::copy_file(FAKE_ENGINE_SCRIPT, target, fs::copy_options::overwrite_existing, error);
  if (error) return fail(error.message());
  if (::chmod(target.c_str(), 0755) != 0) return fail("chmod of the stand-in engine failed");
  std::ofstream out(resource_dir / "fake-mode.json", std::ios::binary | std::ios::trunc);
  out << json::dump(mode);
  out.close();
  if (!out) return fail("Could not write fake-mode.json");
  return {};
#else
  (void)resource_dir;
  (void)mode;
  return fail("This test binary was built without the stand-in engine (FAKE_ENGINE_SCRIPT)");
#endif
}

}  // namespace tep_core::library::testing
