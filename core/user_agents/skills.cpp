/*
 * Finds, reads, saves, installs and moves skill files. Reading and saving both go through
 * skill_markdown_path_at, which resolves links before it decides whether a file lies in a skill
 * folder and may be edited. Saving and installing take the skill's name from the front matter,
 * while listing and adoption go by the folder name. The operations that write ask for the write
 * admission first, hold it in a local until they return, and restart a running engine only after
 * the files are in place.
 */
#include "core/user_agents/skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"
#include "core/user_agents/engine_files.hpp"
#include "core/workspace_files/paths.hpp"

namespace fs = std::filesystem;

namespace tep_core::user_agents {
namespace {

// Turns a folder that cannot be resolved into nullopt, so a skill root that does not exist matches
// no file instead of failing the whole check.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// Removes a folder tree without following any link in it (a link is removed as a link).
Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Copies `source` into a fresh sibling of `target`, then puts it in place of whatever was
// at `target`, so a copy that fails never costs the skill that was installed there.
Status copy_into_place(const fs::path& source, const fs::path& target) {
  // The staged copy sits beside the target so that the last step is a rename within one folder.
  // Its leading dot makes it a name sanitize_skill_name refuses, and the random part keeps two
  // attempts apart.
  const fs::path staged =
      target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".new");
  if (auto copied = copy_dir(source, staged, CopyLinks::Refuse); !copied) {
    (void)remove_tree(staged);
    return copied;
  }
  std::error_code ec;
  const fs::path old =
      target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".old");
  // symlink_status looks at the entry itself, so even a dangling link at the target counts as
  // something to move aside.
  const bool had = fs::exists(fs::symlink_status(target, ec));
  if (had) {
    // A folder cannot be renamed over one that has content, so the old skill steps aside first and
    // can be put back until the new one is in place.
    fs::rename(target, old, ec);
    if (ec) {
      (void)remove_tree(staged);
      return fail(ec.message());
    }
  }
  fs::rename(staged, target, ec);
  if (ec) {
    // The message is taken before the rollback, because the rename that restores the old skill
    // overwrites ec.
    const std::string error = ec.message();
    if (had) fs::rename(old, target, ec);
    (void)remove_tree(staged);
    return fail(error);
  }
  if (had) (void)remove_tree(old);
  return {};
}

}  // namespace

Result<fs::path> app_skills_dir(const env::Env& env) {
  return TRY(env::xdg_config_home(env)) / "opencode" / "skills";
}

Result<fs::path> user_skills_dir(const env::Env& env) { return TRY(app_skills_dir(env)) / "user"; }

// A workspace without a skills folder gives an empty list, not an error. Both type tests follow
// links, so a linked skill folder is listed here although adoption refuses it.
std::vector<fs::path> workspace_skill_dirs(const fs::path& workspace) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(workspace / ".opencode" / "skills", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    if (!fs::is_regular_file(it->path() / "SKILL.md", type_ec)) continue;
    out.push_back(it->path());
  }
  return out;
}

