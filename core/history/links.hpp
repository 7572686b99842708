#pragma once
// What the conversation mirror asks of the project registry, handed in at assembly through
// `Env::set_links` (tests set their own on their own Env). The default is the registry
// itself:
//
//   is_registered_project_path   project::is_registered_project_path
#include <filesystem>
#include <functional>

#include "core/env/env.hpp"
#include "core/projects/registry.hpp"

namespace tep_core::history {

struct Links {
  // Whether the canonical folder is the folder of a registered project.
  std::function<bool(const env::Env&, const std::filesystem::path&)> is_registered_project_path =
      [](const env::Env& env, const std::filesystem::path& folder) {
        return project::is_registered_project_path(env, folder);
      };
};

}  // namespace tep_core::history
