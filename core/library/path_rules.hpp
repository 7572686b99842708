#pragma once
// How the library compares paths: component by component, without touching the disk unless
// a rule says it resolves.
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::library {

// The components of a path: an optional root, then names. Repeated separators and "."
// are dropped, except a "." at the very start of a relative path; ".." is always kept;
// a trailing separator makes no difference.
std::vector<std::string> components(const std::filesystem::path& path);

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

bool has_parent_component(const std::filesystem::path& path);

// A component that is none of the root, "." and "..".
bool plain_name(const std::string& component);
bool all_plain(const std::filesystem::path& path);

// Two paths name the same folder when their components are equal, or when both resolve
// to the same canonical path, or when resolving fails for both.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path exists, following links. Only "no such entry" counts as absent; any
// other failure is the system's error text.
[[nodiscard]] Result<bool> exists_following(const std::filesystem::path& path);

}  // namespace tep_core::library
