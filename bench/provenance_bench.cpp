// Provenance and snapshot figures: appending to a long version history, snapshot commits
// of many small files against plain git doing what a snapshot does with a private index
// (`add -A`, `write-tree`, `commit-tree`, `update-ref`: the peer; the first snapshot also
// against `git add -A && git commit`) in the same run, a no-change
// snapshot beside ten 1 GiB files, and the watcher's set-up over many folders.
//
//   build/dev/bench/provenance_bench --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/platform/file_watcher.hpp"
#include "core/provenance/change_journal.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/provenance/versions.hpp"

namespace {

namespace fs = std::filesystem;
using tep_core::testing::TempDir;
namespace gs = tep_core::git_snapshot;
namespace pv = tep_core::provenance;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Small files, 100 to a folder.
void small_tree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    write(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"),
          "value " + std::to_string(i) + "\n");
  }
}

// One git step with the peer's private index; its standard output (trimmed) on success.
std::optional<std::string> git_out(const fs::path& folder, std::vector<std::string> args,
                                   const fs::path& index) {
  tep_core::process::Command command("git");
  command.add_args(args)
      .search_path(tep_core::process::PathSearch::Yes)
      .current_dir(folder)
      .set_env("GIT_INDEX_FILE", index.string())
      .set_env("GIT_AUTHOR_NAME", "bench")
      .set_env("GIT_AUTHOR_EMAIL", "bench@localhost")
      .set_env("GIT_COMMITTER_NAME", "bench")
      .set_env("GIT_COMMITTER_EMAIL", "bench@localhost")
      .set_stdin(tep_core::process::Stdio::Null)
      .set_stdout(tep_core::process::Stdio::Pipe)
      .set_stderr(tep_core::process::Stdio::Pipe);
  auto out = tep_core::process::run_capture(std::move(command), std::nullopt);
  if (!out || !out->status.success()) return std::nullopt;
  std::string text = out->stdout_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool git(const fs::path& folder, std::vector<std::string> args, const fs::path& index) {
  return git_out(folder, std::move(args), index).has_value();
}

// The peer does what a snapshot does, with plain git and a private index: stage every
// change, write the tree, commit it on top of the previous snapshot and move the ref.
bool peer_snapshot(const fs::path& folder, const fs::path& index, const std::string& message) {
  const std::string ref = "refs/peer/snapshots";
  if (!git(folder, {"add", "-A"}, index)) return false;
  auto tree = git_out(folder, {"write-tree"}, index);
  if (!tree) return false;
  auto parent = git_out(folder, {"rev-parse", "-q", "--verify", ref}, index);
  std::vector<std::string> commit_args{"commit-tree", *tree, "-m", message};
  if (parent && !parent->empty()) {
    commit_args.push_back("-p");
    commit_args.push_back(*parent);
  }
  auto commit = git_out(folder, commit_args, index);
  return commit && git(folder, {"update-ref", ref, *commit}, index);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One append to a history of 100,000 records (the whole file is read at every append).
void BM_AppendRecord(benchmark::State& state) {
  TempDir dir("bench-prov", TempDir::fast_base());
  std::string lines;
  for (int i = 0; i < 100'000; ++i) {
    lines += "{\"path\":\"data/file" + std::to_string(i % 5000) +
             ".csv\",\"version\":" + std::to_string(i / 5000 + 1) +
             ",\"ts\":1700000000,\"tool\":\"edit\"}\n";
  }
  write(dir.path() / ".tepwork" / "provenance.jsonl", lines);
  for (auto _ : state) {
    auto record = pv::append_record(dir.path(), {.path = "notes/a.md", .tool = "edit"});
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_AppendRecord)->Unit(benchmark::kMillisecond)->Iterations(50);

// The first snapshot of N small files, then one after 100 changed files, against the peer
// on an identical tree, interleaved in the same run.
void BM_SnapshotFirstAndChanged(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TempDir ours_dir("bench-snap", TempDir::fast_base());
    TempDir peer_dir("bench-peer", TempDir::fast_base());
    TempDir plain_dir("bench-plain", TempDir::fast_base());
    small_tree(ours_dir.path(), files);
    small_tree(peer_dir.path(), files);
    small_tree(plain_dir.path(), files);
    const fs::path plain_index = plain_dir.path() / ".git" / "index";
    git(plain_dir.path(), {"init", "-q"}, plain_index);
    git(peer_dir.path(), {"init", "-q"}, peer_dir.path() / ".git" / "index");
    const fs::path peer_index = peer_dir.path() / ".git" / "peer-index";

    // The workspace watcher covers our tree from before the first snapshot, as in the
    // application, so the snapshot after the changes may stage just the changed paths.
    gs::WorkspaceWatcher watcher([](const fs::path&) {});
    watcher.watch(ours_dir.path());
    const auto quick_before = gs::change_journal().quick_snapshots();
    const auto trees_before = gs::change_journal().tree_snapshots();

    auto start = std::chrono::steady_clock::now();
    bool ok = gs::commit(ours_dir.path(), "first").value_or(false);
    double ours_first = seconds_since(start);
    start = std::chrono::steady_clock::now();
    ok = peer_snapshot(peer_dir.path(), peer_index, "first") && ok;
    double peer_first = seconds_since(start);
    // The first snapshot is also held against the user's everyday `git add -A && git
    // commit` of the same tree (its automatic gc, which would run detached and load the
    // rest of the round, is off as it is for snapshots).
    start = std::chrono::steady_clock::now();
    ok = git(plain_dir.path(), {"add", "-A"}, plain_index) &&
         git(plain_dir.path(), {"-c", "gc.auto=0", "commit", "-q", "-m", "first"}, plain_index) &&
         ok;
    double plain_first = seconds_since(start);

    for (int i = 0; i < 100; ++i) {
      const std::string name = "d" + std::to_string(i) + "/f" + std::to_string(i * 100) + ".txt";
      write(ours_dir.path() / name, "changed\n");
      write(peer_dir.path() / name, "changed\n");
    }
    start = std::chrono::steady_clock::now();
    ok = gs::commit(ours_dir.path(), "changed").value_or(false) && ok;
    double ours_changed = seconds_since(start);
    start = std::chrono::steady_clock::now();
    ok = peer_snapshot(peer_dir.path(), peer_index, "changed") && ok;
    double peer_changed = seconds_since(start);
    // The tree road with git writing the objects (blobs, trees, commit), as before this
    // process wrote them itself: a global configuration naming `core.sharedRepository`
    // with the value git takes as "not shared" changes nothing in how git writes them, but
    // leaves them to git; it lives outside the files whose change ends the journal's trust.
    for (int i = 0; i < 100; ++i) {
      write(ours_dir.path() / ("d" + std::to_string(i) + "/f" + std::to_string(i * 100) + ".txt"),
            "changed, objects by git\n");
    }
    write(ours_dir.path() / ".git" / "bench-global-config", "[core]\n\tsharedRepository = umask\n");
    ::setenv("GIT_CONFIG_GLOBAL", (ours_dir.path() / ".git" / "bench-global-config").c_str(), 1);
    const auto trees_git = gs::change_journal().tree_snapshots();
    start = std::chrono::steady_clock::now();
    ok = gs::commit(ours_dir.path(), "changed, objects by git").value_or(false) && ok;
    state.counters["ours_100_changed_git_objects_ms"] = seconds_since(start) * 1000;
    ::unsetenv("GIT_CONFIG_GLOBAL");
    if (gs::change_journal().tree_snapshots() != trees_git + 1) {
      state.SkipWithError("the snapshot with git writing the objects was not built from trees");
    }
    // The same again with the journal's trust taken away: the whole sequence, for comparison.
    for (int i = 0; i < 100; ++i) {
      write(ours_dir.path() / ("d" + std::to_string(i) + "/f" + std::to_string(i * 100) + ".txt"),
            "changed again\n");
    }
    gs::change_journal().note(
        ours_dir.path(), tep_core::platform::WatchEvent{
                             tep_core::platform::WatchEvent::Kind::Overflow, {ours_dir.path()}});
    // An attributes file, which only the index can apply, keeps the next quick snapshot on
    // the road through the private index: the road before trees were built from the
    // parent's, measured in the same round.
    write(ours_dir.path() / ".git" / "info" / "attributes", "");
    start = std::chrono::steady_clock::now();
    ok = gs::commit(ours_dir.path(), "changed again").value_or(false) && ok;
    state.counters["ours_100_changed_whole_ms"] = seconds_since(start) * 1000;
    for (int i = 0; i < 100; ++i) {
      write(ours_dir.path() / ("d" + std::to_string(i) + "/f" + std::to_string(i * 100) + ".txt"),
            "changed a third time\n");
    }
    const auto trees_between = gs::change_journal().tree_snapshots();
    start = std::chrono::steady_clock::now();
    ok = gs::commit(ours_dir.path(), "changed through the index").value_or(false) && ok;
    state.counters["ours_100_changed_index_ms"] = seconds_since(start) * 1000;
    if (gs::change_journal().tree_snapshots() != trees_between) {
      state.SkipWithError("the snapshot through the index was built from trees");
    }
    if (!ok) state.SkipWithError("a snapshot or the peer failed");
    state.counters["ours_first_s"] = ours_first;
    state.counters["peer_first_s"] = peer_first;
    state.counters["add_commit_first_s"] = plain_first;
    state.counters["ours_100_changed_ms"] = ours_changed * 1000;
    state.counters["peer_100_changed_ms"] = peer_changed * 1000;
    state.counters["quick"] =
        static_cast<double>(gs::change_journal().quick_snapshots() - quick_before);
    state.counters["from_trees"] =
        static_cast<double>(gs::change_journal().tree_snapshots() - trees_before);
    state.SetIterationTime(ours_first);
  }
}
BENCHMARK(BM_SnapshotFirstAndChanged)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A snapshot with nothing changed beside ten 1 GiB files (sparse): the files are excluded
// before staging, so the objects folder does not grow and no git child reads them.
void BM_NoChangeBesideBigFiles(benchmark::State& state) {
  TempDir dir("bench-big", TempDir::fast_base());
  small_tree(dir.path(), 1000);
  for (int i = 0; i < 10; ++i) {
    write(dir.path() / "big" / ("g" + std::to_string(i) + ".bin"), "");
    fs::resize_file(dir.path() / "big" / ("g" + std::to_string(i) + ".bin"), 1ULL << 30);
  }
  (void)gs::commit(dir.path(), "first");
  auto objects_size = [&] {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / ".git" / "objects")) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  };
  const auto before = objects_size();
  for (auto _ : state) {
    auto done = gs::commit(dir.path(), "again");
    benchmark::DoNotOptimize(done);
  }
  state.counters["objects_growth_bytes"] = static_cast<double>(objects_size() - before);
}
BENCHMARK(BM_NoChangeBesideBigFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

// The watcher's set-up over N folders (10 files each) and how many watches it holds.
void BM_WatcherSetUp(benchmark::State& state) {
  const int folders = static_cast<int>(state.range(0));
  TempDir dir("bench-watch", TempDir::fast_base());
  for (int i = 0; i < folders; ++i) {
    fs::create_directories(dir.path() / ("a" + std::to_string(i / 100)) /
                           ("b" + std::to_string(i)));
  }
  std::size_t watches = 0;
  for (auto _ : state) {
    auto watcher = tep_core::platform::FileWatcher::create([](const auto&) {}).value();
    if (!watcher->watch_recursive(dir.path())) state.SkipWithError("watch failed");
    watches = watcher->watch_count();
  }
  state.counters["watches"] = static_cast<double>(watches);
}
BENCHMARK(BM_WatcherSetUp)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
