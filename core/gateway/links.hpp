#pragma once
// What the gateway asks of the run records and provenance subsystem, handed in at
// assembly through `Env::set_links` (tests set their own on their own Env). Each member
// takes the already-read query values as a JSON object and answers a value or an HTTP
// status with its message. Every default answers "Run records are not available in this
// build of Quamor yet." with the status the route gives its errors.
//
//   list_runs            {}                                   500
//   query_runs           {"q": RunQuery JSON}                 500 (400 "bad query: …" for a query
//                                                             that does not read)
//   run_log              {"hash"}                             404 (answer: the log text)
//   query_artifacts      {"q": ArtifactQuery JSON}            500
//   artifact_history     {"workspace", "path"}                400
//   artifact_versions    {"workspace", "path"}                400
//   artifact_compare     {"workspace", "path", "version"}     400 (answer: true or false)
//   artifact_snapshot    {"workspace", "path", "version"}     404 (answer: the path as text)
//   artifact_lockfile    {"workspace", "hash"}                400 (answer: the lock file text)
//
// The engine configuration is reached through two members as well, so that tests can
// record every call the routes make: `read_config` (default read_opencode_config) serves
// only the public view of GET /v1/opencode-config and the text of its "model" (the model a
// prompt waits for), and `patch_config` (default patch_opencode_config) only a PATCH whose
// single member is a textual "model".
#include <functional>
#include <string>

#include "core/base/result.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/env.hpp"
#include "core/gateway/engine_client.hpp"

namespace tep_core::gateway {

inline constexpr const char* kRunsMissing =
    "Run records are not available in this build of Quamor yet.";

using RunsCall = std::function<Decoded<Json>(const env::Env&, const Json& args)>;

inline RunsCall runs_missing(unsigned status) {
  return [status](const env::Env&, const Json&) -> Decoded<Json> {
    return tl::unexpected(Refusal{status, kRunsMissing});
  };
}

struct Links {
  RunsCall list_runs = runs_missing(500);
  RunsCall query_runs = runs_missing(500);
  RunsCall run_log = runs_missing(404);
  RunsCall query_artifacts = runs_missing(500);
  RunsCall artifact_history = runs_missing(400);
  RunsCall artifact_versions = runs_missing(400);
  RunsCall artifact_compare = runs_missing(400);
  RunsCall artifact_snapshot = runs_missing(404);
  RunsCall artifact_lockfile = runs_missing(400);

  std::function<Result<Json>(const env::Env&)> read_config = engine_config::read_opencode_config;
  std::function<Status(const env::Env&, const Json&)> patch_config =
      engine_config::patch_opencode_config;
};

}  // namespace tep_core::gateway
