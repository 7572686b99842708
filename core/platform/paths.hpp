#pragma once
// Where the application keeps things on Linux: the XDG folders stand in for the
// macOS Application Support and Documents folders.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace tep_core::platform {

// $XDG_DATA_HOME/<application id>, or ~/.local/share/<application id>.
Result<std::filesystem::path> app_data_dir(const std::string& application_id);

// The user's Documents folder from the XDG user-dirs file, else ~/Documents when it
// exists; nothing when neither can be found (not an error).
std::optional<std::filesystem::path> documents_dir();

// The folder of the running executable; shipped resources sit beside it.
Result<std::filesystem::path> executable_dir();

}  // namespace tep_core::platform
