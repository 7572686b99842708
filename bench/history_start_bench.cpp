// An engine start on a large conversation history that changed since the last start, which
// makes the start copy the history first (the backup of the older database format), against
// the same engine binary started bare on the same history: from the start to the engine's
// first authenticated 200 on /global/health, in alternating rounds on one data folder.
//
// The history is the engine's own database, made by the engine and then filled with
// conversations (one session, many messages with large parts) to the chosen size. Before
// every start through start_runtime the database is marked changed, as a conversation
// would leave it, so that every one of those starts copies it.
//
// Settings (environment):
//   HISTORY_START_BENCH_DIR     folder to work in (default: the temp folder; use a disk)
//   HISTORY_START_BENCH_BYTES   size of the history (default 1073741824)
//   HISTORY_START_BENCH_ROUNDS  alternating rounds (default 3)
//
// Needs the engine placed beside the build's executables (build/<dir>/bin/opencode).
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_bench_support.hpp"
#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/process.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/env/env.hpp"

namespace {

namespace fs = std::filesystem;
using engine_bench::engine_binary;
using engine_bench::wait_healthy;
using Clock = std::chrono::steady_clock;
using tep_core::env::runtime_password;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The engine as start_runtime runs it, minus everything start_runtime prepares: the same
// private folders of the data folder's runtime, so it opens the same database.
struct Bare {
  std::optional<tep_core::process::Child> child;
  std::string url;
};

Bare start_bare(const fs::path& runtime_root) {
  const std::uint16_t port = tep_core::env::free_port();
  Bare bare;
  bare.url = "http://127.0.0.1:" + std::to_string(port);
  tep_core::process::Command command = engine_bench::bare_serve(port);
  command.set_env("XDG_CONFIG_HOME", (runtime_root / "xdg-config").string())
      .set_env("XDG_DATA_HOME", (runtime_root / "xdg-data").string())
      .set_env("XDG_CACHE_HOME", (runtime_root / "xdg-cache").string())
      .set_env("XDG_STATE_HOME", (runtime_root / "xdg-state").string());
  auto child = tep_core::process::spawn(command);
  if (child) bare.child.emplace(std::move(*child));
  return bare;
}

bool exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), error ? error : "?");
  sqlite3_free(error);
  return false;
}

