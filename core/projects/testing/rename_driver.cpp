// Runs one project rename for the rename crash tests, ending the process at a chosen step:
//   rename_driver <data folder> <project id> <new name> <step>
// The steps: "renamed" (the folder has moved, nothing follows yet), "relocated" (the
// queue has moved too), "followed" (everything moved but the new document), or "none". With
// "start" it only runs what a start runs before project commands answer.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/env/env.hpp"
#include "core/projects/links.hpp"
#include "core/projects/rename.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  namespace project = tep_core::project;
  auto env = tep_core::env::Env::create(argv[1], argv[1], std::nullopt, "0.1.0");
  const std::string step = argv[4];
  if (step == "start") {
    project::recover_renames(env);
    return 0;
  }
  project::Links links;
  links.relink = [step](const tep_core::env::Env&, const std::string&,
                        const std::filesystem::path&) -> tep_core::Status {
    if (step == "renamed") ::_exit(9);
    return {};
  };
  links.relocate_queue = [step](const tep_core::env::Env& e, const std::string& from,
                                const std::string& to) -> tep_core::Status {
    auto done = project::default_relocate_queue(e, from, to);
    if (step == "relocated") ::_exit(9);
    return done;
  };
  links.follow_moved_workspace = [step](const tep_core::env::Env& e, const std::string& from,
                                        const std::string& to) -> tep_core::Status {
    auto done = project::default_follow_moved_workspace(e, from, to);
    if (step == "followed") ::_exit(9);
    return done;
  };
  env.set_links(links);
  auto renamed = project::rename_project(env, argv[2], argv[3]);
  if (!renamed) {
    std::fprintf(stderr, "%s\n", renamed.error().message().c_str());
    return 1;
  }
  return 0;
}
