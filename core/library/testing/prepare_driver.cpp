// Test-only driver for the library migration's crash tests: runs `prepare` once on a data
// folder, as the start-up of the application would, and reports what it answered.
//
//   library_prepare_driver <data root> <resource folder> [<documents folder>]
//
// Prints the library status (compact JSON) and exits 0, or prints "error: <sentence>" and
// exits 1. With VEXA_LIBRARY_CRASH_AFTER naming a step, the process ends with status 86
// right after that step, as a power cut would: the driver hands that step to the library's
// links (testing/crash_after.hpp).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "core/base/json.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_driver.hpp"
#include "core/library/testing/crash_after.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: library_prepare_driver <data root> <resource folder> [<documents>]\n";
    return 2;
  }
  std::optional<fs::path> documents;
  if (argc == 4) documents = fs::path(argv[3]);
  const auto env = tep_core::env::Env::create(argv[1], argv[2], documents, "test");
  tep_core::library::Links links;
  links.after_step = tep_core::library::testing::crash_after_from_environment();
  env.set_links(std::move(links));
  auto status = tep_core::library::prepare(env);
  if (!status) {
    std::cout << "error: " << status.error().message() << std::endl;
    return 1;
  }
  std::cout << tep_core::json::dump(tep_core::library::to_json(*status)) << std::endl;
  return 0;
}
