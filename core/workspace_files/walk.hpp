#pragma once
// The bounded tree walk shared by the name search and the notebook listing: depth first
// from an open root, at most 10,000 entries read (hidden ones included) and folders down
// to eight levels below the root, hidden names, "__pycache__" and "node_modules" left
// out, symbolic links neither followed nor reported. Every folder is opened beneath the
// root without following links, so a folder swapped for a link while the walk runs is
// skipped rather than entered.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tep_core::workspace_files {

inline constexpr int kWalkEntryLimit = 10'000;
inline constexpr int kWalkMaxDepth = 8;

// Calls `on_file` for every regular file, with its folder below the root, its name and a
// descriptor of that folder (valid only during the call).
void walk_files(int root_fd, const std::function<void(const std::filesystem::path& dir_rel,
                                                      std::string_view name, int dir_fd)>& on_file);

}  // namespace tep_core::workspace_files
