// The usage accounting's hot paths, each beside its peer in the same run:
//
//   agent_usage_bench logs [--files N] [--mib M] [--runs R] [--keep DIR]
//     A synthetic home of N Claude Code log files holding M MiB in all (one line in ten an
//     assistant turn) plus a tenth as many Codex session files of the same size, written
//     once; then `collect_usage` over it beside `grep -c assistant` over the same files,
//     page cache warm (one untimed pass of each first). Peak memory is the scan's growth of
//     the resident high-water mark, beside one file's size and its de-duplication keys.
//     With --keep the home is written into DIR (reused when it already holds one) and left.
//
//   agent_usage_bench engine [--rows N] [--runs R] [--checkpoint PAGES]
//     An engine message database of N `session_message` rows: the usage and the session
//     spend statements through `collect_workbench_usage` and `collect_session_spend`
//     beside the `sqlite3` shell running the same two statements on the same file; and the
//     p99 commit latency of a writer appending to the database in write-ahead-logging mode,
//     alone, while the scans run, and beside a thread that only spins as long (the control).
//
//   agent_usage_bench adapter --data DIR [--runs R]
//     `ensure_adapter_copies` on an already patched Codex adapter installed under DIR (the
//     application data folder's layout): the patches are built again and compared with the
//     copies, and nothing is written.
//
// Every figure is printed as "name value" on a line of its own (medians of R runs).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/commands/agent_accounts.hpp"
#include "core/agent_accounts/usage.hpp"
#include "core/base/process.hpp"
#include "core/base/sqlite.hpp"
#include "timing.hpp"

using namespace tep_core;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using bench_support::median;
using bench_support::ms_since;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "agent_usage_bench: %s\n", what.c_str());
  std::exit(1);
}

long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
  return fallback;
}

std::string text_option(int argc, char** argv, const char* name) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return {};
}

std::string iso_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

// Writes `bytes` of log lines to `path`: every tenth line from `turn(n)`, the others from
// `other(n)`.
template <class Turn, class Other>
void write_log(const fs::path& path, std::size_t bytes, Turn turn, Other other) {
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) die("cannot write " + path.string());
  std::size_t written = 0;
  for (long n = 0; written < bytes; ++n) {
    const std::string line = (n % 10 == 9 ? turn(n) : other(n)) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    written += line.size();
  }
  std::fclose(file);
}

struct Home {
  fs::path root;
  std::vector<std::string> files;
  std::size_t largest = 0;
};

Home synthetic_home(const fs::path& root, long files, long mib) {
  Home home{root, {}, 0};
  const std::size_t per_file =
      static_cast<std::size_t>(mib) * 1024 * 1024 / static_cast<std::size_t>(files);
  const std::string stamp = iso_now();
  // Real user lines carry tool results and file contents; a kilobyte of text each.
  const std::string padding(900, 'x');
  const fs::path claude = root / ".claude" / "projects";
  const fs::path codex = root / ".codex" / "sessions" / "2026" / "12" / "28";
  const bool fresh = !fs::exists(root / ".written");
  fs::create_directories(codex);
  for (long f = 0; f < files; ++f) {
    const fs::path folder = claude / ("-home-person-project-" + std::to_string(f % 40));
    fs::create_directories(folder);
    const fs::path path = folder / ("session-" + std::to_string(f) + ".jsonl");
    home.files.push_back(path.string());
    if (!fresh) continue;
    write_log(
        path, per_file,
        [&](long n) {
          const std::string id = std::to_string(f) + "-" + std::to_string(n);
          return R"({"type":"assistant","timestamp":")" + stamp + R"(","requestId":"req_)" + id +
                 R"(","uuid":"u-)" + id + R"(","message":{"id":"msg_)" + id +
                 R"(","model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":1200,"output_tokens":340,"cache_read_input_tokens":5000,"cache_creation_input_tokens":800,"cache_creation":{"ephemeral_1h_input_tokens":100}}}})";
        },
        [&](long n) {
          return R"({"type":"user","timestamp":")" + stamp + R"(","uuid":"v-)" + std::to_string(f) +
                 "-" + std::to_string(n) +
                 R"(","message":{"role":"user","content":[{"type":"tool_result","content":")" +
                 padding + R"("}]}})";
        });
  }
  for (long f = 0; f < std::max(1L, files / 10); ++f) {
    const fs::path path = codex / ("rollout-" + std::to_string(f) + ".jsonl");
    home.files.push_back(path.string());
    if (!fresh) continue;
    write_log(
        path, per_file,
        [&](long) {
          return R"({"timestamp":")" + stamp +
                 R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":9000,"cached_input_tokens":4000,"output_tokens":700}},"rate_limits":{"plan_type":"plus","primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1900000000}}}})";
        },
        [&](long n) {
          if (n == 0)
            return R"({"timestamp":")" + stamp +
                   R"(","type":"turn_context","payload":{"model":"gpt-5.1-codex"}})";
          return R"({"timestamp":")" + stamp +
                 R"(","type":"response_item","payload":{"type":"function_call_output","output":")" +
                 padding + R"("}})";
        });
  }
  if (fresh)
    if (std::FILE* mark = std::fopen((root / ".written").c_str(), "we")) std::fclose(mark);
  for (const auto& file : home.files)
    home.largest = std::max<std::size_t>(home.largest, fs::file_size(file));
  return home;
}

