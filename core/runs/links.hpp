#pragma once
// What the run records ask of subsystems above them, handed in at assembly through
// `Env::set_links` (tests set their own on their own Env). Every member has a safe default:
//
//   project_workspace_dirs   no registered projects (the assembly links the project
//                            registry's working folders)
#include <filesystem>
#include <functional>
#include <vector>

namespace tep_core::runs {

struct Links {
  // The working folders of the registered projects of a base workspace, canonical where
  // possible: the runs index reads the records of those kept outside the base.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& base)>
      project_workspace_dirs = [](const std::filesystem::path&) {
        return std::vector<std::filesystem::path>{};
      };
};

}  // namespace tep_core::runs
