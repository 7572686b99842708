#pragma once
// User agent files: the agent record, the rules every name and field must pass, the exact
// text of an agent file in the engine's agent folder, reading it back, the mascot file
// beside it, and the listing of the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::user_agents {

struct Mascot {
  std::string color;
  std::string accessory;
  bool operator==(const Mascot&) const = default;
};

struct UserAgent {
  std::string name;
  std::string description;
  std::vector<std::string> skills;
  std::string instructions;
  bool modifiable = true;
  std::optional<Mascot> mascot;
  bool operator==(const UserAgent&) const = default;
};

// The second line of every agent file the application writes.
inline constexpr std::string_view kManagedHeader =
    "# Managed by Quamor (Agents). Edits made here are overwritten.";

// JSON forms: keys in declaration order, "mascot" null when absent. Reading requires
// "name", "description", "skills" and "instructions"; "modifiable" defaults to true;
// other keys are ignored.
Json to_json(const Mascot& mascot);
Json to_json(const UserAgent& agent);
[[nodiscard]] Result<Mascot> mascot_from_json(const Json& value);
[[nodiscard]] Result<UserAgent> agent_from_json(const Json& value);

// {runtime}/xdg-config/opencode/agent/user (not created here).
[[nodiscard]] Result<std::filesystem::path> agents_dir(const env::Env& env);
// {agent folder}/{name}.md and {name}.mascot.json, once the name passes the rules.
[[nodiscard]] Result<std::filesystem::path> agent_file(const env::Env& env, std::string_view name);
[[nodiscard]] Result<std::filesystem::path> mascot_file(const env::Env& env, std::string_view name);

[[nodiscard]] Status validate_name(std::string_view name);
// The description, instructions and skills; the name and mascot are not looked at.
[[nodiscard]] Status validate_fields(const UserAgent& agent);
[[nodiscard]] Status validate_mascot(const Mascot& mascot);

// The full text of the agent file (the mascot is not part of it).
std::string render(const UserAgent& agent);
// The record stored in an agent file, named after the file's stem, without a mascot.
[[nodiscard]] Result<UserAgent> parse(std::string_view name, std::string_view text);
// Whether the text's second line is exactly the managed header.
bool is_managed(std::string_view text);
// The text of an existing application-made agent file.
[[nodiscard]] Result<std::string> read_managed(const std::filesystem::path& path,
                                               std::string_view name);
// The agent's valid mascot, or none (never fails).
std::optional<Mascot> read_mascot(const env::Env& env, std::string_view name);
// The "*.md" entries of a folder as (stem, path), in the folder's own order.
std::vector<std::pair<std::string, std::filesystem::path>> md_files(
    const std::filesystem::path& folder);

}  // namespace tep_core::user_agents
