#pragma once
// What the run records ask of subsystems above them, handed in at assembly through
// `Env::set_links` (tests set their own on their own Env). Every member has a safe default:
//
//   project_workspace_dirs   no registered projects (the assembly links the project
//                            registry's working folders)
//   copy_file                refuses (the assembly links the projects' exclusive copy,
//                            protocol_copy::copy_file)
#include <filesystem>
#include <functional>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::runs {

struct Links {
  // The working folders of the registered projects of a base workspace, canonical where
  // possible: the runs index reads the records of those kept outside the base.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& base)>
      project_workspace_dirs =
          [](const std::filesystem::path&) { return std::vector<std::filesystem::path>{}; };
  // Copies a file into a new file created exclusively (never over an existing one); the
  // system's error text on failure.
  std::function<Status(const std::filesystem::path& source,
                       const std::filesystem::path& destination)>
      copy_file = [](const std::filesystem::path&, const std::filesystem::path&) -> Status {
    return fail("Copying files into workflow runs is not available in this build of Quamor.");
  };
};

}  // namespace tep_core::runs
