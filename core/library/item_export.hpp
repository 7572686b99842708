#pragma once
// Taking one file or folder out of the internal library (or a project) as an independent,
// verified copy that holds no symbolic link.
#include <filesystem>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::library {

// Whether the (mapped, canonical) path lies inside the internal library. A path that does
// not exist answers the system's error; a missing library folder answers false.
[[nodiscard]] Result<bool> is_managed(const env::Env& env, const std::filesystem::path& path);

// Copies `source` (in the library, the base workspace or a registered project) to the new
// path `destination`, which must lie outside the application's data folder. Holds a
// library write admission throughout.
[[nodiscard]] Status export_item(const env::Env& env, const std::filesystem::path& source,
                                 const std::filesystem::path& destination);

// A verified copy, refused when the tree holds a symbolic link anywhere.
[[nodiscard]] Status independent_copy(const std::filesystem::path& source,
                                      const std::filesystem::path& target);

}  // namespace tep_core::library
