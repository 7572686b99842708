// One snapshot commit of the folder named by argument 1, for the tests that kill it at
// chosen moments. Exit status 0 when a commit was made, 1 when skipped, 2 on failure.
//
// With "--quick <folder> <path>…" the driver watches the folder, takes a first snapshot
// (the whole way), then changes each path (a name starting with "-" is deleted, an
// existing file gets a line more, a missing one is created) and takes the snapshot that
// goes the quick way; exit status 4 when it did not. SNAPSHOT_KILL_AT (read by the tests'
// stand-in git) applies to that second snapshot only. A value "<step>#<n>" names a step of
// an object this process writes itself ("tree.placed#2": once the second tree is in
// place); the driver kills itself there.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/provenance/change_journal.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/loose_objects.hpp"
#include "core/provenance/snapshot_worker.hpp"

namespace {

namespace fs = std::filesystem;
namespace gs = tep_core::git_snapshot;

std::string kill_step;
int kill_count = 0;

void kill_at_step(std::string_view step) {
  if (step == kill_step && --kill_count == 0) ::kill(::getpid(), SIGKILL);
}

// Kills the driver at the named step of an object write, for a value "<step>#<n>".
void arm_object_kill(const std::string& value) {
  const std::size_t mark = value.rfind('#');
  if (mark == std::string::npos) return;
  kill_step = value.substr(0, mark);
  kill_count = std::atoi(value.c_str() + mark + 1);
  gs::set_object_step_hook(kill_at_step);
}

int report(const tep_core::Result<bool>& done) {
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 2;
  }
  return *done ? 0 : 1;
}

int quick(int argc, char** argv) {
  const fs::path ws = argv[2];
  const char* kill_at = std::getenv("SNAPSHOT_KILL_AT");
  const std::optional<std::string> saved =
      kill_at ? std::optional<std::string>(kill_at) : std::nullopt;
  ::unsetenv("SNAPSHOT_KILL_AT");
  gs::WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws);
  if (watcher.watched() != ws) return 3;
  if (int first = report(gs::commit(ws, "before the quick way")); first == 2) return first;
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.starts_with("-")) {
      fs::remove(ws / name.substr(1));
      continue;
    }
    fs::create_directories((ws / name).parent_path());
    std::ofstream(ws / name, std::ios::app) << "line\n";
  }
  if (saved) {
    ::setenv("SNAPSHOT_KILL_AT", saved->c_str(), 1);
    arm_object_kill(*saved);
  }
  const auto before = gs::change_journal().quick_snapshots();
  const int second = report(gs::commit(ws, "the quick way"));
  if (second == 0 && gs::change_journal().quick_snapshots() == before) return 4;
  return second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--quick") return quick(argc, argv);
  if (argc != 2) return 3;
  if (const char* kill_at = std::getenv("SNAPSHOT_KILL_AT")) arm_object_kill(kill_at);
  return report(gs::commit(argv[1], "crash test"));
}
