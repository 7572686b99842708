#pragma once
// Making new projects: the folder name of a project name, a free folder for a renamed
// project, a numbered project folder with its first document, and the whole creation of
// a named project in {base}/projects.
//
// Folder names are claimed by creating the folder, which fails when the name exists, so
// two creations of one name at the same moment, in any processes, end in two folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project {

// The longest display name, in UTF-16 code units.
inline constexpr std::size_t kNameLimit = 200;

// The length of a UTF-8 text in UTF-16 code units (invalid bytes count as one each).
std::size_t utf16_length(std::string_view text);
// The folder name for a project name; never empty.
std::string folder_slug(std::string_view name);
// The first of slug, slug-2 … slug-99 under `parent` that is free or is `current` itself.
std::optional<std::filesystem::path> folder_for(const std::filesystem::path& parent,
                                                std::string_view slug,
                                                const std::filesystem::path& current);
// Fresh metadata for a new project: random id, trimmed name, the time now, version 1.
ProjectMeta new_meta(std::string name);
// Creates parent/slug (or the first free numbered variant) and writes its first document.
[[nodiscard]] Result<std::pair<std::filesystem::path, ProjectMeta>> create_in(
    const std::filesystem::path& parent, std::string_view name);
// The whole creation of a named project.
[[nodiscard]] Result<ProjectInfo> create_project(const env::Env& env, std::string_view name);

}  // namespace tep_core::project
