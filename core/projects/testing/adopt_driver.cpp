// Adopts a prepared download staging folder for the adoption crash tests, ending the
// process right after a chosen step:
//   adopt_driver <base folder> <staging folder> <workspace id> <step number or "none">
// The steps are numbered in the order of project::AdoptStep, from 0.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/projects/adopt_download.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  namespace project = tep_core::project;
  const std::string step = argv[4];
  auto adopted = project::adopt_downloaded(argv[1], argv[2], "Field notes", argv[3],
                                           "{\"version\": 1}\n", [step](project::AdoptStep done) {
                                             if (step == std::to_string(static_cast<int>(done)))
                                               ::_exit(9);
                                           });
  if (!adopted) {
    std::fprintf(stderr, "%s\n", adopted.error().message().c_str());
    return 1;
  }
  return 0;
}