// Grows the engine's database to `bytes` with one conversation of many messages whose
// parts carry large texts, written the way the engine stores them (JSON in `data`).
bool fill_history(const fs::path& database, std::uint64_t bytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  bool ok = exec(db, "PRAGMA busy_timeout = 10000");
  const std::string session = "ses_bench" + tep_core::random_hex(8);
  const std::string text(64 * 1024 - 512, 'x');
  const std::uint64_t rows = bytes / (64 * 1024);
  ok = ok && exec(db,
                  "INSERT INTO session (id, project_id, slug, directory, title, version, "
                  "time_created, time_updated) SELECT '" +
                      session +
                      "', id, 'bench', worktree, 'Bench history', '1', 0, 0 "
                      "FROM project LIMIT 1");
  ok = ok && exec(db, "BEGIN");
  sqlite3_stmt* message = nullptr;
  sqlite3_stmt* part = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO message (id, session_id, time_created, time_updated, data) "
                          "VALUES (?1, ?2, ?3, ?3, ?4)",
                          -1, &message, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO part (id, message_id, session_id, time_created, "
                          "time_updated, data) VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                          -1, &part, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  for (std::uint64_t i = 0; ok && i < rows; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "%012llu", static_cast<unsigned long long>(i));
    const std::string message_id = std::string("msg_bench") + id;
    const std::string part_id = std::string("prt_bench") + id;
    const std::string message_data =
        "{\"role\":\"user\",\"time\":{\"created\":" + std::to_string(i) + "}}";
    const std::string part_data = "{\"type\":\"text\",\"text\":\"" + text + "\"}";
    sqlite3_bind_text(message, 1, message_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 2, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(message, 3, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(message, 4, message_data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(part, 1, part_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(part, 2, message_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(part, 3, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(part, 4, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(part, 5, part_data.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(message) == SQLITE_DONE && sqlite3_step(part) == SQLITE_DONE;
    if (!ok) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    sqlite3_reset(message);
    sqlite3_reset(part);
  }
  sqlite3_finalize(message);
  sqlite3_finalize(part);
  ok = ok && exec(db, "COMMIT") && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  return ok;
}

// What a conversation leaves behind, as far as the backup can tell: a newer database.
void mark_changed(const fs::path& database) {
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  (void)::utimensat(AT_FDCWD, database.c_str(), now, 0);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  if (!fs::exists(engine_binary())) {
    std::fprintf(stderr, "%s is missing\n", engine_binary().c_str());
    return 1;
  }
  const fs::path base =
      fs::path(env_or("HISTORY_START_BENCH_DIR", fs::temp_directory_path().c_str())) /
      ("history-start-bench-" + tep_core::random_hex(6));
  const std::uint64_t bytes = std::stoull(env_or("HISTORY_START_BENCH_BYTES", "1073741824"));
  const int rounds = std::stoi(env_or("HISTORY_START_BENCH_ROUNDS", "3"));
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    fs::create_directories(base / "home" / name);
    ::setenv(name, (base / "home" / name).c_str(), 1);
  }
  auto env = tep_core::env::Env::create(base / "data", base / "res", std::nullopt, "0.10.10");
  env.set_links(tep_core::engine::with_program(engine_binary()));
  const fs::path runtime_root = base / "data" / "runtime";
  const fs::path database = runtime_root / "xdg-data" / "opencode" / "opencode.db";

  // The engine makes its database (and a project row) at its first start.
  {
    auto url = tep_core::engine::start_runtime(env);
    if (!url || !wait_healthy(*url)) {
      std::fprintf(stderr, "the engine did not start\n");
      return 1;
    }
    tep_core::HttpRequest create;
    create.method = "POST";
    create.url = *url + "/session?directory=" + (base / "home").string();
    create.body = "{}";
    create.use_system_proxy = false;
    create.headers.emplace_back(
        "Authorization", "Basic " + tep_core::base64_encode("opencode:" + runtime_password()));
    create.headers.emplace_back("Content-Type", "application/json");
    (void)tep_core::http_send(create);
    tep_core::engine::stop_runtime(env.runtime());
  }
  std::fprintf(stderr, "filling the history to %llu bytes in %s\n",
               static_cast<unsigned long long>(bytes), base.c_str());
  if (!fill_history(database, bytes)) return 1;
  std::fprintf(stderr, "history: %llu bytes\n",
               static_cast<unsigned long long>(fs::file_size(database)));

  std::vector<double> bare_times;
  std::vector<double> start_times;
  for (int round = 0; round < rounds; ++round) {
    {
      const auto start = Clock::now();
      Bare bare = start_bare(runtime_root);
      if (!bare.child || !wait_healthy(bare.url)) {
        std::fprintf(stderr, "the bare engine did not answer\n");
        return 1;
      }
      bare_times.push_back(seconds_since(start));
      (void)bare.child->kill_group(std::chrono::milliseconds(2000));
    }
    {
      mark_changed(database);
      const std::time_t started_at = std::time(nullptr);
      const auto start = Clock::now();
      auto url = tep_core::engine::start_runtime(env);
      if (!url || !wait_healthy(*url)) {
        std::fprintf(stderr, "start_runtime did not answer: %s\n",
                     url ? "no health" : url.error().message().c_str());
        return 1;
      }
      start_times.push_back(seconds_since(start));
      tep_core::engine::stop_runtime(env.runtime());
      // The figure means something only when the start really copied the history.
      struct stat copy {};
      const fs::path backup = runtime_root / "backup/opencode-1/xdg-data/opencode/opencode.db";
      if (::stat(backup.c_str(), &copy) != 0 || copy.st_mtim.tv_sec < started_at) {
        std::fprintf(stderr, "the start did not copy the history\n");
        return 1;
      }
    }
    double load[3] = {0, 0, 0};
    (void)::getloadavg(load, 3);
    std::printf("round %d: bare %.3f s, start_runtime after a change %.3f s (load %.2f)\n",
                round + 1, bare_times.back(), start_times.back(), load[0]);
    std::fflush(stdout);
  }
  double bare_sum = 0;
  double start_sum = 0;
  for (double t : bare_times) bare_sum += t;
  for (double t : start_times) start_sum += t;
  std::printf("mean: bare %.3f s, start_runtime %.3f s, ratio %.2fx (goal <= 1.1x)\n",
              bare_sum / rounds, start_sum / rounds, start_sum / bare_sum);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
