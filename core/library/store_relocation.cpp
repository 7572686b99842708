#include "core/library/store_relocation.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/runtime_state.hpp"
#include "core/env/which.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/path_rules.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Computed from a database the engine 1.18.32 created; the schema test recomputes it from
// a fresh one.
const char* const kSchemaFingerprint =
    "e99ef97e29fbaa9d84ebe971d54d4d2f16b001310185d6ad49921e27458687c9";

namespace {

constexpr const char* kIncompatibleSchema =
    "This conversation database needs a compatible Quamor migration; no data was moved";
constexpr const char* kLinkedWorkspace =
    "A conversation uses a linked runtime workspace. Its original library was retained; finish "
    "that workspace before migration.";
constexpr const char* kNoEngine = "Bundled runtime unavailable; original library retained";
constexpr const char* kWrongVersion =
    "The bundled runtime version does not match the verified migration";
constexpr const char* kDidNotStart =
    "Private migration runtime did not start; previous state will be restored";
constexpr const char* kConflictingDirectory = "Conflicting project directory metadata";
constexpr const char* kIntegrityFailed = "Conversation integrity check failed";
constexpr const char* kLinksFailed = "Conversation links failed validation";
constexpr const char* kPortFile = "library-migration-port.json";

constexpr auto kRequestTimeout = 15s;
// The private engine needs a few seconds of processor time to come up, many more on a machine
// that is busy with other work; the window is generous for that, and still ends.
constexpr auto kReadinessLimit = 60s;
constexpr auto kReadinessPoll = 100ms;
constexpr auto kVersionLimit = 60s;
// The engine accepts connections before it is ready and may leave a request that arrived
// too early unanswered, so a readiness probe gives up sooner than other requests.
constexpr auto kProbeTimeout = 3s;
constexpr int kStartAttempts = 3;

fs::path engine_database(const fs::path& data_root) {
  return data_root / "runtime" / "xdg-data" / "opencode" / "opencode.db";
}

// The standard reason phrase of an HTTP status, for messages that name a refused call.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string describe_status(long status) {
  const std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, phrase);
}

// Paths go into the database and into JSON as text; bytes that are not UTF-8 are replaced.
// The private engine server of one relocation. Released on every path once started: the
// group is killed and reaped, and only then is the port file removed, so a port file that
// stays behind always means a server that may still run.
class PrivateRuntime {
 public:
  PrivateRuntime(fs::path port_file, process::Child child)
      : port_file_(std::move(port_file)), child_(std::move(child)) {}
  PrivateRuntime(const PrivateRuntime&) = delete;
  PrivateRuntime& operator=(const PrivateRuntime&) = delete;
  ~PrivateRuntime() { release(); }

  process::Child& child() { return *child_; }

  void release() {
    if (!child_) return;
    // The engine does not always end on SIGTERM quickly; the short grace keeps the
    // relocation from waiting on it, SIGKILL follows.
    auto ended = child_->kill_group(500ms);
    child_.reset();
    if (ended) {
      std::error_code ignored;
      fs::remove(port_file_, ignored);
    }
  }

 private:
  fs::path port_file_;
  std::optional<process::Child> child_;
};

// The longest mapping from a stored text, or nothing when the value stays as it is.
std::optional<std::string> mapped_text(const std::string& value,
                                       const std::vector<PathMapping>& mappings) {
  auto mapped = map_path(fs::path(value), mappings);
  if (!mapped) return std::nullopt;
  return path_text(*mapped);
}

std::string missing_conversation(const std::string& id) {
  return fmt::format("Conversation {} is missing from the conversation database", id);
}

std::optional<std::string> optional_text(sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_text(column);
}

// Text columns read strictly: a NULL where text is required is an error, as SQLite's own
// typed read would report it.
Result<std::string> required_text(sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) {
    return fail(fmt::format("The conversation database holds no value in column {}",
                            row.column_name(column)));
  }
  return row.column_text(column);
}

