#include "core/provenance/git_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/provenance/change_journal.hpp"
#include "core/provenance/index_file.hpp"
#include "core/provenance/loose_objects.hpp"
#include "core/provenance/pack_writer.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

// The repository one snapshot writes into, settled under `git_lock` before any git child
// that reads the repository starts.
struct Repo {
  fs::path root;     // the workspace, the work tree of every child
  fs::path git_dir;  // the workspace's own repository folder, never one outside it
  fs::path index;    // the private index, in that folder
  // Settings put over the configuration files for every child (see program_overrides).
  std::vector<std::pair<std::string, std::string>> overrides;
  // False when the configuration changes how a file becomes a blob or an entry beyond its
  // bytes and its executable bit (line-end conversion, a file of attributes, modes or
  // names the index settles): only the index then gives what `add -A` would.
  bool plain_entries = true;
  // The object folder when this process may read and write its loose objects itself
  // (see LooseObjects): the repository's own, not shared with a repository elsewhere,
  // with SHA-1 names, and nothing in the configuration that changes how git writes an
  // object file (file modes for a shared repository, a sync of each object, a second
  // object format kept beside the first). Empty: git children read and write them.
  fs::path objects;
  // Whether refs are kept as files (HEAD is then the file that names the branch).
  bool file_refs = true;
  // Whether commits are written in UTF-8, which needs no `encoding` header.
  bool utf8_commits = true;
  // Whether the repository checks out only part of its tree: `add` then leaves out what
  // lies outside that part, which only git judges.
  bool sparse = false;
};

// Whether a child is given the private index as GIT_INDEX_FILE, or an index that does not
// exist (git then reads an empty one and writes none: a step that must not pay for, or be
// swayed by, the entries of the private index).
enum class Indexed { No, Yes, Empty };

// Variables of the application's environment that would point git at another repository,
// work tree, index or object store than the one checked here, or add configuration that
// the overrides below could not outrank (git reads GIT_CONFIG_PARAMETERS after
// GIT_CONFIG_COUNT).
constexpr const char* kRepositoryVariables[] = {"GIT_DIR",
                                                "GIT_WORK_TREE",
                                                "GIT_INDEX_FILE",
                                                "GIT_OBJECT_DIRECTORY",
                                                "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                "GIT_COMMON_DIR",
                                                "GIT_NAMESPACE",
                                                "GIT_CONFIG",
                                                "GIT_CONFIG_PARAMETERS",
                                                "GIT_CONFIG_COUNT",
                                                "GIT_EXTERNAL_DIFF",
                                                "GIT_SSH_COMMAND",
                                                "GIT_ASKPASS",
                                                "GIT_EDITOR",
                                                "GIT_PAGER"};

