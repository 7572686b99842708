#pragma once
// The example projects shipped among the resources, and the never-overwriting copy that
// installs them and seeds workspace harness files.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::examples {

// Copies the tree `source` into `target` (created with its missing parents), adding only
// what is missing: an entry of any kind already at a target name (a dangling link too)
// is left alone. Targets inside the workspace may have been planted by an agent, so the
// copy never follows a link on the target side: folders are entered without following
// links and files are created exclusively, so nothing can be written outside `target`.
// The first failure ends the copy with the system's error text; what was copied stays,
// except a file whose own copy failed, which is removed so a later run copies it whole.
[[nodiscard]] Status copy_missing(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

// Copies the resource "examples/{name}" into `directory`/{name} the way copy_missing
// does and answers the name. `directory` must already be an admitted folder, held open
// since it was checked: the example's folder is created and entered beneath that
// descriptor, never by path. Fails with "unknown example: {name}" (the name cut to 200
// characters), "example not bundled in this build" or "example install failed: {reason}".
[[nodiscard]] Result<std::string> install_example(const env::Env& env, std::string_view name,
                                                  const workspace_files::Folder& directory);

}  // namespace tep_core::examples
