// Sets a lab project for one session of the session file again and again, as another
// process of the same data folder would: the lock tests run two of these at once.
//
//   session_driver <data folder> <session id> <count>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/env/env.hpp"
#include "core/lab/lab_projects.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const auto env = tep_core::env::Env::create(argv[1], argv[1], std::nullopt, "test");
  const long count = std::atol(argv[3]);
  for (long i = 0; i < count; ++i) {
    auto set = tep_core::lab::set_session_lab_project(
        env, std::string(argv[2]) + "-" + std::to_string(i), "project-" + std::to_string(i));
    if (!set) {
      std::cerr << set.error().message() << "\n";
      return 1;
    }
  }
  return 0;
}