// Rewrites one path column of one table inside the open transaction.
Status rewrite_column(sqlite::Database& db, std::string_view table, std::string_view column,
                      const std::vector<PathMapping>& mappings) {
  std::vector<std::pair<std::int64_t, std::string>> changes;
  {
    auto rows = TRY(db.prepare(fmt::format("SELECT rowid,{} FROM {}", column, table)));
    while (TRY(rows.step())) {
      auto value = optional_text(rows, 1);
      if (!value) continue;
      if (auto mapped = mapped_text(*value, mappings)) {
        changes.emplace_back(rows.column_int64(0), std::move(*mapped));
      }
    }
  }
  const bool directories = table == "project_directory";
  for (const auto& [rowid, target] : changes) {
    if (directories) {
      auto old_row =
          TRY(db.prepare("SELECT project_id,type,strategy FROM project_directory WHERE rowid=?1"));
      TRY_STATUS(old_row.bind_int64(1, rowid));
      if (!TRY(old_row.step())) return fail("A project directory row vanished during the move");
      const std::string project = TRY(required_text(old_row, 0));
      const auto type = optional_text(old_row, 1);
      const auto strategy = optional_text(old_row, 2);

      auto existing = TRY(db.prepare(
          "SELECT type,strategy FROM project_directory WHERE project_id=?1 AND directory=?2"));
      TRY_STATUS(existing.bind_text(1, project));
      TRY_STATUS(existing.bind_text(2, target));
      if (TRY(existing.step())) {
        if (optional_text(existing, 0) != type || optional_text(existing, 1) != strategy) {
          return fail(kConflictingDirectory);
        }
        auto remove = TRY(db.prepare("DELETE FROM project_directory WHERE rowid=?1"));
        TRY_STATUS(remove.bind_int64(1, rowid));
        TRY(remove.step());
        continue;
      }
    }
    auto update = TRY(db.prepare(fmt::format("UPDATE {} SET {}=?1 WHERE rowid=?2", table, column)));
    TRY_STATUS(update.bind_text(1, target));
    TRY_STATUS(update.bind_int64(2, rowid));
    TRY(update.step());
  }
  return {};
}

// Every project's sandbox list mapped, sorted by path and without duplicates.
Status rewrite_sandboxes(sqlite::Database& db, const std::vector<PathMapping>& mappings) {
  std::vector<std::pair<std::string, std::string>> projects;
  {
    auto rows = TRY(db.prepare("SELECT id,sandboxes FROM project"));
    while (TRY(rows.step())) {
      projects.emplace_back(TRY(required_text(rows, 0)), TRY(required_text(rows, 1)));
    }
  }
  for (const auto& [id, text] : projects) {
    const Json list = TRY(json::parse(text));
    if (!list.is_array()) {
      return fail(fmt::format("The sandbox list of project {} is not a JSON array.", id));
    }
    std::vector<fs::path> paths;
    for (const Json& entry : list) {
      if (!entry.is_string()) {
        return fail(
            fmt::format("The sandbox list of project {} holds a value that is not a path.", id));
      }
      fs::path path(entry.get<std::string>());
      if (auto mapped = map_path(path, mappings)) path = std::move(*mapped);
      paths.push_back(std::move(path));
    }
    // std::filesystem::path compares component by component.
    std::stable_sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    Json rewritten = Json::array();
    for (const fs::path& path : paths) rewritten.push_back(path_text(path));
    auto update = TRY(db.prepare("UPDATE project SET sandboxes=?1 WHERE id=?2"));
    TRY_STATUS(update.bind_text(1, json::dump(rewritten)));
    TRY_STATUS(update.bind_text(2, id));
    TRY(update.step());
  }
  return {};
}

// Both resolve to the same canonical folder, or neither resolves.
bool same_canonical(const fs::path& recorded, const fs::path& expected) {
  std::error_code first_error;
  std::error_code second_error;
  const fs::path first = fs::canonical(recorded, first_error);
  const fs::path second = fs::canonical(expected, second_error);
  if (first_error || second_error) return first_error && second_error;
  return first == second;
}

