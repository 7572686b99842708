// Runs one biome's brain reading in a process of its own for the crash tests, which kill
// it with SIGKILL while it reads:
//   reading_driver <data folder> <project id> <token> queue <count>
//   reading_driver <data folder> <project id> <token> resume
// The first queues the documents m0 … m{count-1} of the linked service "gmail"; the second
// resumes what the state file holds. Either waits until the reading ends. The clock moves
// 15 seconds at each look, so every step saves the state. QUAMOR_BASE_URL and
// SSL_CERT_FILE point it at the fake cloud; it starts when a byte arrives on its input.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/cloud/credentials.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"
#include "core/sources/reading.hpp"

int main(int argc, char** argv) {
  namespace core = tep_core;
  namespace br = tep_core::brain_reading;
  if (argc < 5) return 2;
  const std::string id = argv[2];
  const std::string mode = argv[4];
  core::platform::MemoryCredentials keychain;
  core::platform::set_credential_store_for_tests(keychain.factory());
  auto env = core::env::Env::create(argv[1], argv[1], std::nullopt, "test");
  core::cloud::Device device;
  device.user_id = "u-1";
  device.access_token = argv[3];
  device.lab_id = "lab-1";
  device.lab_name = "Lab";
  device.cloud_history_enabled = true;
  auto location =
      core::cloud::Location::create(env, *core::cloud::validated_origin(core::cloud::base_url()));
  if (!location || !location->save_current(device, std::nullopt)) return 3;
  br::Clock clock;
  auto start = std::chrono::steady_clock::now();
  clock.now = [&start] { return start += std::chrono::seconds(15); };
  br::set_clock_for_tests(clock);
  // The test arms its kill first, then lets the driver go with one byte.
  char go = 0;
  if (::read(0, &go, 1) != 1) return 4;
  if (mode == "queue") {
    std::vector<br::Item> items;
    const core::biome_sources::Source mail{core::biome_sources::Kind::Service, "gmail", "Mail"};
    for (int i = 0; i < std::stoi(argv[5]); ++i)
      items.push_back(br::Item{mail, "m" + std::to_string(i), "m" + std::to_string(i), false});
    auto queued = br::queue(env, id, items);
    if (!queued) {
      std::fprintf(stderr, "%s\n", queued.error().message().c_str());
      return 1;
    }
  } else {
    br::resume_all(env);
  }
  while (br::any_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}