process::Command git(const Repo& repo, const std::vector<std::string>& args, Indexed indexed) {
  process::Command command("git");
  // Hooks, the file-system monitor, signing and automatic maintenance are programs a
  // repository can name; none of them runs for a snapshot.
  command.add_args({"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                    "commit.gpgSign=false", "-c", "gc.auto=0", "-c", "maintenance.auto=false"});
  // The private index is split: a step rewrites only the small private part, and the
  // whole listing stays in a shared part (`.git/sharedindex.{hash}`) that git replaces
  // once enough entries changed. No shared part may expire: git would otherwise delete,
  // whenever it writes a new one, every other shared part older than two weeks, the user's
  // own index's among them. This application removes only the shared parts it wrote (see
  // tidy_shared_indexes).
  if (indexed != Indexed::No) {
    command.add_args({"-c", "core.splitIndex=true", "-c", "splitIndex.sharedIndexExpire=never"});
  }
  command.add_args(args).search_path(process::PathSearch::Yes).current_dir(repo.root);
  for (const char* name : kRepositoryVariables) command.remove_env(name);
  // The repository is named outright, so git never looks for one itself: a `.git` that
  // changed since it was checked, or the `core.worktree` of its configuration, cannot
  // move a snapshot elsewhere.
  if (!repo.git_dir.empty()) {
    command.set_env("GIT_DIR", repo.git_dir.string()).set_env("GIT_WORK_TREE", repo.root.string());
  }
  if (!repo.overrides.empty()) {
    command.set_env("GIT_CONFIG_COUNT", std::to_string(repo.overrides.size()));
    for (std::size_t i = 0; i < repo.overrides.size(); ++i) {
      command.set_env(fmt::format("GIT_CONFIG_KEY_{}", i), repo.overrides[i].first)
          .set_env(fmt::format("GIT_CONFIG_VALUE_{}", i), repo.overrides[i].second);
    }
  }
  command.set_env("GIT_AUTHOR_NAME", std::string(kAuthorName))
      .set_env("GIT_AUTHOR_EMAIL", std::string(kAuthorEmail))
      .set_env("GIT_COMMITTER_NAME", std::string(kAuthorName))
      .set_env("GIT_COMMITTER_EMAIL", std::string(kAuthorEmail))
      .set_env("LC_ALL", "C")
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  if (indexed == Indexed::Yes) command.set_env("GIT_INDEX_FILE", repo.index.string());
  if (indexed == Indexed::Empty) {
    command.set_env("GIT_INDEX_FILE", (repo.git_dir / "tepwork-index.none").string());
  }
  return command;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// The child's standard output, or the sentence of a child that could not start or failed.
Result<std::string> capture_command(process::Command command,
                                    const std::vector<std::string>& args) {
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output) {
    std::string error = output.error().message();
    constexpr std::string_view kPrefix = "Could not start git: ";
    if (error.starts_with(kPrefix)) error.erase(0, kPrefix.size());
    return fail(fmt::format("git {} failed to start: {}", joined(args), error));
  }
  if (!output->status.success()) {
    std::string detail = trim_white_space(to_valid_utf8(output->stderr_text));
    return fail(fmt::format("git {} failed{}", joined(args), detail.empty() ? "" : ": " + detail));
  }
  return std::move(output->stdout_text);
}

Result<std::string> capture(const Repo& repo, const std::vector<std::string>& args,
                            Indexed indexed = Indexed::No) {
  return capture_command(git(repo, args, indexed), args);
}

Status run(const Repo& repo, const std::vector<std::string>& args, Indexed indexed = Indexed::No) {
  TRY(capture(repo, args, indexed));
  return {};
}

std::optional<std::string> rev_parse(const Repo& repo, const std::string& revision) {
  auto output = capture(repo, {"rev-parse", "--verify", "--quiet", revision});
  if (!output) return std::nullopt;
  std::string text = trim_white_space(to_valid_utf8(*output));
  if (text.empty()) return std::nullopt;
  return text;
}

// Probed once for each PATH it is found on: a snapshot runs several git commands anyway,
// and a git gone since is reported by the first of them that cannot start. Called with
// git_lock() held, which guards the remembered PATH.
bool git_available() {
  static std::optional<std::string> found_on;
  const char* path = std::getenv("PATH");
  const std::string current = path ? path : "";
  if (found_on == current) return true;
  process::Command probe("git");
  probe.arg("--version")
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(probe), std::nullopt);
  const bool found = output && output->status.success();
  if (found) found_on = current;
  return found;
}

bool exists_following(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> regular_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(to_valid_utf8(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

Status write_plain(const fs::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return fail(std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int saved = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return fail(std::strerror(saved));
  return {};
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.string());
  }
  return out;
}

// Whether `path` (made canonical: links resolved) lies strictly inside the canonical
// folder `root`.
bool strictly_inside(const fs::path& root, const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return false;
  const auto outer = components(root);
  const auto inner = components(resolved);
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string refusal(const fs::path& workspace, std::string_view why) {
  return fmt::format(
      "The snapshot of {} was not taken: its .git {}. Snapshots are written only into a "
      "repository inside the workspace; nothing was changed.",
      workspace.string(), why);
}

// The repository folder of the workspace, checked to be its own: nothing when `.git` does
// not exist yet (the snapshot creates it). Only a real `.git` folder qualifies. A `.git`
// that is a link, or a `gitdir:` file (a worktree, a submodule, a separated repository),
// names a repository elsewhere, and snapshots would land there under that repository's
// configuration; git would even stage a repository folder kept inside the workspace under
// another name as ordinary files. A `.git` folder whose `commondir` (a linked worktree's
// pointer to its repository) names a folder outside is refused for the same reason.
Result<std::optional<fs::path>> own_repository(const fs::path& workspace) {
  const fs::path dot_git = workspace / ".git";
  struct stat info {};
  if (::lstat(dot_git.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(refusal(workspace, "cannot be read (" + std::string(std::strerror(errno)) + ")"));
  }
  if (S_ISLNK(info.st_mode)) return fail(refusal(workspace, "is a link to another folder"));
  if (S_ISREG(info.st_mode)) {
    auto text = read_small_file(dot_git, 64 * 1024);
    std::string named =
        text && *text ? trim_white_space((**text).substr(0, (**text).find('\n'))) : std::string();
    return fail(
        refusal(workspace, named.starts_with("gitdir:")
                               ? "is a file that names another repository folder (" + named + ")"
                               : "is a file, not a repository folder"));
  }
  if (!S_ISDIR(info.st_mode)) return fail(refusal(workspace, "is not a repository folder"));
  const fs::path commondir = dot_git / "commondir";
  if (::lstat(commondir.c_str(), &info) == 0) {
    std::error_code error;
    const fs::path root = fs::canonical(workspace, error);
    auto text = read_small_file(commondir, 64 * 1024);
    fs::path named(text && *text ? trim_white_space(**text) : std::string());
    fs::path common = named.is_relative() ? dot_git / named : named;
    if (error || named.empty() || !strictly_inside(root, common)) {
      return fail(refusal(workspace, "shares its refs with a repository outside the workspace"));
    }
  }
  return dot_git;
}

Status ensure_snapshot_repo(const fs::path& workspace) {
  // `init` alone runs without a named repository: it makes `.git` in its working folder.
  Repo bare;
  bare.root = workspace;
  TRY_STATUS(run(bare, {"init"}));
  if (auto marked = write_plain(workspace / ".git" / ".tepwork-snapshots", "1"); !marked) {
    return fail("could not mark snapshot repo: " + marked.error().message());
  }
  if (!exists_following(workspace / ".gitignore")) {
    if (auto written = write_plain(workspace / ".gitignore", managed_gitignore()); !written) {
      return fail("could not write .gitignore: " + written.error().message());
    }
  }
  return {};
}

// Configuration variables whose value is a program git starts for a file: the clean and
// smudge filters (and the long-running filter process) that `.gitattributes` names, the
// diff text converters and external diff commands, and the merge drivers. Staging runs
// the filters; the others are cleared too, so no later change to the steps can start one.
constexpr std::pair<std::string_view, std::string_view> kProgramVariables[] = {
    {"filter", "clean"},  {"filter", "smudge"}, {"filter", "process"},
    {"diff", "textconv"}, {"diff", "command"},  {"merge", "driver"}};

// Reads the configuration once (which starts no program) and settles two things from it.
// `Repo::overrides`: settings that switch off every driver program the configuration
// names, wherever it was set (the repository's own file, a file it includes, the user's
// files): each such variable is set to the empty value, which git takes as "no program",
// and a filter is no longer required, so a file goes into the snapshot as its bytes stand.
// `Repo::plain_entries`: whether a changed file's entry follows from its bytes and mode
// alone (see tree_from_parent).
Status read_configuration(Repo& repo) {
  const std::string listed = TRY(capture(repo, {"config", "--list", "-z"}));
  std::set<std::pair<std::string, std::string>> drivers;   // (section, driver name)
  std::map<std::string, std::optional<std::string>> core;  // the last value of each setting
  std::size_t start = 0;
  while (start < listed.size()) {
    std::size_t end = listed.find('\0', start);
    if (end == std::string::npos) end = listed.size();
    // "key\nvalue", or "key" alone for a setting written without a value (true).
    const std::string item = listed.substr(start, end - start);
    start = end + 1;
    const std::size_t newline = item.find('\n');
    const std::string key = item.substr(0, newline);
    if (key.starts_with("core.") || key.starts_with("extensions.") || key.starts_with("i18n.")) {
      core[key] = newline == std::string::npos
                      ? std::nullopt
                      : std::optional<std::string>(item.substr(newline + 1));
    }
    const std::size_t first = key.find('.');
    const std::size_t last = key.rfind('.');
    if (first == std::string::npos || last <= first) continue;
    const std::string section = key.substr(0, first);
    const std::string variable = key.substr(last + 1);
    for (const auto& [program_section, program_variable] : kProgramVariables) {
      if (section == program_section && variable == program_variable) {
        drivers.emplace(section, key.substr(first + 1, last - first - 1));
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [section, name] : drivers) {
    for (const auto& [program_section, program_variable] : kProgramVariables) {
      if (program_section == section) {
        out.emplace_back(fmt::format("{}.{}.{}", section, name, program_variable), "");
      }
    }
    if (section == "filter") out.emplace_back(fmt::format("filter.{}.required", name), "false");
  }
  repo.overrides = std::move(out);
  auto truth = [&](const std::string& key) -> std::optional<bool> {
    auto it = core.find(key);
    if (it == core.end()) return std::nullopt;
    if (!it->second) return true;
    const std::string value = to_lower_ascii(*it->second);
    if (value == "true" || value == "yes" || value == "on" || value == "1") return true;
    if (value == "false" || value == "no" || value == "off" || value == "0" || value.empty())
      return false;
    return std::nullopt;  // "input" for line ends, or a value git alone interprets
  };
  const auto autocrlf = core.find("core.autocrlf");
  repo.plain_entries = truth("core.filemode").value_or(true) &&
                       (autocrlf == core.end() || truth("core.autocrlf") == false) &&
                       !core.contains("core.attributesfile") && !core.contains("core.eol") &&
                       !truth("core.ignorecase").value_or(false) &&
                       !truth("core.precomposeunicode").value_or(false);
  // Objects written here must be the ones git would write (see Repo::objects).
  const auto format = core.find("extensions.objectformat");
  const bool sha1 =
      format == core.end() || (format->second && to_lower_ascii(*format->second) == "sha1");
  const bool own_objects = sha1 && !core.contains("extensions.compatobjectformat") &&
                           !core.contains("core.sharedrepository") &&
                           !core.contains("core.fsync") &&
                           !truth("core.fsyncobjectfiles").value_or(false);
  // A folder whose `commondir` names the repository it shares objects with keeps none of
  // its own.
  if (!own_objects || exists_no_follow(repo.git_dir / "commondir")) repo.objects.clear();
  repo.sparse = truth("core.sparsecheckout").value_or(false);
  const auto storage = core.find("extensions.refstorage");
  repo.file_refs =
      storage == core.end() || (storage->second && to_lower_ascii(*storage->second) == "files");
  const auto encoding = core.find("i18n.commitencoding");
  repo.utf8_commits = encoding == core.end() ||
                      (encoding->second && (to_lower_ascii(*encoding->second) == "utf-8" ||
                                            to_lower_ascii(*encoding->second) == "utf8"));
  return {};
}

// Nested repositories the private index records as gitlinks and that still exist.
std::vector<std::string> recorded_repos(const Repo& repo) {
  const fs::path& workspace = repo.root;
  std::vector<std::string> out;
  auto listing = capture(repo, {"ls-files", "-s", "-z"}, Indexed::Yes);
  if (!listing) return out;
  for (const auto& piece : split_nul(*listing)) {
    std::size_t tab = piece.find('\t');
    if (tab == std::string::npos) continue;
    if (!piece.substr(0, tab).starts_with("160000 ")) continue;
    std::string path = piece.substr(tab + 1);
    if (exists_following(workspace / path / ".git")) out.push_back(path);
  }
  return out;
}

// Nested repositories without a commit that a failed `add` names.
std::vector<std::string> commitless_repos(std::string_view error) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= error.size()) {
    std::size_t end = error.find('\n', start);
    if (end == std::string_view::npos) end = error.size();
    std::string_view line = error.substr(start, end - start);
    start = end + 1;
    if (line.find("does not have a commit checked out") == std::string_view::npos) continue;
    std::size_t open = line.find('\'');
    if (open == std::string_view::npos) continue;
    std::size_t close = line.find('\'', open + 1);
    if (close == std::string_view::npos) continue;
    std::string path(line.substr(open + 1, close - open - 1));
    while (!path.empty() && path.back() == '/') path.pop_back();
    out.push_back(path);
  }
  return out;
}

constexpr std::size_t kWorkers = 4;

// Runs `work(i, worker)` for every i below `count`, on up to four threads (the caller's
// among them) when there is enough to share: the whole sequence looks at every file of a
// tree of a hundred thousand, and a look costs the same on any core. `worker` (0 to 3)
// names the thread that runs it, for state each thread keeps.
template <typename Work>
void on_workers(std::size_t count, const Work& work) {
  constexpr std::size_t kShare = 64;
  const std::size_t threads = std::min<std::size_t>(kWorkers, (count + kShare - 1) / kShare);
  std::atomic<std::size_t> next{0};
  auto run = [&](std::size_t worker) {
    for (std::size_t at = next.fetch_add(kShare); at < count; at = next.fetch_add(kShare)) {
      for (std::size_t i = at; i < std::min(count, at + kShare); ++i) work(i, worker);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
  run(0);
  for (auto& helper : helpers) helper.join();
}

// The same for work that keeps no state of its own.
template <typename Work>
void on_threads(std::size_t count, const Work& work) {
  on_workers(count, [&](std::size_t i, std::size_t) { work(i); });
}

// What one entry of the workspace is, without following a link, and for a link the size
// of the file it points to.
struct Look {
  bool found = false;
  struct stat info {};
  std::uint64_t followed = 0;
};

// Each of `paths` (relative to `workspace`) looked at, side by side, in their order.
std::vector<Look> look_at(const fs::path& workspace, const std::vector<std::string>& paths) {
  std::vector<Look> looks(paths.size());
  on_threads(paths.size(), [&](std::size_t i) {
    const fs::path full = workspace / paths[i];
    looks[i].found = ::lstat(full.c_str(), &looks[i].info) == 0;
    if (looks[i].found && S_ISLNK(looks[i].info.st_mode)) {
      looks[i].followed = regular_size(full).value_or(0);
    }
  });
  return looks;
}

// Every regular file of the working tree at or above the per-file limit, as relative
// paths. Repositories nested in the tree (and `.git` folders) are not entered: git does
// not stage their files either. The folders of one depth are read side by side.
std::vector<std::string> oversized_files(const fs::path& workspace) {
  struct Found {
    std::vector<std::string> folders;
    std::vector<std::string> big;
  };
  std::vector<std::string> level{""};
  std::vector<std::string> out;
  while (!level.empty()) {
    std::vector<Found> found(level.size());
    on_threads(level.size(), [&](std::size_t i) {
      const std::string& prefix = level[i];
      UniqueFd folder(::open((prefix.empty() ? workspace : workspace / prefix).c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return;
      DIR* listing = ::fdopendir(::dup(folder.get()));
      if (listing == nullptr) return;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(info.st_mode)) {
          if (name == ".git") continue;
          struct stat nested {};
          if (::fstatat(folder.get(), (name + "/.git").c_str(), &nested, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
          found[i].folders.push_back(std::move(relative));
        } else if (S_ISREG(info.st_mode) &&
                   static_cast<std::uint64_t>(info.st_size) >= kFileLimit) {
          found[i].big.push_back(std::move(relative));
        }
      }
      ::closedir(listing);
    });
    level.clear();
    for (auto& each : found) {
      for (auto& path : each.big) out.push_back(std::move(path));
      for (auto& folder : each.folders) level.push_back(std::move(folder));
    }
  }
  return out;
}

// Which of `paths` git ignores and would not stage; a path the private index tracks is
// never among them, as for `add -A`.
Result<std::set<std::string>> ignored_among(const Repo& repo, const std::vector<std::string>& paths,
                                            Indexed indexed = Indexed::Yes) {
  std::set<std::string> ignored;
  constexpr std::size_t kChunk = 256;
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    std::vector<std::string> args{"ls-files",           "--others", "--ignored",
                                  "--exclude-standard", "-z",       "--"};
    std::size_t end = std::min(paths.size(), at + kChunk);
    for (std::size_t i = at; i < end; ++i) args.push_back(":(literal)" + paths[i]);
    for (auto& path : split_nul(TRY(capture(repo, args, indexed)))) {
      ignored.insert(std::move(path));
    }
  }
  return ignored;
}

// Bytes held in memory as a file a child can read from its start: nothing of them is ever
// written into the user's folder, and neither side can stall on a full pipe.
Result<UniqueFd> memory_file(std::string_view bytes) {
  UniqueFd fd(::memfd_create("snapshot-input", MFD_CLOEXEC));
  if (!fd) return fail("could not hold the input of git: " + std::string(std::strerror(errno)));
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      return fail("could not hold the input of git: " + std::string(std::strerror(errno)));
    }
    at += static_cast<std::size_t>(wrote);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return fail("could not hold the input of git: " + std::string(std::strerror(errno)));
  }
  return fd;
}

// `add -A` of the whole tree into the private index. Oversized files are excluded before
// git reads them; with such exclusions the pathspecs go through a list git reads from a
// descriptor (NUL-separated, so no name is ever taken for an option or split at a blank).
Status add_all(const Repo& repo, const std::vector<std::string>& pathspecs) {
  bool any_big = false;
  for (const auto& pathspec : pathspecs)
    any_big = any_big || pathspec.starts_with(":(exclude,literal,big)");
  if (!any_big) {
    std::vector<std::string> args{"add", "-A", "--"};
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    return run(repo, args, Indexed::Yes);
  }
  std::string list;
  for (const auto& pathspec : pathspecs) {
    std::string_view text = pathspec;
    if (text.starts_with(":(exclude,literal,big)")) {
      list += ":(exclude,literal)";
      list += text.substr(std::string_view(":(exclude,literal,big)").size());
    } else {
      list += pathspec;
    }
    list.push_back('\0');
  }
  // The list lives in memory only and reaches git as an inherited descriptor, so nothing
  // of it is left in the user's repository when the application dies in the middle.
  UniqueFd list_fd = TRY(memory_file(list));
  constexpr int kListFd = 3;
  const std::vector<std::string> args{"add", "-A", "--pathspec-from-file=/dev/fd/3",
                                      "--pathspec-file-nul"};
  process::Command command = git(repo, args, Indexed::Yes);
  command.pass_fd(list_fd.get(), kListFd);
  TRY(capture_command(std::move(command), args));
  return {};
}

// What staging left out on purpose, for the per-file guard's line.
struct Staging {
  // Files at or above the per-file limit that `add -A` would have staged and was told not
  // to, in the order of the walk.
  std::vector<std::string> held_out;
  // Nested repositories excluded from staging: nothing below them is staged.
  std::vector<std::string> nested;
};

Result<Staging> stage_all(const Repo& repo) {
  const fs::path& workspace = repo.root;
  Staging staging;
  std::vector<std::string> specs{"."};
  for (auto& nested : recorded_repos(repo)) {
    specs.push_back(":(exclude,literal)" + nested);
    staging.nested.push_back(std::move(nested));
  }
  // An exclusion naming an ignored file makes git refuse the whole `add` (a large video
  // under the managed ignore list would stop every snapshot); such a file is not staged
  // anyway, so only the others are excluded.
  std::vector<std::string> big = oversized_files(workspace);
  std::set<std::string> ignored;
  if (!big.empty()) ignored = TRY(ignored_among(repo, big));
  for (auto& path : big) {
    if (ignored.contains(path)) continue;
    specs.push_back(":(exclude,literal,big)" + path);
    staging.held_out.push_back(std::move(path));
  }
  auto added = add_all(repo, specs);
  if (added) return staging;
  auto repos = commitless_repos(added.error().message());
  if (repos.empty()) return fail(added.error());
  for (const auto& nested : repos) specs.push_back(":(exclude)" + nested);
  TRY_STATUS(add_all(repo, specs));
  staging.nested.insert(staging.nested.end(), repos.begin(), repos.end());
  return staging;
}

void report_big(const std::vector<std::string>& named) {
  if (named.empty()) return;
  std::string paths;
  for (const auto& path : named) paths += (paths.empty() ? "" : ", ") + path;
  std::fprintf(stderr, "workspace snapshot: skipped %zu file(s) >= %llu MB: %s\n", named.size(),
               static_cast<unsigned long long>(kFileLimit >> 20), paths.c_str());
}

bool below_any(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
      return true;
  }
  return false;
}

// Takes every entry at or above the per-file limit out of the private index (an older
// snapshot may have staged it while it was small), then names what the guard kept out of
// this snapshot: the files staging held out and the entries taken out now, but never a
// file git would not have staged anyway (one it ignores, one inside a nested repository).
// Answers the sizes of what the private index holds then, before the folder guard (from
// the same look at each entry, made after staging, so a file that grew past the limit
// while git staged the tree is still taken out).
Result<StagedSizes> unstage_oversized(const Repo& repo, const Staging& staging) {
  const fs::path& workspace = repo.root;
  std::vector<std::string> paths = split_nul(TRY(capture(repo, {"ls-files", "-z"}, Indexed::Yes)));
  // Each entry's file looked at (side by side), then judged in the index's order.
  const std::vector<Look> looks = look_at(workspace, paths);
  std::vector<std::string> big;
  StagedSizes staged;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string& path = paths[i];
    const struct stat& info = looks[i].info;
    const bool found = looks[i].found;
    // The entry itself (a link not followed): git stages a link as the text of its target,
    // so a link to a big file is a small entry that stays and is never named as big.
    if (found && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) >= kFileLimit) {
      big.push_back(std::move(path));
      continue;
    }
    // For the folder guard a link counts with the size of the file it points to.
    std::uint64_t size = 0;
    if (found && S_ISREG(info.st_mode)) {
      size = static_cast<std::uint64_t>(info.st_size);
    } else if (found && S_ISLNK(info.st_mode)) {
      size = looks[i].followed;
    }
    staged.emplace_hint(staged.end(), std::move(path), size);
  }
  if (!big.empty()) {
    std::vector<std::string> args{"update-index", "--force-remove", "--"};
    args.insert(args.end(), big.begin(), big.end());
    TRY_STATUS(run(repo, args, Indexed::Yes));
  }
  // In byte order, as git lists its index.
  std::set<std::string> named(staging.held_out.begin(), staging.held_out.end());
  for (const auto& path : big) {
    if (!below_any(path, staging.nested)) named.insert(path);
  }
  report_big({named.begin(), named.end()});
  return staged;
}

// The folder of a relative path ("" for the top folder, which the folder guard spares).
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The files listed directly in `folder` with their total size.
std::pair<std::uint64_t, std::vector<std::string>> folder_files(const StagedSizes& staged,
                                                                const std::string& folder) {
  std::pair<std::uint64_t, std::vector<std::string>> out{0, {}};
  const std::string prefix = folder + "/";
  for (auto it = staged.lower_bound(prefix); it != staged.end() && it->first.starts_with(prefix);
       ++it) {
    if (it->first.find('/', prefix.size()) != std::string::npos) continue;
    out.first += it->second;
    out.second.push_back(it->first);
  }
  return out;
}

void report_bulk(const std::vector<std::pair<std::string, std::uint64_t>>& bulk) {
  if (bulk.empty()) return;
  std::string list;
  for (const auto& [folder, total] : bulk) {
    list += fmt::format("{}{}/ ({} MB)", list.empty() ? "" : ", ", folder, total >> 20);
  }
  std::fprintf(stderr, "workspace snapshot: skipped %zu bulk director%s (>= %llu MB staged): %s\n",
               bulk.size(), bulk.size() == 1 ? "y" : "ies",
               static_cast<unsigned long long>(kBulkLimit >> 20), list.c_str());
}

Status unstage_bulk_dirs(const Repo& repo, const StagedSizes& staged) {
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> folders;
  for (const auto& [path, size] : staged) {
    std::string folder = folder_of(path);
    if (folder.empty()) continue;
    auto& entry = folders[folder];
    entry.first += size;
    entry.second.push_back(path);
  }
  std::vector<std::pair<std::string, std::uint64_t>> bulk;
  for (const auto& [folder, entry] : folders) {
    if (entry.first < kBulkLimit) continue;
    std::vector<std::string> args{"update-index", "--force-remove", "--"};
    args.insert(args.end(), entry.second.begin(), entry.second.end());
    TRY_STATUS(run(repo, args, Indexed::Yes));
    bulk.emplace_back(folder, entry.first);
  }
  report_bulk(bulk);
  return {};
}

// The whole sequence: every path of the tree staged, then both guards. Returns the sizes
// the folder guard judged, for the quick way of the next snapshot.
Result<StagedSizes> stage_and_guard(const Repo& repo) {
  const Staging staging = TRY(stage_all(repo));
  StagedSizes staged = TRY(unstage_oversized(repo, staging));
  TRY_STATUS(unstage_bulk_dirs(repo, staged));
  return staged;
}

// Files and settings that change what git ignores or how it reads files for every path at
// once; when one of them changed, staging only the changed paths could miss an effect.
std::string settings_stamp(const Repo& repo) {
  std::vector<fs::path> files{repo.git_dir / "info" / "exclude",
                              repo.git_dir / "info" / "attributes", repo.git_dir / "config"};
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    files.push_back(fs::path(home) / ".gitconfig");
    files.push_back(fs::path(home) / ".config" / "git");
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr) {
    files.push_back(fs::path(config) / "git");
  }
  std::string stamp;
  for (const auto& file : files) {
    std::vector<fs::path> each{file};
    if (file.filename() == "git") {
      for (const char* name : {"config", "ignore", "attributes"}) each.push_back(file / name);
    }
    for (const auto& one : each) {
      struct stat info {};
      if (::stat(one.c_str(), &info) != 0) {
        stamp += "-|";
        continue;
      }
      stamp += fmt::format("{}:{}:{}.{}|", info.st_ino, info.st_size, info.st_mtim.tv_sec,
                           info.st_mtim.tv_nsec);
    }
  }
  return stamp;
}

bool rules_file(const std::string& name) {
  return name == ".gitignore" || name == ".gitattributes";
}

// Collects into `out` every file below a directory the watcher named (a folder made or
// moved in brings its contents without an event for each). False when it holds a nested
// repository or ignore rules: only the whole sequence handles those.
bool collect_below(const fs::path& workspace, const std::string& relative,
                   std::set<std::string>& out) {
  std::vector<std::string> folders{relative};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    if (exists_no_follow(workspace / folder / ".git")) return false;
    std::error_code error;
    fs::directory_iterator it(workspace / folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::string name = it->path().filename().string();
      if (rules_file(name)) return false;
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) continue;
      std::string path = folder + "/" + name;
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(std::move(path));
      } else {
        out.insert(std::move(path));
      }
    }
    if (error) return false;
  }
  return true;
}

