#include "core/user_agents/skills.hpp"

#include <vector>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/env/which.hpp"
#include "core/workspace_files/paths.hpp"

namespace fs = std::filesystem;

namespace tep_core::user_agents {
namespace {

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view strip_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> read_skill_markdown_at(const env::Env& env, const fs::path& location,
                                           const fs::path& workspace) {
  if (location.filename() != "SKILL.md") return fail("A skill file must be called SKILL.md.");
  auto file = workspace_files::detail::canonical(location);
  if (!file) return fail("The skill file could not be found.");
  std::vector<fs::path> roots;
  if (auto config = env::xdg_config_home(env)) roots.push_back(*config / "opencode" / "skills");
  roots.push_back(workspace / ".opencode" / "skills");
  bool inside = false;
  for (const auto& root : roots) {
    auto canonical_root = workspace_files::detail::canonical(root);
    if (canonical_root && workspace_files::is_within(*canonical_root, *file) &&
        *canonical_root != *file) {
      inside = true;
      break;
    }
  }
  if (!inside) return fail("The skill file is not inside an accepted skills folder.");
  auto bytes = read_small_file(*file, kSkillFileLimit);
  if (!bytes) return fail("The skill file could not be read: it must be a file of at most 2 MiB.");
  if (!*bytes) return fail("The skill file could not be found.");
  if (!is_valid_utf8(**bytes)) return fail("The skill file is not UTF-8 text.");
  return std::move(**bytes);
}

std::optional<std::string> skill_name_from_markdown(std::string_view text) {
  // Byte-order marks and white space before the front matter do not count.
  for (;;) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
      text.remove_prefix(3);
    } else if (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                 text.front() == '\n' || text.front() == '\r')) {
      text.remove_prefix(1);
    } else {
      break;
    }
  }
  if (text.substr(0, 3) != "---") return std::nullopt;
  text.remove_prefix(3);
  const auto end = text.find("\n---");
  std::string_view matter = end == std::string_view::npos ? text : text.substr(0, end);
  std::size_t at = 0;
  while (at <= matter.size()) {
    auto next = matter.find('\n', at);
    std::string_view line =
        matter.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    line = strip_spaces(line);
    if (line.substr(0, 5) == "name:") {
      std::string_view value = strip_spaces(line.substr(5));
      while (!value.empty() && (value.front() == '"' || value.front() == '\''))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\''))
        value.remove_suffix(1);
      if (plain_name(value)) return std::string(value);
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return std::nullopt;
}

}  // namespace tep_core::user_agents
