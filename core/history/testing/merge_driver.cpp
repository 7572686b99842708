// Runs one import of `{mirror}/{id}.json` against the engine at `url` with the data folder
// `data`, so that the merge's crash tests can end it at a chosen step
// (VEXA_LIBRARY_CRASH_AFTER) and look at what survived.
//
//   merge_crash_driver <data> <mirror> <url> <id>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/env/env.hpp"
#include "core/history/import.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: merge_crash_driver <data> <mirror> <url> <id>\n");
    return 2;
  }
  const std::filesystem::path data = argv[1];
  auto env = tep_core::env::Env::create(data, data / "resources", std::nullopt, "test");
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = argv[3];
  }
  auto result = tep_core::history::import_session(env, argv[2], argv[4]);
  if (!result) {
    std::printf("%s\n", result.error().message().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