Result<std::vector<std::string>> workspace_skill_names(const env::Env& env) {
  const fs::path workspace = TRY(env::workspace_dir(env));
  std::vector<std::string> out;
  for (const fs::path& dir : workspace_skill_dirs(workspace)) {
    std::string name = dir.filename().string();
    if (is_valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> sanitize_skill_name(std::string_view text) {
  // The empty test comes first because front() needs a character. With a leading dot barred here
  // and "/" barred below, an accepted name is one path component and never "..", so callers can
  // append it to a folder.
  if (text.empty() || text.size() > 64 || text.front() == '.') return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(text);
}

// Scans the front matter line by line rather than parsing YAML: the first `name:` line with a
// valid value wins, and a `name:` after the closing fence never counts.
std::optional<std::string> skill_name_from_markdown(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // body, and the views cut from it, point into this string, so it must outlive the scan.
  const std::string rest = trim_white_space_start(text);
  std::string_view body = rest;
  if (body.substr(0, 3) != "---") return std::nullopt;
  body.remove_prefix(3);
  // The line break is part of the search, so dashes within a line do not close the block. In
  // "---\nname: demo\n---\nbody" the text after the opening fence has its closing break at index
  // 11, and the 11 characters before it are scanned.
  const auto end = body.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view matter = body.substr(0, end);
  std::size_t at = 0;
  while (at <= matter.size()) {
    const auto next = matter.find('\n', at);
    std::string_view line =
        matter.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed = trim_white_space(line);
    if (trimmed.size() > 4 && trimmed.compare(0, 5, "name:") == 0) {
      std::string_view value = trimmed;
      value.remove_prefix(5);
      const std::string inner = trim_white_space(value);
      value = inner;
      while (!value.empty() && (value.front() == '"' || value.front() == '\''))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\''))
        value.remove_suffix(1);
      // An invalid value does not end the search: `name: has space` followed by `name: second`
      // answers second.
      if (auto name = sanitize_skill_name(value)) return name;
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return std::nullopt;
}

Result<std::pair<fs::path, bool>> skill_markdown_path_at(const env::Env& env,
                                                         const fs::path& location,
                                                         const fs::path& workspace) {
  if (location.filename() != "SKILL.md")
    return fail("the selected skill does not point to a SKILL.md file");
  std::error_code ec;
  // All checks after this use the resolved path, so a link is judged by the file it leads to, not
  // by the folder it sits in.
  const fs::path file = fs::canonical(location, ec);
  if (ec) return fail("could not open the skill file: " + ec.message());
  if (!fs::is_regular_file(file, ec)) return fail("the selected skill is not a file");
  const fs::path app = TRY(app_skills_dir(env));
  const fs::path user = TRY(user_skills_dir(env));
  const auto app_root = canonical_or_none(app);
  const auto user_root = canonical_or_none(user);
  const auto workspace_root = canonical_or_none(workspace / ".opencode" / "skills");
  if (workspace_root && lies_within(file, *workspace_root)) return std::pair{file, true};
  if (app_root && lies_within(file, *app_root))
    return std::pair{file, user_root && lies_within(file, *user_root)};
  return fail("the skill file is outside the selected workspace and app profile");
}

Result<SkillMarkdownFile> read_skill_markdown_at(const env::Env& env, const fs::path& location,
                                                 const fs::path& workspace) {
  const auto [file, editable] = TRY(skill_markdown_path_at(env, location, workspace));
  std::error_code ec;
  // The size is asked before the read so that an oversized file is refused without being loaded.
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(ec.message());
  if (size > kSkillFileLimit) return fail("the skill file is too large to display (maximum 2 MB)");
  auto bytes = read_whole_file(file);
  if (!bytes || !*bytes)
    return fail("could not read the skill file as text: " +
                (bytes ? std::string("No such file or directory") : bytes.error().message()));
  if (!is_valid_utf8(**bytes))
    return fail("could not read the skill file as text: stream did not contain valid UTF-8");
  return SkillMarkdownFile{std::move(**bytes), editable};
}

Result<SkillMarkdownFile> read_skill_markdown(const env::Env& env, const fs::path& location) {
  return read_skill_markdown_at(env, location, TRY(env::workspace_dir(env)));
}

Status save_skill_markdown(const env::Env& env, const fs::path& location,
                           const std::string& content) {
  auto admission = TRY(admit_write(env));
  const fs::path workspace = TRY(env::workspace_dir(env));
  const auto [file, editable] = TRY(skill_markdown_path_at(env, location, workspace));
  if (!editable) return fail("bundled skills are read-only");
  if (content.size() > kSkillFileLimit)
    return fail("the skill file is too large to save (maximum 2 MB)");
  auto current = read_whole_file(file);
  if (!current || !*current)
    return fail("could not read the current skill file: " +
                (current ? std::string("No such file or directory") : current.error().message()));
  if (!is_valid_utf8(**current))
    return fail("could not read the current skill file: stream did not contain valid UTF-8");
  // The stored file is read again so that the new name is compared with what is on disk now, not
  // with what an editor loaded earlier.
  const auto old_name = skill_name_from_markdown(**current);
  if (!old_name) return fail("the current file is not a valid SKILL.md");
  const auto new_name = skill_name_from_markdown(content);
  if (!new_name) return fail("the edited file needs YAML frontmatter with a valid `name:`");
  if (*old_name != *new_name) return fail("renaming a skill from this editor is not supported");
  TRY_STATUS(write_atomic(file, content));
  // The new content is already on disk here; a failing restart is returned as an error without
  // undoing the save.
  return restart_running_engine(env);
}

Result<std::string> install_skill_markdown(const env::Env& env, const std::string& text) {
  auto admission = TRY(admit_write(env));
  // A skill that installs must open again in the skill editor, which shows files up to the
  // same limit.
  if (text.size() > kSkillFileLimit)
    return fail("the skill file is too large to install (maximum 2 MB)");
  const auto name = skill_name_from_markdown(text);
  if (!name) return fail("not a skill file: it needs YAML frontmatter with a `name:`");
  std::error_code ec;
  if (fs::is_regular_file(TRY(app_skills_dir(env)) / *name / "SKILL.md", ec))
    return fail("a bundled skill is already called \"" + *name + "\"");
  const fs::path folder = TRY(user_skills_dir(env)) / *name;
  // An existing folder is no error: installing over a user skill replaces its SKILL.md and keeps
  // its other files, whereas adoption swaps the whole folder.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  TRY_STATUS(write_atomic(folder / "SKILL.md", text));
  TRY_STATUS(restart_running_engine(env));
  return *name;
}

Result<std::vector<std::string>> adopt_workspace_skills(const env::Env& env,
                                                        const std::vector<std::string>& known) {
  auto admission = TRY(admit_write(env));
  const fs::path user = TRY(user_skills_dir(env));
  const fs::path workspace = TRY(env::workspace_dir(env));
  std::vector<std::string> adopted;
  std::error_code ec;
  // When the skills folder does not exist, ec stops the loop before its first pass and the answer
  // is an empty list.
  fs::directory_iterator it(workspace / ".opencode" / "skills", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dir = it->path();
    std::error_code type_ec;
    if (!fs::is_directory(dir, type_ec) || !fs::is_regular_file(dir / "SKILL.md", type_ec))
      continue;
    const std::string name = dir.filename().string();
    if (!is_valid_utf8(name)) continue;
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    if (!sanitize_skill_name(name)) continue;
    // The workspace is writable by agents: a link anywhere in the skill (the skill folder
    // itself included) would carry whatever it points to into every workspace, so the
    // skill is refused before anything is removed.
    if (fs::is_symlink(fs::symlink_status(dir, type_ec)))
      return fail(dir.string() + " is a link, not a file");
    fs::create_directories(user, type_ec);
    if (type_ec) return fail(type_ec.message());
    TRY_STATUS(copy_into_place(dir, user / name));
    // The skill is installed by now, so a workspace copy that cannot be removed is only reported
    // and the name still counts as adopted.
    if (auto removed = remove_tree(dir); !removed)
      std::fprintf(stderr, "could not remove the workspace copy of %s: %s\n", name.c_str(),
                   removed.error().message().c_str());
    adopted.push_back(name);
  }
  if (!adopted.empty()) TRY_STATUS(restart_running_engine(env));
  return adopted;
}

}  // namespace tep_core::user_agents