double grep_ms(const Home& home) {
  process::Command grep("/usr/bin/grep");
  grep.arg("-c").arg("assistant");
  for (const auto& file : home.files) grep.arg(file);
  grep.set_stdin(process::Stdio::Null);
  const auto start = Clock::now();
  auto output = process::run_capture(grep, std::nullopt);
  const double ms = ms_since(start);
  if (!output || output->status.code.value_or(2) > 1) die("grep failed");
  return ms;
}

int logs(int argc, char** argv) {
  const long files = option(argc, argv, "--files", 2000);
  const long mib = option(argc, argv, "--mib", 2048);
  const long runs = option(argc, argv, "--runs", 3);
  const std::string keep = text_option(argc, argv, "--keep");
  const fs::path root =
      keep.empty() ? fs::temp_directory_path() / ("agent-usage-bench-" + std::to_string(::getpid()))
                   : fs::path(keep);
  const auto written_at = Clock::now();
  const Home home = synthetic_home(root, files, mib);
  std::fprintf(stderr, "home of %zu files ready in %.0f ms\n", home.files.size(),
               ms_since(written_at));
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t week = now_ms - 7LL * 24 * 3600 * 1000, today = now_ms - 24LL * 3600 * 1000;
  // One untimed pass of each side, so both read from a warm page cache.
  (void)grep_ms(home);
  const long before = peak_kib();
  auto first = usage::collect_usage(home.root, std::nullopt, today, week);
  const long growth = peak_kib() - before;
  if (first.agents.size() != 2) die("the scan did not find both agents' turns");
  std::vector<double> scan, grep;
  for (long r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto summary = usage::collect_usage(home.root, std::nullopt, today, week);
    scan.push_back(ms_since(start));
    if (summary.scanned_files != home.files.size()) die("the scan skipped files");
    grep.push_back(grep_ms(home));
  }
  if (keep.empty()) fs::remove_all(root);
  // One file's de-duplication keys: its assistant lines' "msg_…:req_…" keys.
  const double keys_kib = static_cast<double>(home.largest) / 1024.0 / 10.0 / 1000.0 * 64.0;
  std::printf("usage_files %zu\n", home.files.size());
  std::printf("usage_mib %ld\n", mib + mib / 10);
  std::printf("usage_scan_ms %.1f\n", median(scan));
  std::printf("usage_grep_ms %.1f\n", median(grep));
  std::printf("usage_peak_growth_mib %.2f\n", static_cast<double>(growth) / 1024.0);
  std::printf("usage_file_mib %.2f\n", static_cast<double>(home.largest) / 1024.0 / 1024.0);
  std::printf("usage_file_keys_mib %.3f\n", keys_kib / 1024.0);
  return 0;
}

