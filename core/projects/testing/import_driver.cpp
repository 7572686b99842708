// Runs one copy import for the import crash tests, which kill it at random moments:
//   import_driver <data folder> <source folder>
// Prints "imported" and exits 0 when the import answered, exits 1 with the sentence
// otherwise.
#include <cstdio>

#include "core/env/env.hpp"
#include "core/projects/import.hpp"
#include "core/projects/links.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto env = tep_core::env::Env::create(argv[1], argv[1], std::nullopt, "0.1.0");
  // The kills test the copy and its claim; the first snapshot would add a repository and
  // its managed `.gitignore` to the project, which the tests compare with the source.
  tep_core::project::Links links;
  links.commit = [](const std::filesystem::path&, const std::string&) -> tep_core::Status {
    return {};
  };
  links.mark_imported = [](const std::filesystem::path&) -> tep_core::Status { return {}; };
  env.set_links(links);
  auto done = tep_core::project::import_project(env, argv[2], std::string("copy"));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  std::printf("imported\n");
  return 0;
}