// The rewrite of the remaining path columns, its verification and the commit, in one
// transaction that rolls back on every failure.
Status rewrite_database(const env::Env& env, const fs::path& database, const Conversations& moving,
                        const std::vector<PathMapping>& mappings) {
  auto db = TRY(sqlite::Database::open(database, sqlite::OpenMode::Create));
  TRY_STATUS(check_schema(db));
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));

  TRY_STATUS(rewrite_column(db, "project", "worktree", mappings));
  TRY_STATUS(rewrite_column(db, "project_directory", "directory", mappings));
  TRY_STATUS(rewrite_column(db, "workspace", "directory", mappings));
  TRY_STATUS(rewrite_sandboxes(db, mappings));

  for (const auto& [id, target] : moving) {
    auto row = TRY(db.prepare("SELECT directory FROM session WHERE id=?1"));
    TRY_STATUS(row.bind_text(1, id));
    if (!TRY(row.step())) return fail(missing_conversation(id));
    const std::string recorded = TRY(required_text(row, 0));
    if (!same_canonical(fs::path(recorded), target)) {
      return fail(fmt::format("Conversation {} did not relocate", id));
    }
  }

  {
    auto integrity = TRY(db.prepare("PRAGMA integrity_check"));
    if (!TRY(integrity.step()) || integrity.column_text(0) != "ok") return fail(kIntegrityFailed);
  }
  {
    auto links = TRY(db.prepare("SELECT count(*) FROM pragma_foreign_key_check"));
    if (!TRY(links.step()) || links.column_int64(0) != 0) return fail(kLinksFailed);
  }

  TRY_STATUS(transaction.commit());
  crash_point(env, "relocate.committed");
  return {};
}

}  // namespace

Result<std::string> schema_fingerprint(sqlite::Database& db) {
  auto rows =
      TRY(db.prepare("SELECT name,sql FROM sqlite_master WHERE type='table' ORDER BY name"));
  Sha256 digest;
  while (TRY(rows.step())) {
    digest.update(rows.column_text(0));
    digest.update(std::string_view("\0", 1));
    if (!rows.column_is_null(1)) digest.update(rows.column_text(1));
    digest.update("\n");
  }
  return digest.finish_hex();
}

Status check_schema(sqlite::Database& db) {
  const std::string fingerprint = TRY(schema_fingerprint(db));
  if (fingerprint != kSchemaFingerprint) return fail(kIncompatibleSchema);
  return {};
}

Result<Conversations> sessions(const fs::path& data_root) {
  const fs::path database = engine_database(data_root);
  std::error_code error;
  const bool present = fs::exists(database, error);
  if (error) return fail(os_error_text(error));
  if (!present) return Conversations{};

  auto db = TRY(sqlite::Database::open(database, sqlite::OpenMode::ReadOnly));
  TRY_STATUS(check_schema(db));
  auto rows = TRY(db.prepare("SELECT id,directory FROM session ORDER BY id"));
  Conversations found;
  while (TRY(rows.step())) {
    std::string id = TRY(required_text(rows, 0));
    std::string directory = TRY(required_text(rows, 1));
    found.emplace_back(std::move(id), fs::path(std::move(directory)));
  }
  return found;
}

std::optional<fs::path> engine_program(const env::Env& env) {
  if (auto bundled = env.resource("opencode")) return bundled;
  return env::sidecar_bin("opencode");
}

process::Command& private_engine_env(process::Command& command, const fs::path& home,
                                     const fs::path& xdg_base, const fs::path& data_home) {
  // The library the engine unpacks on a file search stays inside `xdg_base`, which goes
  // with the run, rather than in the system's temporary folder for ever.
  std::error_code ignored;
  fs::create_directories(xdg_base / "tmp", ignored);
  return command.clear_env()
      .set_env("PATH", env::enriched_path())
      .set_env("HOME", home.string())
      .set_env("USERPROFILE", home.string())
      .set_env("XDG_CONFIG_HOME", (xdg_base / "config").string())
      .set_env("XDG_DATA_HOME", data_home.string())
      .set_env("XDG_CACHE_HOME", (xdg_base / "cache").string())
      .set_env("XDG_STATE_HOME", (xdg_base / "state").string())
      .set_env("BUN_TMPDIR", (xdg_base / "tmp").string())
      .set_env("OPENCODE_DISABLE_CLAUDE_CODE", "1")
      .set_env("OPENCODE_DISABLE_EXTERNAL_SKILLS", "1")
      .set_env("OPENCODE_DISABLE_DEFAULT_PLUGINS", "1")
      .set_env("OPENCODE_DISABLE_MODELS_FETCH", "1");
}

