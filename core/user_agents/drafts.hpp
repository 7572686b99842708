#pragma once
// The builder agent's drafts folder ("agent-builder" in a workspace) and its formats:
// where it may be, the sorted listing of its tree, reading one draft, the agent draft
// format, a skill's description, `.improving.json`, and the fingerprint that changes
// whenever anything in the folder changes. Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/user_agents/agent_file.hpp"

namespace tep_core::agent_builder {

inline constexpr std::size_t kAgentDraftLimit = 1'048'576;
inline constexpr std::size_t kSkillDraftLimit = 2'097'152;

enum class EntryKind : std::uint8_t { File, Folder, Other };

struct Entry {
  std::string rel;  // components joined with "/", each read as UTF-8 (invalid bytes U+FFFD)
  std::filesystem::path path;
  EntryKind kind = EntryKind::Other;
};

struct Improving {
  std::vector<std::string> agents;
  std::vector<std::string> skills;
};

// The drafts folder of `workspace`, none when it has none, or "outside the workspace".
[[nodiscard]] Result<std::optional<std::filesystem::path>> drafts_dir(
    const env::Env& env, const std::filesystem::path& workspace);
// Every entry of the tree (links never followed), sorted by `rel` in byte order.
[[nodiscard]] Result<std::vector<Entry>> walk(const std::filesystem::path& drafts);
// The text of one draft file of at most `limit` bytes. It is opened without following a
// link and the opened file itself is checked, so the check and the read see one file.
[[nodiscard]] Result<std::string> read_draft(const std::filesystem::path& path, std::size_t limit);
std::string_view unquote(std::string_view text);
[[nodiscard]] Result<user_agents::UserAgent> parse_agent_draft(std::string_view name,
                                                               std::string_view text);
std::string skill_description(std::string_view text);
Improving read_improving(const std::filesystem::path& drafts);
// 64 hexadecimal digits over every name and file content of the listing. Each field is
// written with its length and each file as the digest of its content, so no two
// different trees feed the same bytes.
[[nodiscard]] Result<std::string> fingerprint(const std::vector<Entry>& entries);

}  // namespace tep_core::agent_builder