// Runs `git {args} -- {paths}` in chunks small enough for any command line. The paths
// follow "--", so none is ever taken for an option.
Status run_with_paths(const Repo& repo, const std::vector<std::string>& args,
                      const std::vector<std::string>& paths) {
  constexpr std::size_t kChunk = 256;
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    std::vector<std::string> all = args;
    all.push_back("--");
    std::size_t end = std::min(paths.size(), at + kChunk);
    all.insert(all.end(), paths.begin() + static_cast<std::ptrdiff_t>(at),
               paths.begin() + static_cast<std::ptrdiff_t>(end));
    TRY_STATUS(run(repo, all, Indexed::Yes));
  }
  return {};
}

// What the quick way makes of the changed paths: the entries to take out and the files to
// stage, such that applying them to the last snapshot's entries gives exactly what the
// whole sequence would stage now.
struct ChangePlan {
  std::vector<std::string> remove;  // removals come first
  std::vector<std::string> add;
  std::vector<std::string> big_named;                       // for the per-file guard's line
  std::vector<std::pair<std::string, std::uint64_t>> bulk;  // for the folder guard's line
};

// The quick way's plan: only the paths the watcher saw change are looked at, and both
// guards judge from `staged`, the sizes remembered since the last snapshot (updated here
// to what the plan stages). Nothing, before anything is touched, when a change needs the
// whole sequence (ignore rules, attributes, nested repositories, too many paths).
Result<std::optional<ChangePlan>> plan_changes(const Repo& repo,
                                               const std::vector<std::string>& changed,
                                               StagedSizes& staged) {
  const fs::path& workspace = repo.root;
  std::set<std::string> affected;
  std::map<std::string, bool> repo_at;  // folder → it holds a nested repository
  for (const auto& path : changed) {
    if (rules_file(fs::path(path).filename().string())) return std::nullopt;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      auto [it, fresh] = repo_at.try_emplace(folder, false);
      if (fresh) it->second = exists_no_follow(workspace / folder / ".git");
      if (it->second) return std::nullopt;
    }
    struct stat info {};
    if (::lstat((workspace / path).c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        if (!collect_below(workspace, path, affected)) return std::nullopt;
      } else {
        affected.insert(path);
      }
    }
    if (staged.contains(path)) affected.insert(path);
    const std::string prefix = path + "/";
    for (auto it = staged.lower_bound(prefix); it != staged.end() && it->first.starts_with(prefix);
         ++it) {
      affected.insert(it->first);
    }
    if (affected.size() > 4 * kMaxJournalPaths) return std::nullopt;
  }

  // What `add -A` would make of each affected path. Only a path new since the last
  // snapshot can be ignored: one staged then is tracked (or held out by the folder guard
  // only), and the ignore rules have not changed since. A new path is in no entry of the
  // last snapshot, so an empty index answers for it as the private index would, without
  // reading the private index's whole listing (which may also lag behind, see
  // tree_from_parent).
  // A file at or above the per-file limit is named in the guard's line only when `add -A`
  // would have staged it: it was staged before (tracked), or it is new and not ignored.
  std::vector<std::string> fresh;
  std::vector<std::string> big_fresh;
  std::vector<std::string> big_named;
  std::set<std::string> gone;
  for (const auto& path : affected) {
    struct stat info {};
    if (::lstat((workspace / path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
      gone.insert(path);
    } else if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) >= kFileLimit) {
      gone.insert(path);
      (staged.contains(path) ? big_named : big_fresh).push_back(path);
    } else if (!staged.contains(path)) {
      fresh.push_back(path);
    }
  }
  for (auto& path : TRY(ignored_among(repo, fresh, Indexed::Empty))) gone.insert(std::move(path));
  if (!big_fresh.empty()) {
    const auto ignored = TRY(ignored_among(repo, big_fresh, Indexed::Empty));
    for (auto& path : big_fresh) {
      if (!ignored.contains(path)) big_named.push_back(std::move(path));
    }
  }

  std::set<std::string> folders;
  for (const auto& path : affected) {
    if (std::string folder = folder_of(path); !folder.empty()) folders.insert(folder);
  }
  std::map<std::string, bool> bulk_before;
  for (const auto& folder : folders) {
    bulk_before[folder] = folder_files(staged, folder).first >= kBulkLimit;
  }
  for (const auto& path : affected) {
    staged.erase(path);
    if (!gone.contains(path)) staged[path] = regular_size(workspace / path).value_or(0);
  }

  ChangePlan plan;
  std::vector<std::string>& remove = plan.remove;
  std::vector<std::string>& add = plan.add;
  remove.assign(gone.begin(), gone.end());
  std::set<std::string> bulk_now;
  std::vector<std::pair<std::string, std::uint64_t>>& bulk = plan.bulk;
  for (const auto& folder : folders) {
    auto [total, files] = folder_files(staged, folder);
    if (total >= kBulkLimit) {
      bulk_now.insert(folder);
      bulk.emplace_back(folder, total);
      remove.insert(remove.end(), files.begin(), files.end());
    } else if (bulk_before[folder]) {
      // The folder guard let go of it: its files come back as the whole sequence would
      // stage them.
      for (auto& file : files) {
        if (!affected.contains(file)) add.push_back(std::move(file));
      }
    }
  }
  for (const auto& path : affected) {
    if (!gone.contains(path) && !bulk_now.contains(folder_of(path))) add.push_back(path);
  }
  std::sort(big_named.begin(), big_named.end());
  plan.big_named = std::move(big_named);
  return plan;
}

