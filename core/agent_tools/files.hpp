#pragma once
// The five workspace file tools: read_file, list_files, search_files, write_file and
// delete_file.
//
// Every path is walked from a descriptor of the canonical workspace root one component at
// a time, never following a link, and the file is read, hashed, replaced or removed
// through the descriptors that walk opened. A folder swapped for a link between a check
// and the act therefore cannot send the act outside the workspace, and a file swapped
// for a named pipe is refused by what the opened descriptor is, never waited on.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tools/host.hpp"
#include "core/base/result.hpp"

namespace tep_core::acp_tools::files {

inline constexpr std::size_t kReadableLimit = 1'048'576;
inline constexpr std::size_t kSliceLimit = 32'768;
inline constexpr std::size_t kWriteLimit = 49'152;

// The catalogue entries, minus those the policy's denied list withholds.
std::vector<Json> tools(const ToolPolicy& policy);

// Runs one tool under the root; the compact JSON answer or the refusal sentence.
Result<std::string> call(const std::filesystem::path& root, std::string_view tool,
                         const Json& arguments);

// The text of a plain workspace-relative path, or "Use a plain workspace-relative path".
Result<std::string> relative(std::string_view path);

// True when a component names agent or git configuration (any letter case).
bool reserved(std::string_view relative_path);

}  // namespace tep_core::acp_tools::files
