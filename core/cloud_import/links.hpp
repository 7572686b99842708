#pragma once
// What the cloud import needs from the biome cloud link, which sits above it: recording a
// downloaded project's present files as its exported state, and saving its link. The
// defaults refuse, so a download for an account with cloud history on keeps its project
// and reports the failed link.
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.hpp"
#include "core/cloud/device.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::cloud_import {

inline constexpr char kBiomeLinksMissing[] =
    "Biome links are not available in this build of Quamor yet.";

struct Links {
  // The project folder and the folder of its link file.
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>
      remember_export = [](const std::filesystem::path&, const std::filesystem::path&) -> Status {
    return fail(kBiomeLinksMissing);
  };
  // The new project, the cloud base URL and the signed-in device.
  std::function<Status(const project::ProjectInfo&, const std::string&, const cloud::Device&)>
      remember_biome = [](const project::ProjectInfo&, const std::string&,
                          const cloud::Device&) -> Status { return fail(kBiomeLinksMissing); };
};

}  // namespace tep_core::cloud_import