Status relocate_store(const env::Env& env, const std::vector<PathMapping>& mappings) {
  const fs::path& data_root = env.data_dir();
  const Conversations all = TRY(sessions(data_root));

  Conversations moving;
  for (const auto& [id, folder] : all) {
    if (auto target = map_path(folder, mappings)) moving.emplace_back(id, std::move(*target));
  }
  if (moving.empty()) return {};

  // The move request carries the folder as JSON text, which cannot hold arbitrary bytes;
  // replacing them would move the conversation somewhere else than the library's copy.
  for (const auto& [id, target] : moving) {
    if (!is_valid_utf8(target.native())) {
      return fail(fmt::format(
          "The new folder of conversation {} is not a valid UTF-8 path, so the runtime cannot "
          "move it. The original library was retained; rename that folder and try again.",
          id));
    }
  }

  const fs::path database = engine_database(data_root);
  {
    auto db = TRY(sqlite::Database::open(database, sqlite::OpenMode::ReadOnly));
    for (const auto& [id, target] : moving) {
      auto row = TRY(db.prepare("SELECT workspace_id FROM session WHERE id=?"));
      TRY_STATUS(row.bind_text(1, id));
      if (!TRY(row.step())) return fail(missing_conversation(id));
      if (!row.column_is_null(0)) return fail(kLinkedWorkspace);
    }
  }

  for (const auto& [id, target] : moving) {
    std::error_code error;
    fs::create_directories(target, error);
    if (error) return fail(os_error_text(error));
  }

  const auto program = engine_program(env);
  if (!program) return fail(kNoEngine);

  {
    auto version_command = tep_core::quiet_command(*program);
    version_command.arg("--version")
        .set_env("OPENCODE_DISABLE_MODELS_FETCH", "1")
        .set_stdin(process::Stdio::Null);
    // A program that never answers must not hold the library's maintenance for good.
    auto version = TRY(process::run_capture(std::move(version_command), kVersionLimit));
    if (version.timed_out || !version.status.success() ||
        trim(to_valid_utf8(version.stdout_text)) != kVerifiedEngineVersion) {
      return fail(kWrongVersion);
    }
  }

  const fs::path home = data_root / "library-runtime";
  {
    std::error_code error;
    fs::create_directories(home, error);
    if (error) return fail(os_error_text(error));
  }

  const std::string password = random_hex(32);
  const fs::path port_file = pointer(data_root, kPortFile);
  std::optional<PrivateRuntime> runtime;
  engine_api::Endpoint engine;
  // An engine that ends before it answers has most often lost its port: another program
  // took the free port between our choice and the engine's bind (outgoing connections draw
  // from the same range). It is started again on a new port, a few times.
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t port = env::free_port();
    auto command = tep_core::quiet_command(*program);
    command.add_args({"--pure", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
        .current_dir(moving.front().second);
    private_engine_env(command, home, home, data_root / "runtime" / "xdg-data")
        .set_env("OPENCODE_SERVER_PASSWORD", password)
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null);

    TRY_STATUS(write_atomic(port_file, std::to_string(port)));
    runtime.emplace(port_file, TRY(process::spawn(command)));
    engine = engine_api::Endpoint{fmt::format("http://127.0.0.1:{}", port), password};
    const auto started = std::chrono::steady_clock::now();
    bool ready = false;
    for (;;) {
      auto answer =
          engine_api::call(engine, engine_api::Op::Health,
                           {.timeout_ms = std::chrono::milliseconds(kProbeTimeout).count()});
      if (answer) {
        ready = true;
        break;
      }
      if (TRY(runtime->child().try_wait())) break;
      if (std::chrono::steady_clock::now() - started > kReadinessLimit) return fail(kDidNotStart);
      std::this_thread::sleep_for(kReadinessPoll);
    }
    if (ready) break;
    runtime.reset();
    if (attempt == kStartAttempts) return fail(kDidNotStart);
  }
  {
    int moved = 0;
    for (const auto& [id, target] : moving) {
      auto answer =
          engine_api::call(engine, engine_api::Op::MoveSession,
                           {.input = {{"sessionID", id}, {"directory", target.string()}},
                            .timeout_ms = std::chrono::milliseconds(kRequestTimeout).count()});
      if (!answer) {
        const engine_api::Failure& failure = answer.error();
        // No answer at all is the transport's own sentence; a web page in place of the
        // route is a success status the engine gave for a path it does not serve.
        if (failure.status == 0 && !failure.page) return fail(failure.message);
        return fail(fmt::format("Could not move conversation {}: {}", id,
                                failure.page ? "the runtime does not move conversations"
                                             : describe_status(failure.status)));
      }
      crash_point(env, fmt::format("relocate.moved-{}", ++moved));
    }
    runtime->release();
  }

  return rewrite_database(env, database, moving, mappings);
}

}  // namespace tep_core::library
