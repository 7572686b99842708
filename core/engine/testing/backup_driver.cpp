// Backs up the engine history of the runtime folder given as the only argument, for the
// backup's kill tests: the test ends this process at a chosen step (VEXA_LIBRARY_CRASH_AFTER,
// handed to the backup's links) and checks what is left. Exits 0 once a backup was written
// or none was needed.
#include <cstdio>

#include "core/engine/history_backup.hpp"
#include "core/library/testing/crash_after.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: history_backup_driver RUNTIME_FOLDER\n");
    return 2;
  }
  const tep_core::engine::BackupLinks links{
      .after_step = tep_core::library::testing::crash_after_from_environment()};
  auto done = tep_core::engine::back_up_opencode_1(
      argv[1], tep_core::engine::kHistoryBackupBusyLimit, links);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  return 0;
}
