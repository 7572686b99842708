// When snapshots are committed: the debounce rule on made-up instants, the worker thread
// with a stand-in commit (pauses, failures, folding), and the watcher on real inotify.
#include "core/provenance/snapshot_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/git_snapshot.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::ScopedEnv;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;
using Clock = std::chrono::steady_clock;

// Runs the worker's loop on made-up instants: `requests` are (second, folder) in time
// order; answers the (second, folder) of every commit.
std::vector<std::pair<double, std::string>> simulate(
    const std::vector<std::pair<double, std::string>>& requests) {
  Debouncer pending;
  const Clock::time_point start{};
  auto at = [&](double s) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  std::vector<std::pair<double, std::string>> commits;
  double now = 0;
  std::size_t next = 0;
  while (true) {
    double wake = now + std::chrono::duration<double>(pending.wait(at(now))).count();
    if (next < requests.size() && requests[next].first <= wake) {
      now = requests[next].first;
      pending.on_request(requests[next].second, at(now));
      ++next;
    } else if (pending.empty()) {
      break;
    } else {
      now = wake;
    }
    for (const auto& folder : pending.take_due(at(now))) commits.emplace_back(now, folder.string());
  }
  return commits;
}

TEST(SnapshotDebounce, QuietPeriodLongestDelayAndFolders) {
  using Commits = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ(simulate({{0, "/w"}}), (Commits{{3, "/w"}}));

  std::vector<std::pair<double, std::string>> steady;
  for (int s = 0; s < 45; ++s) steady.emplace_back(s, "/w");
  EXPECT_EQ(simulate(steady), (Commits{{30, "/w"}, {47, "/w"}}));

  // Trailing and doubled separators name the same folder; two folders commit on their own.
  EXPECT_EQ(simulate({{0, "/w/"}, {1, "/w"}, {2, "//w"}}).size(), 1u);
  auto two = simulate({{0, "/a"}, {1, "/b"}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (std::pair<double, std::string>{3, "/a"}));
  EXPECT_EQ(two[1], (std::pair<double, std::string>{4, "/b"}));

  Debouncer idle;
  EXPECT_EQ(idle.wait(Clock::now()), std::chrono::duration_cast<Clock::duration>(3600s));
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(SnapshotWorkerThread, PauseHoldsCommitsBackAndFailuresArePrinted) {
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  std::atomic<bool> failing{false};
  SnapshotWorker worker(
      [&](const fs::path& folder, std::string_view message) -> Result<bool> {
        std::lock_guard git(git_lock());  // as the real commit does
        std::lock_guard lock(seen_mutex);
        seen.push_back(folder.string() + "|" + std::string(message));
        if (failing) return fail("boom");
        return true;
      },
      Timing{50ms, 500ms, 3600s});
  auto count = [&] {
    std::lock_guard lock(seen_mutex);
    return seen.size();
  };

  {
    auto pause = pause_snapshots().value();
    worker.request("/ws-a");
    // While the pause is held, many requests for one folder wait as one channel entry.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 1000; ++i) worker.request("/ws-b/");
    EXPECT_LE(worker.queued(), 1u);
    EXPECT_EQ(count(), 0u);
  }
  ASSERT_TRUE(eventually([&] { return count() == 2; })) << count();
  EXPECT_EQ(seen[0], "/ws-a|Snapshot workspace changes");
  EXPECT_EQ(seen[1], "/ws-b/|Snapshot workspace changes");

  failing = true;
  ::testing::internal::CaptureStderr();
  worker.request("/ws-c");
  ASSERT_TRUE(eventually([&] { return count() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "workspace git snapshot skipped: boom\n");
}

// Counts the watcher's requests, each of which must name the watched root.
struct Requests {
  std::mutex mutex;
  std::vector<fs::path> seen;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  void add(const fs::path& folder) {
    std::lock_guard lock(mutex);
    seen.push_back(folder);
  }
  // Waits for the requests that `change` causes to settle and answers how many came.
  std::size_t after(const std::function<void()>& change) {
    std::size_t before = size();
    change();
    eventually([&] { return size() > before; }, 2s);
    std::size_t last = size();
    // Events of one change arrive together; a quiet spell ends them.
    do {
      last = size();
      std::this_thread::sleep_for(150ms);
    } while (size() != last);
    return last - before;
  }
};

TEST(WorkspaceWatcherTest, ChangesRequestTheRootExceptInsideGitFolders) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  fs::create_directories(ws / ".git" / "objects");
  fs::create_directories(ws / "nested" / ".git");
  Requests requests;
  WorkspaceWatcher watcher([&](const fs::path& folder) { requests.add(folder); });
  watcher.watch(ws);
  ASSERT_EQ(watcher.watched(), ws);

  const std::size_t one_file = requests.after([&] { write_file(ws / "a.txt", "a"); });
  EXPECT_GT(one_file, 0u);
  {
    std::lock_guard lock(requests.mutex);
    for (const auto& folder : requests.seen) EXPECT_EQ(folder, ws);
  }
  // A change under .git, or a nested .git, adds nothing to what a sentinel file causes.
  EXPECT_EQ(requests.after([&] {
    write_file(ws / ".git" / "objects" / "x", "x");
    write_file(ws / ".git" / "index", "i");
    write_file(ws / "nested" / ".git" / "HEAD", "h");
    write_file(ws / "b.txt", "b");
  }),
            one_file);
  // A record file counts like any other.
  EXPECT_GT(requests.after([&] { write_file(ws / ".tepwork" / "runs.jsonl", "{}\n"); }), 0u);

  // A new folder is watched at once: a file made inside it later is seen.
  fs::create_directories(ws / "new" / "deeper");
  ASSERT_TRUE(eventually([&] { return watcher.watch_count() >= 5; })) << watcher.watch_count();
  EXPECT_EQ(requests.after([&] { write_file(ws / "new" / "deeper" / "f.txt", "f"); }), one_file);

  // The same folder again keeps the one watcher (events are not doubled).
  watcher.watch(ws.string() + "/");
  EXPECT_EQ(requests.after([&] { write_file(ws / "c.txt", "c"); }), one_file);

  // A folder that cannot be watched leaves the old watcher in place.
  ::testing::internal::CaptureStderr();
  watcher.watch(dir.path() / "missing");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      err.rfind("workspace watcher: could not watch " + (dir.path() / "missing").string() + ": ",
                0),
      0u)
      << err;
  EXPECT_EQ(watcher.watched(), ws);
  EXPECT_EQ(requests.after([&] { write_file(ws / "d.txt", "d"); }), one_file);

  // The home folder (or an ancestor of it) stops watching and watches nothing.
  watcher.watch(home.path().parent_path());
  EXPECT_EQ(watcher.watched(), std::nullopt);
  std::size_t before = requests.size();
  write_file(ws / "e.txt", "e");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests.size(), before);
}

}  // namespace
}  // namespace tep_core::git_snapshot