// The plan applied to the private index, which must hold the last snapshot's entries.
// Removals first, so a file that became a folder (or the reverse) never meets itself.
// Named paths go straight to update-index: `add` with pathspecs would match each of them
// against every entry of the index, which costs more than the whole rest at 100k files.
// The contents pass through the same attributes and filters as with `add`.
Status apply_to_index(const Repo& repo, const ChangePlan& plan) {
  TRY_STATUS(run_with_paths(repo, {"update-index", "--force-remove"}, plan.remove));
  TRY_STATUS(run_with_paths(repo, {"update-index", "--add", "--remove", "--replace"}, plan.add));
  return {};
}

// Runs a git child whose standard input is `input` and which receives `files` as its
// descriptors 3, 4, …; answers its standard output.
Result<std::string> capture_fed(const Repo& repo, const std::vector<std::string>& args,
                                std::string_view input, const std::vector<UniqueFd>& files = {}) {
  UniqueFd fd = TRY(memory_file(input));
  process::Command command = git(repo, args, Indexed::No);
  command.pass_fd(fd.get(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    command.pass_fd(files[i].get(), 3 + static_cast<int>(i));
  }
  return capture_command(std::move(command), args);
}

// The lines of a child's answer.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    out.emplace_back(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return out;
}

// One entry of a tree object: its mode as git wrote it ("100644", "40000", …) and the raw
// object name.
struct TreeEntry {
  std::string mode;
  std::string raw;
  bool is_tree() const { return mode == "40000"; }
};
using TreeEntries = std::map<std::string, TreeEntry>;

// A tree object's entries, or nothing when its bytes are not a well-formed tree.
std::optional<TreeEntries> parse_tree(std::string_view bytes) {
  TreeEntries out;
  while (!bytes.empty()) {
    const std::size_t space = bytes.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::size_t nul = bytes.find('\0', space);
    if (nul == std::string_view::npos || bytes.size() < nul + 21) return std::nullopt;
    out[std::string(bytes.substr(space + 1, nul - space - 1))] =
        TreeEntry{std::string(bytes.substr(0, space)), std::string(bytes.substr(nul + 1, 20))};
    bytes.remove_prefix(nul + 21);
  }
  return out;
}

// The tree object git writes for these entries: ordered by name, a folder's name compared
// as if it ended in "/".
std::string tree_bytes(const TreeEntries& entries) {
  // The map's byte order is git's order except where a folder's name is the start of
  // another name; sorting is needed only then.
  std::vector<const TreeEntries::value_type*> sorted;
  sorted.reserve(entries.size());
  std::size_t size = 0;
  for (const auto& entry : entries) {
    sorted.push_back(&entry);
    size += entry.second.mode.size() + entry.first.size() + 2 + entry.second.raw.size();
  }
  auto before = [](const TreeEntries::value_type* a, const TreeEntries::value_type* b) {
    const std::string& x = a->first;
    const std::string& y = b->first;
    const std::size_t common = std::min(x.size(), y.size());
    if (int order = x.compare(0, common, y, 0, common); order != 0) return order < 0;
    // One name starts the other: the end of a name counts as "/" for a folder, as nothing
    // for a file.
    const unsigned char next_x =
        x.size() > common ? static_cast<unsigned char>(x[common]) : (a->second.is_tree() ? '/' : 0);
    const unsigned char next_y =
        y.size() > common ? static_cast<unsigned char>(y[common]) : (b->second.is_tree() ? '/' : 0);
    return next_x < next_y;
  };
  if (!std::is_sorted(sorted.begin(), sorted.end(), before)) {
    std::sort(sorted.begin(), sorted.end(), before);
  }
  std::string out;
  out.reserve(size);
  for (const auto* entry : sorted) {
    out += entry->second.mode;
    out += ' ';
    out += entry->first;
    out += '\0';
    out += entry->second.raw;
  }
  return out;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos
             ? std::pair<std::string, std::string>{"", path}
             : std::pair<std::string, std::string>{path.substr(0, slash), path.substr(slash + 1)};
}

