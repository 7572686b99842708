#pragma once
// What the conversation mirror asks of subsystems that are not below it, handed in at
// assembly through `Env::set_links`. Every member has a safe default:
//
//   is_registered_project_path   false (until the project registry answers, a copy whose
//                                folder lies outside the base workspace goes to the base
//                                workspace)
#include <filesystem>
#include <functional>

#include "core/env/env.hpp"

namespace tep_core::history {

struct Links {
  // Whether the canonical folder is the folder of a registered project.
  std::function<bool(const env::Env&, const std::filesystem::path&)> is_registered_project_path =
      [](const env::Env&, const std::filesystem::path&) { return false; };
};

}  // namespace tep_core::history
