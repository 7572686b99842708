#pragma once
// What the tools host needs from subsystems that are not built yet, handed in at assembly
// through `Env::set_links` (tests set their own on their own Env). Every member has a safe
// default.
//
//   search_lab   the cloud gate, the signed-in device and the lab search as one call;
//                default: cloud use is off, "Quamor Cloud is disabled."
//
// The workspace snapshot after a successful write or deletion goes through the file
// layer's own `request_snapshot` link.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::acp_tools {

struct LabFilter {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> person;
};

struct LabSearch {
  std::string query;
  LabFilter filter;
  std::string project;
  // Set when the prompt's grants are revoked or replaced: the search should stop.
  std::shared_ptr<std::atomic<bool>> revoked;
};

struct Links {
  // Begins a cloud operation, reads the signed-in device (none: "Sign in to Quamor to
  // search the selected lab project"), checks the operation, runs the search with the
  // operation's and the scope's cancellation flags, checks again; answers the lab
  // service's JSON answer or the sentence for the agent.
  std::function<Result<Json>(const env::Env&, const LabSearch&)> search_lab =
      [](const env::Env&, const LabSearch&) -> Result<Json> {
    return fail("Quamor Cloud is disabled.");
  };
};

}  // namespace tep_core::acp_tools