std::size_t depth_of(const std::string& folder) {
  return folder.empty()
             ? std::size_t{0}
             : static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

// The folders by depth, and each folder's entries in the parent's tree.
struct OldFolders {
  std::map<std::size_t, std::vector<std::string>> levels;
  std::map<std::string, TreeEntries> trees;
};

// The old folders, as the parent's tree holds them (a new folder, or one a file held:
// empty), read level by level by their object names, which the level above gives: a
// look-up by path would read every tree above it again for each folder. With `loose`, a
// tree stored as a loose object is read here; the others (packed, or in another store)
// are asked of `cat-file --batch`, one call for each level that has any.
Result<OldFolders> read_old_folders(const Repo& repo, const std::string& parent_tree,
                                    const std::set<std::string>& folders, LooseObjects* loose) {
  OldFolders out;
  auto& [levels, trees] = out;
  for (const auto& folder : folders) levels[depth_of(folder)].push_back(folder);
  for (const auto& [depth, level] : levels) {
    std::vector<std::string> asked;
    std::string requests;
    for (const auto& folder : level) {
      trees[folder];
      std::string name_of_tree;
      if (folder.empty()) {
        name_of_tree = parent_tree;
      } else {
        auto [parent, name] = split_path(folder);
        const TreeEntries& above = trees[parent];
        if (auto it = above.find(name); it != above.end() && it->second.is_tree()) {
          name_of_tree = hex_of(it->second.raw);
        }
      }
      if (name_of_tree.empty()) continue;
      if (loose != nullptr) {
        if (auto body = TRY(loose->read(*raw_of(name_of_tree), "tree"))) {
          auto parsed = parse_tree(*body);
          if (!parsed) return fail("the tree of " + name_of_tree + " cannot be read");
          trees[folder] = std::move(*parsed);
          continue;
        }
      }
      asked.push_back(folder);
      requests += name_of_tree + "\n";
    }
    if (asked.empty()) continue;
    const std::string answers = TRY(capture_fed(repo, {"cat-file", "--batch"}, requests));
    std::string_view rest = answers;
    for (const auto& folder : asked) {
      const std::size_t newline = rest.find('\n');
      if (newline == std::string_view::npos) return fail("git cat-file answered too little");
      const std::string_view header = rest.substr(0, newline);
      rest.remove_prefix(newline + 1);
      const std::size_t first = header.find(' ');
      const std::size_t second =
          first == std::string_view::npos ? first : header.find(' ', first + 1);
      if (second == std::string_view::npos ||
          header.substr(first + 1, second - first - 1) != "tree")
        return fail("git cat-file found no tree for " +
                    (folder.empty() ? "the top folder" : folder));
      std::size_t size = 0;
      for (char c : header.substr(second + 1)) {
        if (c < '0' || c > '9') return fail("git cat-file answered an unreadable size");
        size = size * 10 + static_cast<std::size_t>(c - '0');
      }
      if (rest.size() < size + 1) return fail("git cat-file answered too little");
      auto parsed = parse_tree(rest.substr(0, size));
      if (!parsed) return fail("git cat-file answered a tree that cannot be read");
      trees[folder] = std::move(*parsed);
      rest.remove_prefix(size + 1);
    }
  }
  return out;
}

// The old folders edited by the plan and written as new trees, deepest first; answers the
// new top tree's name, and with `named` each written folder's tree. With `loose` the trees are
// written here, otherwise by one `hash-object -t tree` for up to 200 of them.
Result<std::optional<std::string>> finish_tree(const Repo& repo, const ChangePlan& plan,
                                               OldFolders old,
                                               const std::vector<std::string>& modes,
                                               const std::vector<std::string>& blobs,
                                               LooseObjects* loose, FolderTrees* named = nullptr) {
  auto& [levels, trees] = old;
  auto split = split_path;
  for (const auto& path : plan.remove) {
    auto [folder, name] = split(path);
    trees[folder].erase(name);
  }
  for (std::size_t i = 0; i < plan.add.size(); ++i) {
    auto [folder, name] = split(plan.add[i]);
    trees[folder][name] = TreeEntry{modes[i], blobs[i]};
  }

  // Deepest first, each folder's new tree goes into its parent's entries; a folder left
  // without entries disappears, as git keeps no empty folder. The trees are named here.
  // Written by `hash-object -t tree`, which checks each tree's form but looks up none of
  // the objects it names (what they name exists: the parent's objects, the blobs just
  // written, the trees written with them), git's answers must agree name for name.
  std::vector<std::string> deepest;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    deepest.insert(deepest.end(), level->second.begin(), level->second.end());
  }
  std::vector<std::string> contents;
  std::vector<std::string> expected;
  std::string top;
  for (const auto& folder : deepest) {
    const TreeEntries& entries = trees[folder];
    if (entries.empty()) {
      if (folder.empty()) {
        top = std::string(kEmptyTree);
      } else {
        // Only the folder's own entry goes: a file that took its place stays.
        auto [parent, name] = split(folder);
        auto& siblings = trees[parent];
        if (auto it = siblings.find(name); it != siblings.end() && it->second.is_tree()) {
          siblings.erase(it);
        }
      }
      continue;
    }
    std::string bytes = tree_bytes(entries);
    std::string raw;
    if (loose != nullptr) {
      raw = TRY(loose->write("tree", bytes));
    } else {
      raw = sha1_raw(fmt::format("tree {}", bytes.size()) + '\0' + bytes);
      contents.push_back(std::move(bytes));
      expected.push_back(hex_of(raw));
    }
    if (named != nullptr) (*named)[folder] = raw;
    if (folder.empty()) {
      top = hex_of(raw);
    } else {
      auto [parent, name] = split(folder);
      trees[parent][name] = TreeEntry{"40000", raw};
    }
  }
  constexpr std::size_t kTreesAtOnce = 200;  // descriptors handed to one child
  for (std::size_t at = 0; at < contents.size(); at += kTreesAtOnce) {
    const std::size_t end = std::min(contents.size(), at + kTreesAtOnce);
    std::vector<UniqueFd> files;
    std::string paths;
    for (std::size_t i = at; i < end; ++i) {
      files.push_back(TRY(memory_file(contents[i])));
      paths += fmt::format("/dev/fd/{}\n", 3 + (i - at));
    }
    const auto names = lines_of(TRY(capture_fed(
        repo, {"-c", "core.looseCompression=0", "hash-object", "-w", "-t", "tree", "--stdin-paths"},
        paths, files)));
    if (!std::equal(names.begin(), names.end(), expected.begin() + static_cast<std::ptrdiff_t>(at),
                    expected.begin() + static_cast<std::ptrdiff_t>(end)) ||
        names.size() != end - at) {
      return fail("git hash-object named the new folders differently");
    }
  }
  report_big(plan.big_named);
  report_bulk(plan.bulk);
  return top;
}

// Whether a file of attributes outside the tree (the repository's, the user's, the
// system's) exists: any of them could convert a file's bytes, which only the index applies.
bool attributes_beside_tree(const Repo& repo) {
  if (exists_following(repo.git_dir / "info" / "attributes") ||
      exists_following("/etc/gitattributes")) {
    return true;
  }
  for (const char* variable : {"XDG_CONFIG_HOME", "HOME"}) {
    const char* base = std::getenv(variable);
    if (base == nullptr || *base == '\0') continue;
    const fs::path file = std::string_view(variable) == "HOME"
                              ? fs::path(base) / ".config" / "git" / "attributes"
                              : fs::path(base) / "git" / "attributes";
    if (exists_following(file)) return true;
  }
  return false;
}

