// Which folders of an older library move, and whether the data root's volume has room.
// Nothing here changes the disk: every refusal leaves the user's folders as they are.
#include "core/library/migration_sources.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/library/path_rules.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWorktreeRefusal =
    "A linked Git worktree needs relocation before this library can move; its existing files "
    "are unchanged";
constexpr const char* kUnclassified =
    "Some conversations use an unclassified custom folder. The previous library remains in "
    "place; review its ownership before migration";
constexpr const char* kCapacityUnreadable = "Could not read the available storage capacity";

// A `df` that never returns (a stalled network mount) must not hold the library's
// maintenance forever; a healthy one answers in milliseconds.
constexpr std::chrono::seconds kDfTimeLimit{60};

// The path rebuilt from its components. A trailing separator or a final "." would make
// the system resolve a symbolic link in the last place, so every "without following a
// link" look goes through this form.
fs::path plain_form(const fs::path& path) {
  fs::path out;
  for (const auto& c : components(path)) out /= c;
  return out;
}

// A project record is a JSON object whose "id" and "name", where present, are strings.
bool parses_as_project(const std::string& text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return false;
  for (const char* key : {"id", "name"}) {
    auto it = value->find(key);
    if (it != value->end() && !it->is_string()) return false;
  }
  return true;
}

Result<bool> is_project(const fs::path& folder) {
  const fs::path record = folder / ".tepwork" / "project.json";
  // Only a regular file can be a record. Reading a FIFO or a device through a link would
  // block or never end while the library is held for maintenance.
  struct stat st {};
  if (::stat(record.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  auto text = TRY(read_optional(record));
  return text && parses_as_project(*text);
}

// The folders of `sub` (projects or sessions) of a custom library that move: projects and
// the working folders of conversations, in the order the system lists them.
Status collect(const fs::path& candidate, const char* sub, const Conversations& conversations,
               std::vector<Source>& sources) {
  const fs::path folder = candidate / sub;
  if (!TRY(exists_following(folder))) return {};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(os_error_text(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(os_error_text(err));

  for (const auto& name : names) {
    const fs::path entry = folder / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) continue;
    bool moves = TRY(is_project(entry));
    for (std::size_t i = 0; !moves && i < conversations.size(); ++i)
      moves = same_folder(conversations[i].second, entry);
    if (moves) sources.push_back(TRY(source(entry, fs::path(sub) / name)));
  }
  return {};
}

std::string last_line(const std::string& text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (rest.empty()) return {};
  const auto cut = rest.rfind('\n');
  std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  // With LC_ALL=C the report is ASCII, so ASCII blanks separate its columns.
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// An unsigned decimal number with an optional leading "+"; nothing on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<Identity> identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(plain_form(path).c_str(), &st) != 0) return fail(os_error_text(errno));
  const auto device =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(st.st_dev)));
  return Identity{device, static_cast<std::uint64_t>(st.st_ino)};
}

Result<Source> source(const fs::path& from, const fs::path& relative) {
  const fs::path folder = plain_form(from);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return fail("Managed library root is a symbolic link: " + from.string());
  auto entries = TRY(inventory(folder));
  for (const auto& e : entries) {
    const auto parts = components(e.path);
    const std::size_t n = parts.size();
    if (n >= 2 && parts[n - 2] == ".git" && parts[n - 1] == "worktrees")
      return fail(kWorktreeRefusal);
    if (n >= 1 && parts[n - 1] == ".git" && !e.directory) return fail(kWorktreeRefusal);
  }
  Source s;
  s.from = from;
  s.relative = relative;
  s.entries = std::move(entries);
  s.identity = TRY(identity(folder));
  return s;
}

Result<FoundSources> inventory_sources(const env::Env& env,
                                       const std::optional<std::string>& base_text,
                                       const Conversations& conversations) {
  std::optional<fs::path> default_folder;
  if (env.documents_dir()) default_folder = *env.documents_dir() / "Quamor";

  fs::path candidate;
  bool is_default = false;
  if (base_text) {
    candidate = fs::path(trim_white_space(*base_text));
  } else if (default_folder) {
    candidate = *default_folder;
    is_default = true;
  } else {
    return FoundSources{};
  }

  if (same_components(candidate, root(env))) return FoundSources{};
  if (!candidate.is_absolute()) return fail("The saved library path is not absolute");

  if (!TRY(exists_following(candidate))) {
    bool in_use = false;
    for (const auto& [id, folder] : conversations)
      if (lies_within(folder, candidate)) in_use = true;
    if (is_default && !in_use) return FoundSources{};
    return fail("Connect or restore the existing library at " + candidate.string() +
                " before retrying");
  }

  if (default_folder && same_folder(candidate, *default_folder)) {
    FoundSources found;
    found.sources.push_back(TRY(source(candidate, fs::path())));
    return found;
  }

  // A custom folder: only its projects and the working folders of conversations move;
  // whatever else the user keeps there stays.
  FoundSources found;
  for (const char* sub : {"projects", "sessions"})
    TRY_STATUS(collect(candidate, sub, conversations, found.sources));
  for (const auto& [id, folder] : conversations) {
    if (!lies_within(folder, candidate)) continue;
    bool covered = false;
    for (const auto& s : found.sources)
      if (lies_within(folder, s.from)) covered = true;
    if (!covered) return fail(kUnclassified);
  }
  found.warnings.push_back("Unrelated files in the custom folder " + candidate.string() +
                           " were left in place");
  return found;
}

Status verify_free_space(const fs::path& data_root, std::uint64_t needed) {
  process::Command df("df");
  df.search_path(process::PathSearch::Yes)
      .arg("-Pk")
      .arg(data_root.string())
      .set_env("LC_ALL", "C")
      .set_stdin(process::Stdio::Null);
  auto output = process::run_capture(std::move(df), kDfTimeLimit);
  if (!output) {
    // The process layer names the program; the sentence here already says what was tried.
    std::string text = output.error().message();
    const std::string prefix = "Could not start df: ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return fail("Check free storage: " + text);
  }
  if (output->timed_out || !output->status.success())
    return fail("Could not verify free storage for migration");

  const auto line = last_line(to_valid_utf8(output->stdout_text));
  const auto parts = fields(line);
  if (parts.size() < 4) return fail(kCapacityUnreadable);
  const auto blocks = parse_u64(parts[3]);
  if (!blocks || *blocks > std::numeric_limits<std::uint64_t>::max() / 1024)
    return fail(kCapacityUnreadable);
  const std::uint64_t available = *blocks * 1024;
  if (available < needed)
    return fail("Not enough free storage: " + std::to_string(needed) + " bytes needed, " +
                std::to_string(available) + " available. Original data is unchanged");
  return {};
}

}  // namespace tep_core::library
