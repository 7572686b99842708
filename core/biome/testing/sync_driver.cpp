// Runs one file sync of a biome against the fake cloud for the crash tests, ending itself
// with SIGKILL at a chosen step:
//   sync_driver <data folder> <project folder> <biome folder> <lab id> <token> <point> <nth>
// `point` names a step (or "any" for every step); the process is killed at its nth
// occurrence. With "count" it prints how many steps the pass went through instead.
// QUAMOR_BASE_URL and SSL_CERT_FILE point it at the fake.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/biome/files_api.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

int main(int argc, char** argv) {
  if (argc != 8) return 2;
  namespace bf = tep_core::biome_files;
  const std::string point = argv[6];
  const long nth = std::stol(argv[7]);
  long seen = 0;
  auto env = tep_core::env::Env::create(argv[1], argv[1], std::nullopt, "test");
  auto operation = tep_core::cloud::Operation::begin(env);
  if (!operation) {
    std::fprintf(stderr, "%s\n", operation.error().message().c_str());
    return 1;
  }
  const std::string token = argv[5];
  auto api = bf::FilesApi::create(tep_core::cloud::base_url(), argv[4], token, *operation);
  if (!api) return 1;
  const auto fault = [&](std::string_view at) {
    if (point == "count" || point == "any" || point == at) ++seen;
    if (point != "count" && seen == nth) ::kill(::getpid(), SIGKILL);
  };
  auto result = api->sync(argv[2], argv[3], fault);
  if (point == "count") std::printf("%ld\n", seen);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
