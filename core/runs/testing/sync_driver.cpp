// Opens a base workspace's runs index and syncs it, in chunks of the size given, until it
// is done or killed: the crash tests end it at random moments of a large ingest and check
// what the index holds after.
//
//   sync_driver <base> <chunk bytes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/runs/index.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path base = argv[1];
  auto db = tep_core::runs::open_index(base);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  auto synced =
      tep_core::runs::sync_index(*db, base, {}, static_cast<std::size_t>(std::atoll(argv[2])));
  if (!synced) {
    std::fprintf(stderr, "%s\n", synced.error().message().c_str());
    return 1;
  }
  return 0;
}