// The road that follows the change, not the tree: the snapshot's tree is built from the
// parent snapshot's trees, reading and writing only the folders on the way to a changed
// path, so no step reads or writes the private index's whole listing. Where this process
// may handle the objects (Repo::objects) it reads the old folders and writes the changed
// files' blobs and the new folders' trees itself, and asks `cat-file --batch` only for an
// old folder that is not a loose object; otherwise git does all three (`cat-file --batch`,
// `hash-object -w`, `hash-object -t tree`). `parent_tree` must be the tree the plan was made
// against and reachable from the snapshot ref: the new folders keep the other entries' names
// unchecked, as `write-tree --missing-ok` does. Nothing (with nothing of the repository
// changed but unreferenced objects) when a path needs what only the index settles: a
// link, a file that is neither, attributes that may apply, a name git's line-based input
// cannot carry, object names that are not SHA-1; the index road then runs instead.
Result<std::optional<std::string>> tree_from_parent(const Repo& repo,
                                                    const std::string& parent_tree,
                                                    const ChangePlan& plan) {
  const fs::path& workspace = repo.root;
  if (!repo.plain_entries || !raw_of(parent_tree) || attributes_beside_tree(repo)) {
    return std::nullopt;
  }

  // Every folder on the way to a changed path, the top one ("") included.
  std::set<std::string> folders{""};
  auto note_folders = [&](const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  };
  for (const auto& path : plan.remove) {
    if (path.find('\n') != std::string::npos) return std::nullopt;
    note_folders(path);
  }
  std::vector<std::string> modes;
  modes.reserve(plan.add.size());
  for (const auto& path : plan.add) {
    if (path.find('\n') != std::string::npos) return std::nullopt;
    struct stat info {};
    if (::lstat((workspace / path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::nullopt;
    modes.push_back((info.st_mode & S_IXUSR) != 0 ? "100755" : "100644");
    note_folders(path);
  }
  // Attributes in any folder on the way could convert a file's bytes, and git reads them
  // for an ignored `.gitattributes` too.
  for (const auto& folder : folders) {
    if (exists_no_follow(workspace / folder / ".gitattributes")) return std::nullopt;
  }

  // The files' blobs, written as `update-index --add` writes them. Here when this process
  // may write the objects; otherwise by git, while the old folders are read below (neither
  // needs the other; the thread is joined before any return).
  std::optional<LooseObjects> loose;
  if (!repo.objects.empty()) loose.emplace(repo.objects);
  std::vector<std::string> blobs;
  if (loose) {
    blobs.reserve(plan.add.size());
    for (std::size_t i = 0; i < plan.add.size(); ++i) {
      auto blob = TRY(loose->write_file(workspace / plan.add[i], kFileLimit));
      // A file that became something else, or grew past the limit, since it was planned:
      // the index road judges it again.
      if (!blob) return std::nullopt;
      modes[i] = blob->executable ? "100755" : "100644";
      blobs.push_back(std::move(blob->raw));
    }
  } else {
    auto hashing = std::async(std::launch::async, [&]() -> Result<std::vector<std::string>> {
      std::vector<std::string> named;
      for (std::size_t at = 0; at < plan.add.size(); at += 256) {
        std::vector<std::string> args{"hash-object", "-w", "--"};
        const std::size_t end = std::min(plan.add.size(), at + 256);
        args.insert(args.end(), plan.add.begin() + static_cast<std::ptrdiff_t>(at),
                    plan.add.begin() + static_cast<std::ptrdiff_t>(end));
        for (auto& name : lines_of(TRY(capture(repo, args)))) {
          auto raw = raw_of(name);
          if (!raw) return fail("git hash-object answered an unreadable name");
          named.push_back(std::move(*raw));
        }
      }
      if (named.size() != plan.add.size())
        return fail("git hash-object named fewer blobs than files");
      return named;
    });
    auto old_folders = read_old_folders(repo, parent_tree, folders, nullptr);
    blobs = TRY(hashing.get());
    if (!old_folders) return fail(old_folders.error());
    return finish_tree(repo, plan, std::move(*old_folders), modes, blobs, nullptr);
  }
  return finish_tree(repo, plan, TRY(read_old_folders(repo, parent_tree, folders, &*loose)), modes,
                     blobs, &*loose);
}

// What the first snapshot's road made: the tree, the sizes the folder guard judged (for
// the quick way of the next snapshot) and the name of the private index's shared part.
struct FirstTree {
  std::string tree;
  StagedSizes staged;
  std::string shared_part;
};

// One file's blob for the first snapshot's pack and its entry for the private index.
struct FirstBlob {
  enum class Outcome { Made, HeldOut, Other } outcome = Outcome::Other;
  PackedObject object;
  IndexEntry entry;
};

// The blob of the listed file at `path` (relative), read once it is open: HeldOut when it
// has reached the per-file limit by then, Other when it is no longer what it was listed as
// (or changed while it was read), which only the index road judges again.
FirstBlob first_blob(const fs::path& workspace, const std::string& path, const struct stat& look,
                     PackEntryMaker& maker) {
  FirstBlob out;
  const fs::path full = workspace / path;
  std::string object;
  if (S_ISLNK(look.st_mode)) {
    // git stores a link as the text of its target, and its entry with the link's own look.
    std::string target(static_cast<std::size_t>(look.st_size) + 1, '\0');
    const ssize_t got = ::readlink(full.c_str(), target.data(), target.size());
    if (got < 0 || static_cast<std::size_t>(got) != target.size() - 1) return out;
    target.resize(static_cast<std::size_t>(got));
    object = fmt::format("blob {}", target.size());
    object.push_back('\0');
    object += target;
    out.entry.mode = 0120000;
    out.entry.info = look;
  } else {
    UniqueFd fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat& info = out.entry.info;
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return out;
    if (static_cast<std::uint64_t>(info.st_size) >= kFileLimit) {
      out.outcome = FirstBlob::Outcome::HeldOut;
      return out;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    object = fmt::format("blob {}", size);
    object.push_back('\0');
    const std::size_t header = object.size();
    object.resize(header + size);
    for (std::size_t at = 0; at < size;) {
      const ssize_t got = ::read(fd.get(), object.data() + header + at, size - at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return out;  // it shrank while it was read
      at += static_cast<std::size_t>(got);
    }
    out.entry.mode = (info.st_mode & S_IXUSR) != 0 ? 0100755 : 0100644;
  }
  auto made = maker.make("blob", object);
  if (!made) return out;
  out.object = std::move(*made);
  out.entry.raw = out.object.raw;
  out.entry.path = path;
  out.outcome = FirstBlob::Outcome::Made;
  return out;
}

// The first snapshot's road, for a repository without a private index: what `add -A`
// would stage is asked of git without staging anything (`ls-files --others
// --exclude-standard`, which walks and judges the tree as `add` does but reads no file),
// both guards judge it from one look at each file, and this process writes the blobs
// (read and deflated on four threads) into one new pack, the trees as loose objects, and
// the private index from the same looks, so the snapshots after it stage against it as
// against one `add -A` wrote. Nothing, with nothing changed but unreferenced objects, when
// a path needs what only the index settles: attributes that may apply, a sparse checkout,
// a nested repository, a name that is not UTF-8, a file that changed kind while it was
// read; the whole sequence then runs instead.
Result<std::optional<FirstTree>> first_tree(const Repo& repo) {
  const fs::path& workspace = repo.root;
  if (!repo.plain_entries || repo.sparse || repo.objects.empty() || attributes_beside_tree(repo)) {
    return std::nullopt;
  }
  const std::string listing =
      TRY(capture(repo, {"ls-files", "--others", "--exclude-standard", "-z"}, Indexed::Empty));
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < listing.size();) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string::npos) end = listing.size();
    std::string_view path(listing.data() + start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    // A nested repository is listed as its folder; `add` stages it as a commit, or fails.
    if (path.ends_with('/') || !is_valid_utf8(path)) return std::nullopt;
    paths.emplace_back(path);
  }
  if (!std::is_sorted(paths.begin(), paths.end())) std::sort(paths.begin(), paths.end());

  const std::vector<Look> looks = look_at(workspace, paths);
  // Attributes in any folder on the way to a listed file, ignored or not, could apply.
  std::set<std::string> folders{""};
  for (const auto& path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  for (const auto& folder : folders) {
    if (exists_no_follow(workspace / folder / ".gitattributes")) return std::nullopt;
  }

  // The per-file guard, then the folder guard over what it lets through (a link counts
  // with the size of the file it points to). A file gone since it was listed is one `add`
  // would not have found either.
  StagedSizes staged;
  std::vector<std::string> held_out;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Look& look = looks[i];
    if (!look.found) continue;
    if (!S_ISREG(look.info.st_mode) && !S_ISLNK(look.info.st_mode)) return std::nullopt;
    if (S_ISREG(look.info.st_mode) && static_cast<std::uint64_t>(look.info.st_size) >= kFileLimit) {
      held_out.push_back(paths[i]);
      continue;
    }
    staged.emplace_hint(
        staged.end(), paths[i],
        S_ISREG(look.info.st_mode) ? static_cast<std::uint64_t>(look.info.st_size) : look.followed);
    kept.push_back(i);
  }
  std::map<std::string, std::uint64_t> folder_totals;
  for (const auto& [path, size] : staged) {
    if (std::string folder = folder_of(path); !folder.empty()) folder_totals[folder] += size;
  }
  std::vector<std::pair<std::string, std::uint64_t>> bulk;
  std::set<std::string> bulk_folders;
  for (const auto& [folder, total] : folder_totals) {
    if (total < kBulkLimit) continue;
    bulk.emplace_back(folder, total);
    bulk_folders.insert(folder);
  }
  std::vector<std::size_t> chosen;
  for (std::size_t i : kept) {
    if (!bulk_folders.contains(folder_of(paths[i]))) chosen.push_back(i);
  }

  // The blobs, a share of the files at a time so that what is read waits in memory only
  // until the pack has it.
  PackWriter pack(repo.objects);
  std::vector<IndexEntry> entries;
  entries.reserve(chosen.size());
  ChangePlan plan;
  std::vector<std::string> modes;
  std::vector<std::string> blobs;
  std::vector<PackEntryMaker> makers(kWorkers);
  constexpr std::uint64_t kShareBytes = 64ULL << 20;
  constexpr std::size_t kShareFiles = 8192;
  for (std::size_t from = 0; from < chosen.size();) {
    std::size_t to = from;
    std::uint64_t bytes = 0;
    while (to < chosen.size() && to - from < kShareFiles && (to == from || bytes < kShareBytes)) {
      bytes += static_cast<std::uint64_t>(looks[chosen[to]].info.st_size);
      ++to;
    }
    std::vector<FirstBlob> made(to - from);
    on_workers(made.size(), [&](std::size_t k, std::size_t worker) {
      const std::size_t i = chosen[from + k];
      made[k] = first_blob(workspace, paths[i], looks[i].info, makers[worker]);
    });
    for (std::size_t k = 0; k < made.size(); ++k) {
      FirstBlob& blob = made[k];
      const std::string& path = paths[chosen[from + k]];
      if (blob.outcome == FirstBlob::Outcome::Other) return std::nullopt;
      if (blob.outcome == FirstBlob::Outcome::HeldOut) {
        // It grew past the limit since the look: out, as the whole sequence takes it out.
        held_out.push_back(path);
        staged.erase(path);
        continue;
      }
      TRY_STATUS(pack.add(blob.object));
      plan.add.push_back(path);
      modes.push_back(blob.entry.mode == 0120000   ? "120000"
                      : blob.entry.mode == 0100755 ? "100755"
                                                   : "100644");
      blobs.push_back(blob.object.raw);
      entries.push_back(std::move(blob.entry));
    }
    from = to;
  }
  TRY(pack.finish());

  // The trees, deepest first, from the files' entries alone.
  OldFolders old;
  std::set<std::string> tree_folders{""};
  for (const auto& path : plan.add) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      tree_folders.insert(path.substr(0, slash));
    }
  }
  for (const auto& folder : tree_folders) old.levels[depth_of(folder)].push_back(folder);
  std::sort(held_out.begin(), held_out.end());
  plan.big_named = std::move(held_out);
  plan.bulk = std::move(bulk);
  LooseObjects loose(repo.objects);
  FolderTrees folder_trees;
  auto top = TRY(finish_tree(repo, plan, std::move(old), modes, blobs, &loose, &folder_trees));
  if (!top) return std::nullopt;

  FirstTree out;
  out.shared_part = TRY(write_split_index(repo.git_dir, repo.index, entries, folder_trees));
  out.tree = std::move(*top);
  out.staged = std::move(staged);
  return out;
}

// The branch the HEAD file names ("ref: refs/heads/<name>"), read here when refs are kept
// as files; nothing for a detached HEAD, another kind of HEAD or a name that is not a
// plain ref name (git is asked then).
std::optional<std::string> branch_in_head_file(const Repo& repo) {
  if (!repo.file_refs) return std::nullopt;
  struct stat info {};
  const fs::path head = repo.git_dir / "HEAD";
  if (::lstat(head.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = read_small_file(head, 4096);
  if (!text || !*text) return std::nullopt;
  constexpr std::string_view kBranch = "ref: refs/heads/";
  std::string_view line = **text;
  if (!line.starts_with(kBranch) || !line.ends_with('\n')) return std::nullopt;
  line = line.substr(kBranch.size(), line.size() - kBranch.size() - 1);
  if (line.empty()) return std::nullopt;
  for (unsigned char c : line) {
    if (c <= ' ' || c == 0x7f || c == '\\' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '~' || c == '^')
      return std::nullopt;
  }
  return std::string(line);
}

// The snapshot's commit written as `commit-tree -m` writes it, with the identity every
// child is given and the time now in the local time zone. Nothing when git must write it:
// the objects are git's to write, the commits' encoding is not UTF-8, the message is not
// UTF-8 text (git would convert it), or the environment sets a date.
Result<std::optional<std::string>> commit_here(const Repo& repo, const std::string& tree,
                                               const std::optional<std::string>& parent,
                                               std::string_view message) {
  if (repo.objects.empty() || !repo.utf8_commits || !is_valid_utf8(message) ||
      message.find('\0') != std::string_view::npos || std::getenv("GIT_AUTHOR_DATE") != nullptr ||
      std::getenv("GIT_COMMITTER_DATE") != nullptr) {
    return std::nullopt;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::nullopt;
  const long offset = local.tm_gmtoff / 60;
  const long minutes = offset < 0 ? -offset : offset;
  const std::string ident =
      fmt::format("{} <{}> {} {}{:02}{:02}", kAuthorName, kAuthorEmail, static_cast<long long>(now),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  std::string body = fmt::format("tree {}\n", tree);
  if (parent) body += fmt::format("parent {}\n", *parent);
  body += fmt::format("author {}\ncommitter {}\n\n", ident, ident);
  body += message;
  if (!message.empty() && message.back() != '\n') body += '\n';
  LooseObjects loose(repo.objects);
  return hex_of(TRY(loose.write("commit", body)));
}

// A write-tree that failed because the private index names an object that is gone: a
// snapshot that failed between staging and commit-tree left objects only the private
// index referred to, and `git gc` pruned them.
bool names_missing_object(std::string_view error) {
  for (std::string_view mark :
       {"invalid object", "missing object", "unable to read", "does not exist", "bad object"}) {
    if (error.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// A step that failed because the private index could not be read: its shared part is
// gone (deleted by hand, or by a git that let it expire) or damaged, or the file itself
// is. The private index holds nothing that staging cannot write again.
bool names_unreadable_index(std::string_view error) {
  for (std::string_view mark :
       {"sharedindex", "index file", "bad signature", "broken index", "bad index", "index uses"}) {
    if (error.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The shared parts of split indexes in the repository folder ("sharedindex.{hash}"), the
// user's own index's included.
std::set<std::string> shared_index_files(const fs::path& git_dir) {
  std::set<std::string> out;
  std::error_code error;
  fs::directory_iterator it(git_dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("sharedindex.")) out.insert(std::move(name));
  }
  return out;
}

// After git wrote a new shared part for the private index, the one it replaced is removed,
// and only that one: `.git/tepwork-index.shared` names the shared part this application
// wrote last, since another shared part may belong to the user's index (or to one a
// user's git is writing right now). A snapshot killed between git's write and this tidy
// leaves one shared part behind; nothing else depends on it.
// `known` is the shared part's name when this process wrote it; git is asked otherwise.
void tidy_shared_indexes(const Repo& repo, const std::optional<std::string>& known) {
  std::string current;
  if (known) {
    current = *known;
  } else {
    auto path = capture(repo, {"rev-parse", "--shared-index-path"}, Indexed::Yes);
    if (!path) return;
    current = fs::path(trim_white_space(to_valid_utf8(*path))).filename().string();
  }
  if (!current.starts_with("sharedindex.")) return;
  const fs::path record = repo.git_dir / "tepwork-index.shared";
  auto old = read_small_file(record, 4096);
  std::string before = old && *old ? trim_white_space(**old) : std::string();
  if (before == current) return;
  if (before.starts_with("sharedindex.") && before.find('/') == std::string::npos) {
    std::error_code ignored;
    fs::remove(repo.git_dir / before, ignored);
  }
  (void)write_atomic(record, current + "\n");
}

// Lock files only a snapshot commit creates: the private index's and those of the snapshot
// refs. A snapshot killed in the middle (the application ended with its git children)
// leaves them behind, and git would then refuse every later snapshot. `git_lock` is held,
// and only this application writes them, so any that exist now are stale. Earlier
// versions also kept their pathspec list in the repository; one a crash left goes too.
void remove_stale_locks(const fs::path& git_dir) {
  std::error_code ignored;
  fs::remove(git_dir / "tepwork-index.lock", ignored);
  fs::remove(git_dir / kSharedIndexTemporary, ignored);
  fs::remove(git_dir / "tepwork-pathspec", ignored);
  const fs::path refs = git_dir / kRefPrefix;
  fs::recursive_directory_iterator it(refs, ignored);
  std::vector<fs::path> stale;
  for (; !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().extension() == ".lock" && it->is_regular_file(ignored))
      stale.push_back(it->path());
  }
  for (const auto& path : stale) fs::remove(path, ignored);
}

}  // namespace

std::mutex& git_lock() {
  // Never destroyed: the snapshot worker may still hold it while the process exits.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string ref_component(const std::optional<std::string>& branch) {
  std::string name = branch ? trim_white_space(*branch) : std::string();
  if (name.empty()) return "_detached";
  std::string out;
  for (char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

bool covers_home(const fs::path& folder) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return false;
  auto canonical_or_same = [](const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
  };
  auto home_parts = components(canonical_or_same(home));
  auto folder_parts = components(canonical_or_same(folder));
  if (fs::path(home).is_absolute() != canonical_or_same(folder).is_absolute()) return false;
  if (folder_parts.size() > home_parts.size()) return false;
  return std::equal(folder_parts.begin(), folder_parts.end(), home_parts.begin());
}

Result<bool> commit(const fs::path& workspace, std::string_view message) {
  if (covers_home(workspace)) return false;
  std::lock_guard lock(git_lock());
  if (!git_available()) return fail("git is not available");
  if (exists_following(workspace / ".tepwork" / ".no-snapshots")) return false;
  auto own = TRY(own_repository(workspace));
  if (!own) {
    TRY_STATUS(ensure_snapshot_repo(workspace));
    own = workspace / ".git";
  }
  Repo repo;
  repo.root = workspace;
  repo.git_dir = *own;
  repo.index = *own / "tepwork-index";
  repo.objects = *own / "objects";
  TRY_STATUS(read_configuration(repo));
  const fs::path& index = repo.index;
  remove_stale_locks(repo.git_dir);

  // One child lists the snapshot refs and the branch HEAD names (read from the HEAD file),
  // with their trees: the branch gives the snapshot ref's name and, for the first snapshot
  // on it, the parent. The branch's name is the one `symbolic-ref --short` gives when no
  // other ref could be meant by it (git looks at `<name>`, `refs/<name>` and
  // `refs/tags/<name>` first, and asked too for those, they must not exist). A detached
  // HEAD, refs kept other than as files, or a name another ref could mean are asked of
  // `symbolic-ref` and `rev-parse` as before.
  struct Listed {
    std::string commit, tree;
  };
  std::map<std::string, Listed> refs;
  const std::optional<std::string> head_branch = branch_in_head_file(repo);
  std::vector<std::string> listing{"for-each-ref", "--format=%(objectname) %(tree) %(refname)",
                                   std::string(kRefPrefix) + "/"};
  if (head_branch) {
    for (const char* prefix : {"refs/heads/", "refs/tags/", "refs/"}) {
      listing.push_back(prefix + *head_branch);
    }
  }
  for (const auto& line : lines_of(to_valid_utf8(TRY(capture(repo, listing))))) {
    // Ref names hold no blanks; a ref that names no commit has no tree.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    refs[line.substr(second + 1)] =
        Listed{line.substr(0, first), line.substr(first + 1, second - first - 1)};
  }
  std::optional<std::string> branch;
  std::optional<Listed> head;
  bool head_known = false;  // the branch, or that it has no commit yet, is known
  if (head_branch && !refs.contains("refs/tags/" + *head_branch) &&
      !refs.contains("refs/" + *head_branch) && !exists_no_follow(repo.git_dir / *head_branch)) {
    branch = head_branch;
    head_known = true;
    if (auto it = refs.find("refs/heads/" + *head_branch); it != refs.end()) head = it->second;
  } else if (auto name = capture(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"})) {
    branch = to_valid_utf8(*name);
  }
  const std::string ref = std::string(kRefPrefix) + "/" + ref_component(branch);

  std::optional<std::string> parent;
  std::optional<std::string> parent_tree;
  if (auto it = refs.find(ref); it != refs.end()) {
    parent = it->second.commit;
    parent_tree = it->second.tree;
  }
  const bool ref_found = parent.has_value();
  if (!parent && head && !head->tree.empty()) {
    parent = head->commit;
    parent_tree = head->tree;
  } else if (!parent && (!head_known || head)) {
    parent = rev_parse(repo, "HEAD");
    if (parent) parent_tree = rev_parse(repo, *parent + "^{tree}");
  }

  // The quick way when the watcher saw every change since the last snapshot; the whole
  // sequence otherwise, or when the quick way cannot finish.
  auto batch = change_journal().take(workspace);
  const std::string stamp = batch ? settings_stamp(repo) : std::string();
  std::optional<StagedSizes> staged;
  std::optional<Result<std::string>> tree_text;
  const std::set<std::string> shared_before = shared_index_files(repo.git_dir);
  bool index_behind = false;
  if (batch && batch->complete && batch->stamp == stamp && exists_following(index)) {
    StagedSizes sizes = std::move(batch->staged);
    auto plan = plan_changes(repo, batch->changed, sizes);
    // The last snapshot's tree is the ref's own and every object it names reachable from
    // the ref: the tree road may build on it, and a private index left behind by that road
    // may be brought up to it.
    const bool on_parent =
        batch->committed && ref_found && !batch->tree.empty() && parent_tree == batch->tree;
    if (plan && *plan && on_parent) {
      auto built = tree_from_parent(repo, batch->tree, **plan);
      if (built && *built) {
        staged = std::move(sizes);
        tree_text = std::move(**built);
        index_behind = true;
        change_journal().count_quick_snapshot(true);
      }
    }
    // The index road, on a private index that holds the last snapshot's entries: one that
    // the tree road left behind first reads that tree back (keeping what it knew of each
    // unchanged file).
    if (!tree_text && plan && *plan && (!batch->index_behind || on_parent)) {
      Status ready;
      if (batch->index_behind)
        ready = run(repo, {"read-tree", "--reset", batch->tree}, Indexed::Yes);
      if (ready && apply_to_index(repo, **plan)) {
        report_big((*plan)->big_named);
        report_bulk((*plan)->bulk);
        // git checks that every object of each changed folder exists, one file look-up per
        // entry. After a committed snapshot that check can be left out: what the private
        // index held then is reachable from a snapshot ref, and what staging just wrote
        // exists. After a snapshot that failed past staging, objects only the private
        // index names may have been pruned, and the check stays (its failure takes the
        // whole way); so it does when the snapshot ref is gone, and with it what kept
        // those reachable.
        std::vector<std::string> args{"write-tree"};
        if (batch->committed && ref_found) args.push_back("--missing-ok");
        auto written = capture(repo, args, Indexed::Yes);
        if (written) {
          staged = std::move(sizes);
          tree_text = std::move(written);
          change_journal().count_quick_snapshot(false);
        }
      }
    }
  }
  std::optional<std::string> shared_written;
  if (!tree_text && !exists_no_follow(index)) {
    // Without a private index (the first snapshot, or one after the index was deleted)
    // this process builds the tree; where it cannot, or fails, the whole sequence runs.
    if (auto first = first_tree(repo); first && *first) {
      staged = std::move((*first)->staged);
      tree_text = std::move((*first)->tree);
      shared_written = std::move((*first)->shared_part);
    }
  }
  if (!tree_text) {
    // A private index that cannot be read (its shared part gone or damaged), or one that
    // names an object git gc pruned, is deleted and the whole tree staged once more.
    auto whole = [&]() -> Result<std::string> {
      staged = TRY(stage_and_guard(repo));
      return capture(repo, {"write-tree"}, Indexed::Yes);
    };
    tree_text = whole();
    if (!*tree_text && exists_following(index) &&
        (names_missing_object(tree_text->error().message()) ||
         names_unreadable_index(tree_text->error().message()))) {
      std::error_code ignored;
      fs::remove(index, ignored);
      tree_text = whole();
    }
  }
  if (!*tree_text) return fail(tree_text->error());
  const std::string tree = trim_white_space(to_valid_utf8(**tree_text));
  if (batch) {
    change_journal().settle(workspace, batch->epoch, std::move(*staged), stamp, tree, index_behind);
  }
  // A shared part written here may have the name of one a killed snapshot left behind:
  // it is recorded all the same.
  if (shared_written || shared_index_files(repo.git_dir) != shared_before) {
    tidy_shared_indexes(repo, shared_written);
  }
  // From here on the private index holds this tree; once the tree is in a snapshot (or
  // equal to the parent's), every object it names is reachable from a snapshot ref.
  auto committed = [&] {
    if (batch) change_journal().mark_committed(workspace, batch->epoch);
  };

  if (parent) {
    if (parent_tree == tree) {
      committed();
      return false;
    }
  } else if (tree == kEmptyTree) {
    committed();
    return false;
  }

  std::string commit_id;
  if (auto written = TRY(commit_here(repo, tree, parent, message))) {
    commit_id = std::move(*written);
  } else {
    std::vector<std::string> args{"commit-tree", tree, "-m", std::string(message)};
    if (parent) {
      args.push_back("-p");
      args.push_back(*parent);
    }
    commit_id = trim_white_space(to_valid_utf8(TRY(capture(repo, args))));
  }
  TRY_STATUS(run(repo, {"update-ref", ref, commit_id}));
  committed();
  return true;
}

namespace {

enum class Missing { Leave, Create };

// The folder `name` inside the open folder `parent`, created when missing if asked, and
// opened without following a link: an imported folder may hold a `.git` or `.tepwork`
// that is a link to somewhere else, and nothing is written there.
UniqueFd own_folder_at(int parent, const char* name, Missing missing) {
  if (missing == Missing::Create) (void)::mkdirat(parent, name, 0777);
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

void mark_imported(const fs::path& folder) {
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return;
  // A `.git` that is a link (or a `.git` file) is not the folder's own repository: such a
  // folder gets the opt-out marker, like one without a repository.
  if (UniqueFd repository = own_folder_at(top.get(), ".git", Missing::Leave)) {
    UniqueFd info = own_folder_at(repository.get(), "info", Missing::Create);
    if (!info) return;
    const fs::path shown = folder / ".git" / "info" / "exclude";
    auto old = read_small_file_at(info.get(), "exclude", shown, 64 * kSmallFileLimit);
    if (!old) return;  // unreadable (or a link): nothing of it may be lost, so nothing is written
    std::string text = old->value_or("");
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      if (trim_white_space(rest.substr(0, end)) == ".tepwork/") return;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += ".tepwork/\n";
    (void)write_atomic_at(info.get(), "exclude", text);
    return;
  }
  UniqueFd records = own_folder_at(top.get(), ".tepwork", Missing::Create);
  if (!records) return;
  (void)write_atomic_at(records.get(), ".no-snapshots", "imported\n");
}

const std::string& managed_gitignore() {
  static const std::string text =
      R"GITIGNORE(# Managed by Quamor.
# Excludes paths with no provenance value plus secrets that must never be
# committed. Research outputs, data, notebooks, and code are intentionally kept;
# files >= 20 MB are dropped by the snapshot size guard, not by this list.

# --- Secrets / credentials (API keys live in the OS keychain, never in git) ---
.env
.env.*
!.env.example
!.env.sample
!.env.template
*.pem
*.key
*.p12
*.pfx
id_rsa
id_dsa
id_ecdsa
id_ed25519
.netrc
credentials.json
secrets.json
service-account*.json
.aws/
.gcloud/

# --- macOS ---
.DS_Store
.DS_Store?
._*
.AppleDouble
.LSOverride
.Spotlight-V100
.Trashes

# --- Windows ---
Thumbs.db
ehthumbs.db
ehthumbs_vista.db
Desktop.ini
$RECYCLE.BIN/

# --- Linux ---
.fuse_hidden*
.Trash-*
.nfs*

# --- Editors / IDEs ---
.vscode/
.idea/
*.swp
*.swo
*.swn
.*.swp
*~
*.sublime-workspace

# --- Python ---
__pycache__/
*.py[cod]
*$py.class
.Python
.venv/
venv/
env/
ENV/
.eggs/
*.egg-info/
.pytest_cache/
.mypy_cache/
.dmypy.json
.pyre/
.pytype/
.ruff_cache/
.tox/
.nox/
.coverage
.coverage.*
htmlcov/
.hypothesis/
cython_debug/
.ipynb_checkpoints/

# --- Conda ---
.conda/

# --- R ---
.Rhistory
.RData
.Rproj.user/
.Ruserdata

# --- Node / JS ---
node_modules/
.npm/
.yarn/
.pnpm-store/
npm-debug.log*
yarn-debug.log*
yarn-error.log*
pnpm-debug.log*

# --- Temp / caches ---
*.tmp
*.temp
*.bak
.cache/
tmp/
.tmp/

# --- Bulk binary media (images / audio / video) ---
# These arrive in the thousands (a copied image or audio dataset) and each file
# is usually well under the 20 MB per-file size guard, so that guard can't stop
# them — thousands of small binaries would bloat history fatally, and git can
# neither delta nor compress them. They are also almost always either raw data
# or a regenerable render, not source. Text/vector figures (.svg) and documents
# (.pdf) are kept — they are small, versionable, and usually authored output.
# Notebook plots are embedded in the versioned .ipynb already. Delete a line
# below if that medium is your primary data and you want it in snapshots.
# Video
*.mp4
*.m4v
*.mov
*.avi
*.mkv
*.webm
*.wmv
*.flv
*.mpg
*.mpeg
*.ogv
*.3gp
# Images (raster)
*.jpg
*.jpeg
*.png
*.gif
*.bmp
*.tif
*.tiff
*.webp
*.heic
*.heif
*.ico
*.psd
*.raw
*.cr2
*.nef
*.arw
*.dng
# Audio
*.wav
*.flac
*.aac
*.m4a
*.mp3
*.ogg
*.oga
*.wma
*.aiff
*.aif
)GITIGNORE";
  return text;
}

}  // namespace tep_core::git_snapshot
