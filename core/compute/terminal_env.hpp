#pragma once
// The shell integration of the terminals: a zsh or bash terminal remembers what the user
// exported by hand in it, per terminal id, across restarts of the application.
//
// At every prompt the shell itself writes {data}/terminal-env/{id}.sh with the exported
// variables that differ from what its startup files produced (and "unset" lines for the
// ones the user removed); a new shell of the same id sources that file right after the
// user's startup files. The application only prepares the shell's command (generated
// startup files under {data}/shell-integration, arguments, variables), deletes the record
// when a terminal is closed, and prunes records of terminals the interface no longer has.
// Nothing here reports an error: whatever fails leaves the terminal without integration.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_core::compute {

// The generated startup files, exactly as the shells receive them.
extern const std::string_view kBashRcfile;
extern const std::string_view kZshEnvFile;
extern const std::string_view kZshRcFile;

// "{data}/terminal-env/{id}.sh" for an id of ASCII letters, digits, "-" and "_" (not
// empty); nothing for any other id, so an id never names a path outside that folder.
std::optional<std::filesystem::path> record_path(const std::filesystem::path& data_dir,
                                                 std::string_view id);

// Makes the file hold exactly `contents`; a file that already does is not written again.
[[nodiscard]] Status install(const std::filesystem::path& path, std::string_view contents);

// Adds the integration to the command of a zsh or bash shell about to start in terminal
// `id`; any other shell, an id that is not plain, or any failure adds nothing.
void prepare(const std::filesystem::path& data_dir, const std::filesystem::path& shell,
             std::string_view id, process::Command& command);

// Deletes the id's record, ignoring every error.
void forget(const std::filesystem::path& data_dir, std::string_view id);

// Deletes every entry of "terminal-env" that is not the record (or its temporary sibling)
// of one of the open ids, ignoring every error.
void prune(const std::filesystem::path& data_dir, const std::vector<std::string>& open_ids);

}  // namespace tep_core::compute
