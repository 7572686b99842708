#pragma once
// Small texts the runtime leaves in a workspace or a chosen folder: the session marker,
// handoff notes and Markdown exports, and the never-overwriting names they get.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::runtime {

// Records the trimmed conversation identifier in {active workspace}/.tepwork/session.txt
// (replaced atomically); a blank identifier writes nothing. Holds a library write
// admission.
[[nodiscard]] Status mark_session(const env::Env& env, std::string_view session_id);

// A file-name stem for a free title: control characters and "*/:<>?\| become "-", white
// space and trailing full stops are trimmed, at most 80 characters are kept, an empty
// result is "conversation" and a reserved device name (CON, LPT1, ...) gets a "-".
std::string safe_file_stem(std::string_view title);

// Creates `folder`/{stem}.md, else "{stem} (2).md" ... "{stem} (999).md", exclusively
// (an existing file or link is never opened), writes `contents` and answers the path.
// Fails with "too many files with that name" or the system's error text; a partly written
// file is removed.
[[nodiscard]] Result<std::filesystem::path> write_new_markdown(const std::filesystem::path& folder,
                                                               std::string_view stem,
                                                               std::string_view contents);

// Writes a note into `workspace`/.quamor/handoffs and answers ".quamor/handoffs/{file}".
// Fails with "{workspace} is not a folder", "write parent must be a real workspace
// directory" (a link or file in the way), "write parent is outside the workspace", or
// write_new_markdown's errors.
[[nodiscard]] Result<std::string> write_handoff(std::string_view workspace, std::string_view name,
                                                std::string_view contents);

// Writes a Markdown export into the existing `folder` and answers its full path (the
// folder text as given, joined with the file name).
[[nodiscard]] Result<std::string> write_export_file(std::string_view folder, std::string_view name,
                                                    std::string_view contents);

}  // namespace tep_core::runtime
