// One snapshot commit of the folder named by argument 1, for the tests that kill it at
// chosen moments. Exit status 0 when a commit was made, 1 when skipped, 2 on failure.
#include <cstdio>

#include "core/provenance/git_snapshot.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  auto done = tep_core::git_snapshot::commit(argv[1], "crash test");
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 2;
  }
  return *done ? 0 : 1;
}