// The shape the engine keeps: one JSON document per message.
void engine_database(const fs::path& file, long rows) {
  auto db = sqlite::Database::open(file, sqlite::OpenMode::Create);
  if (!db) die(db.error().message());
  auto exec = [&](const char* sql) {
    if (auto done = db->exec(sql); !done) die(done.error().message());
  };
  exec("PRAGMA journal_mode=WAL");
  exec(
      "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT "
      "NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL)");
  exec("BEGIN");
  auto insert = db->prepare("INSERT INTO session_message VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) die(insert.error().message());
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  for (long n = 0; n < rows; ++n) {
    const bool assistant = n % 2 == 1;
    const std::string data =
        assistant
            ? R"({"role":"assistant","model":{"providerID":"anthropic","modelID":"claude-sonnet-4-5"},"cost":0.0123,"tokens":{"input":1034,"output":56,"reasoning":0,"cache":{"read":200,"write":0}}})"
            : R"({"role":"user","model":{"providerID":"anthropic","modelID":"claude-sonnet-4-5"},"agent":"build"})";
    insert->reset();
    if (!insert->bind_text(1, "msg_" + std::to_string(n)) ||
        !insert->bind_text(2, "ses_" + std::to_string(n / 2 % 500)) ||
        !insert->bind_text(3, assistant ? "assistant" : "user") ||
        !insert->bind_int64(4, now_ms - (n % 10000) * 60000) || !insert->bind_text(5, data))
      die("cannot bind a row");
    if (auto step = insert->step(); !step) die(step.error().message());
  }
  exec("COMMIT");
  // The rows go into the database file now: otherwise the first writer measured (the one
  // alone) would pay for checkpointing the whole build's log.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The statements of core/agent_accounts/usage.cpp, with their two parameters written in.
std::string shell_statements(std::int64_t week) {
  const std::string w = std::to_string(week);
  const std::string cols =
      "CASE WHEN json_extract(data,'$.model.providerID') = 'quamor' THEN NULL ELSE "
      "json_extract(data,'$.cost') END, json_extract(data,'$.tokens.input'), "
      "json_extract(data,'$.tokens.output'), json_extract(data,'$.tokens.cache.read'), "
      "json_extract(data,'$.tokens.cache.write') FROM session_message WHERE type IN "
      "('assistant', 'compaction') AND time_created >= " +
      w + ";\n";
  return "SELECT time_created, " + cols + "SELECT session_id, time_created, " + cols;
}

int engine(int argc, char** argv) {
  const long rows = option(argc, argv, "--rows", 1000000);
  const long runs = option(argc, argv, "--runs", 3);
  // The writer's automatic checkpoint in pages (SQLite's default 1000); 0 turns it off, to
  // see how much of the writer's latency during the scans its checkpoints are.
  const long checkpoint = option(argc, argv, "--checkpoint", 1000);
  const fs::path runtime =
      fs::temp_directory_path() / ("agent-usage-engine-" + std::to_string(::getpid()));
  const fs::path folder = runtime / "xdg-data" / "opencode";
  fs::create_directories(folder);
  const fs::path file = folder / "opencode.db";
  engine_database(file, rows);
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t week = now_ms - 7LL * 24 * 3600 * 1000, today = now_ms - 24LL * 3600 * 1000;
  const fs::path script = runtime / "statements.sql";
  {
    std::FILE* f = std::fopen(script.c_str(), "we");
    const std::string text = shell_statements(week);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto shell_ms = [&] {
    process::Command shell("/usr/bin/sqlite3");
    shell.arg("-readonly").arg(file.string()).arg(".read " + script.string());
    shell.set_stdin(process::Stdio::Null);
    const auto start = Clock::now();
    auto output = process::run_capture(shell, std::nullopt);
    const double ms = ms_since(start);
    if (!output || !output->status.success()) die("the sqlite3 shell failed");
    return ms;
  };
  auto scan_ms = [&] {
    const auto start = Clock::now();
    auto usage = usage::collect_workbench_usage(runtime, today, week);
    auto spend = usage::collect_session_spend(runtime, week);
    const double ms = ms_since(start);
    if (!usage || spend.size() < 500)
      die("the statements found " + std::to_string(spend.size()) + " sessions" +
          (usage ? "" : " and no usage"));
    return ms;
  };
  (void)shell_ms();
  (void)scan_ms();
  std::vector<double> ours, shell;
  for (long r = 0; r < runs; ++r) {
    ours.push_back(scan_ms());
    shell.push_back(shell_ms());
  }
  // A writer committing one row at a time, as the engine does while a reply streams.
  auto commits = [&](std::atomic<bool>& stop) {
    std::vector<double> latencies;
    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite);
    if (!db) die(db.error().message());
    (void)db->exec("PRAGMA busy_timeout=5000");
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(checkpoint));
    auto insert = db->prepare(
        "INSERT INTO session_message VALUES (?1, 'ses_w', 'assistant', ?2, "
        "'{\"tokens\":{\"input\":1}}')");
    if (!insert) die(insert.error().message());
    for (long n = 0; !stop.load() || latencies.size() < 200; ++n) {
      insert->reset();
      (void)insert->bind_text(1, "w_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(latencies.size()) + "_" +
                                     std::to_string(Clock::now().time_since_epoch().count()));
      (void)insert->bind_int64(2, now_ms);
      const auto start = Clock::now();
      if (auto step = insert->step(); !step) die(step.error().message());
      latencies.push_back(ms_since(start));
    }
    return latencies;
  };
  std::atomic<bool> stop{false};
  std::vector<double> alone;
  {
    std::thread writer([&] { alone = commits(stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    writer.join();
  }
  stop = false;
  std::vector<double> during;
  double scans_ms = 0;
  {
    std::thread writer([&] { during = commits(stop); });
    const auto start = Clock::now();
    for (long r = 0; r < runs; ++r) (void)scan_ms();
    scans_ms = ms_since(start);
    stop = true;
    writer.join();
  }
  // The control: the same writer beside a thread that only keeps one processor busy for as
  // long as the scans took and touches no database. What the writer loses here is the
  // machine's, not the scan's reading of the file.
  stop = false;
  std::vector<double> busy;
  {
    std::thread writer([&] { busy = commits(stop); });
    const auto until = Clock::now() + std::chrono::duration<double, std::milli>(scans_ms);
    volatile std::uint64_t spin = 0;
    while (Clock::now() < until) spin = spin + 1;
    stop = true;
    writer.join();
  }
  fs::remove_all(runtime);
  std::printf("engine_rows %ld\n", rows);
  std::printf("engine_scan_ms %.1f\n", median(ours));
  std::printf("engine_shell_ms %.1f\n", median(shell));
  std::printf("engine_commit_p99_alone_ms %.3f\n", percentile(alone, 0.99));
  std::printf("engine_commit_p99_during_ms %.3f\n", percentile(during, 0.99));
  std::printf("engine_commit_p99_busy_ms %.3f\n", percentile(busy, 0.99));
  return 0;
}

int adapter(int argc, char** argv) {
  const std::string data = text_option(argc, argv, "--data");
  const long runs = option(argc, argv, "--runs", 20);
  if (data.empty())
    die("adapter needs --data DIR, an application data folder with the Codex adapter");
  using vexa_workbench::agent_accounts::AgentKind;
  auto entry = vexa_workbench::agent_accounts::ensure_adapter_copies(data, AgentKind::Codex);
  if (!entry) die(entry.error().message());
  struct stat before {};
  ::stat(entry->c_str(), &before);
  std::vector<double> times;
  for (long r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto again = vexa_workbench::agent_accounts::ensure_adapter_copies(data, AgentKind::Codex);
    times.push_back(ms_since(start));
    if (!again) die(again.error().message());
  }
  struct stat after {};
  ::stat(entry->c_str(), &after);
  if (before.st_ino != after.st_ino || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec)
    die("a second patch pass wrote the copy again");
  std::printf("adapter_text_mib %.2f\n",
              static_cast<double>(fs::file_size(entry->parent_path() / "index.js")) / 1048576.0);
  std::printf("adapter_patch_ms %.2f\n", median(times));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  process::ignore_sigpipe();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "logs") return logs(argc, argv);
  if (mode == "engine") return engine(argc, argv);
  if (mode == "adapter") return adapter(argc, argv);
  std::fprintf(stderr, "usage: agent_usage_bench logs|engine|adapter [options]\n");
  return 2;
}
