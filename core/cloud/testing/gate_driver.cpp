// A second process on the same data folder for the gate's tests. Each mode reports its
// steps as lines on standard output, so the test can wait for them:
//
//   gate_driver hold DIR [URL]   admits an operation ("admitted"), then waits until it is
//                                cancelled, in `cancellable` on URL when given ("cancelled"
//                                or the error), says "dropping" and drops it, then waits
//                                for standard input to close
//   gate_driver commit DIR       admits an operation, enters a commit ("in-effect"), waits
//                                for one line of input, prints the switch generation it
//                                then reads ("generation G") and leaves the commit
//   gate_driver die-off DIR      turns the switch off and ends the process after the
//                                first write and the drain, before the second write
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/cloud/gate.hpp"
#include "core/cloud/links.hpp"
#include "core/env/env.hpp"

namespace cloud = tep_core::cloud;

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

int hold(const tep_core::env::Env& env, const char* url) {
  auto operation = cloud::Operation::begin(env);
  if (!operation) {
    say("refused " + operation.error().message());
    return 1;
  }
  say("admitted");
  if (url != nullptr) {
    tep_core::HttpRequest request;
    request.url = url;
    request.timeout_ms = 60000;
    auto answer = cloud::cancellable(*operation->cancel(), request);
    say(answer ? "answered" : answer.error().message());
  } else {
    say(cloud::cancelled(*operation->cancel(), std::chrono::seconds(60)) ? "cancelled"
                                                                         : "not cancelled");
  }
  say("dropping");
  { auto dropped = std::move(*operation); }
  std::string rest;
  std::getline(std::cin, rest);
  return 0;
}

int commit(const tep_core::env::Env& env) {
  auto operation = cloud::Operation::begin(env);
  if (!operation) {
    say("refused " + operation.error().message());
    return 1;
  }
  auto done = operation->commit([&]() -> tep_core::Status {
    say("in-effect");
    std::string line;
    std::getline(std::cin, line);
    auto settings = cloud::read_settings(std::filesystem::canonical(env.data_dir()));
    say("generation " + (settings ? settings->generation : settings.error().message()));
    return {};
  });
  say(done ? "committed" : "commit failed " + done.error().message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gate_driver hold|commit|die-off DIR [URL]\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto env = tep_core::env::Env::create(argv[2], argv[2], std::nullopt, "test");
  if (mode == "hold") return hold(env, argc > 3 ? argv[3] : nullptr);
  if (mode == "commit") return commit(env);
  if (mode == "die-off") {
    cloud::Links links;
    links.reconfigure_engine = [](const tep_core::env::Env&) -> tep_core::Status { ::_exit(7); };
    env.set_links(links);
    auto changed = cloud::set_enabled(env, cloud::Switch::Off);
    say(changed ? "changed" : changed.error().message());
    return 0;
  }
  return 2;
}
