#include "core/provenance/git_snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/provenance/change_journal.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

// The private index, beside the repository's own.
fs::path index_of(const fs::path& workspace) { return workspace / ".git" / "tepwork-index"; }

process::Command git(const fs::path& folder, const std::vector<std::string>& args,
                     const std::optional<fs::path>& index) {
  process::Command command("git");
  command
      .add_args({"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                 "commit.gpgSign=false"})
      .add_args(args)
      .search_path(process::PathSearch::Yes)
      .current_dir(folder)
      .set_env("GIT_AUTHOR_NAME", std::string(kAuthorName))
      .set_env("GIT_AUTHOR_EMAIL", std::string(kAuthorEmail))
      .set_env("GIT_COMMITTER_NAME", std::string(kAuthorName))
      .set_env("GIT_COMMITTER_EMAIL", std::string(kAuthorEmail))
      .set_env("LC_ALL", "C")
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  if (index) command.set_env("GIT_INDEX_FILE", index->string());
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
Result<std::string> capture(const fs::path& folder, const std::vector<std::string>& args,
                            const std::optional<fs::path>& index = std::nullopt) {
  auto output = process::run_capture(git(folder, args, index), std::nullopt);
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

Status run(const fs::path& folder, const std::vector<std::string>& args,
           const std::optional<fs::path>& index = std::nullopt) {
  TRY(capture(folder, args, index));
  return {};
}

std::optional<std::string> rev_parse(const fs::path& folder, const std::string& revision) {
  auto output = capture(folder, {"rev-parse", "--verify", "--quiet", revision});
  if (!output) return std::nullopt;
  std::string text = trim_white_space(to_valid_utf8(*output));
  if (text.empty()) return std::nullopt;
  return text;
}

bool git_available() {
  process::Command probe("git");
  probe.arg("--version")
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(probe), std::nullopt);
  return output && output->status.success();
}

bool exists_following(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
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

Status ensure_snapshot_repo(const fs::path& workspace) {
  if (exists_following(workspace / ".git")) return {};
  TRY_STATUS(run(workspace, {"init"}));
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

// Nested repositories the private index records as gitlinks and that still exist.
std::vector<std::string> recorded_repos(const fs::path& workspace, const fs::path& index) {
  std::vector<std::string> out;
  auto listing = capture(workspace, {"ls-files", "-s", "-z"}, index);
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

// Every regular file of the working tree at or above the per-file limit, as relative
// paths. Repositories nested in the tree (and `.git` folders) are not entered: git does
// not stage their files either.
std::vector<std::string> oversized_files(const fs::path& workspace) {
  std::vector<std::string> out;
  std::vector<std::pair<fs::path, std::string>> folders{{workspace, ""}};
  while (!folders.empty()) {
    auto [folder, prefix] = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::string name = it->path().filename().string();
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) continue;
      std::string relative = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISDIR(info.st_mode)) {
        if (name == ".git") continue;
        struct stat nested {};
        if (::lstat((it->path() / ".git").c_str(), &nested) == 0) continue;
        folders.emplace_back(it->path(), relative);
      } else if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) >= kFileLimit) {
        out.push_back(relative);
      }
    }
  }
  return out;
}

// Which of `paths` git ignores and would not stage; a path the private index tracks is
// never among them, as for `add -A`.
Result<std::set<std::string>> ignored_among(const fs::path& workspace, const fs::path& index,
                                            const std::vector<std::string>& paths) {
  std::set<std::string> ignored;
  constexpr std::size_t kChunk = 256;
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    std::vector<std::string> args{"ls-files", "--others", "--ignored", "--exclude-standard",
                                  "-z", "--"};
    std::size_t end = std::min(paths.size(), at + kChunk);
    for (std::size_t i = at; i < end; ++i) args.push_back(":(literal)" + paths[i]);
    for (auto& path : split_nul(TRY(capture(workspace, args, index)))) {
      ignored.insert(std::move(path));
    }
  }
  return ignored;
}

// `add -A` of the whole tree into the private index. Oversized files are excluded before
// git reads them; with such exclusions the pathspecs go through a file (NUL-separated,
// so no name is ever taken for an option or split at a blank).
Status add_all(const fs::path& workspace, const fs::path& index,
               const std::vector<std::string>& pathspecs) {
  bool any_big = false;
  for (const auto& pathspec : pathspecs) any_big = any_big || pathspec.starts_with(":(exclude,literal,big)");
  if (!any_big) {
    std::vector<std::string> args{"add", "-A", "--"};
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    return run(workspace, args, index);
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
  const fs::path file = workspace / ".git" / "tepwork-pathspec";
  if (auto written = write_plain(file, list); !written) {
    return fail("could not write the snapshot pathspec list: " + written.error().message());
  }
  auto added = run(workspace,
                   {"add", "-A", "--pathspec-from-file=.git/tepwork-pathspec",
                    "--pathspec-file-nul"},
                   index);
  std::error_code ignored;
  fs::remove(file, ignored);
  return added;
}

Status stage_all(const fs::path& workspace, const fs::path& index) {
  std::vector<std::string> specs{"."};
  for (const auto& repo : recorded_repos(workspace, index)) {
    specs.push_back(":(exclude,literal)" + repo);
  }
  // An exclusion naming an ignored file makes git refuse the whole `add` (a large video
  // under the managed ignore list would stop every snapshot); such a file is not staged
  // anyway, so only the others are excluded.
  std::vector<std::string> big = oversized_files(workspace);
  std::set<std::string> ignored;
  if (!big.empty()) ignored = TRY(ignored_among(workspace, index, big));
  for (const auto& path : big) {
    if (!ignored.contains(path)) specs.push_back(":(exclude,literal,big)" + path);
  }
  auto added = add_all(workspace, index, specs);
  if (added) return {};
  auto repos = commitless_repos(added.error().message());
  if (repos.empty()) return added;
  for (const auto& repo : repos) specs.push_back(":(exclude)" + repo);
  return add_all(workspace, index, specs);
}

Status unstage_oversized(const fs::path& workspace, const fs::path& index) {
  std::string listing = TRY(capture(workspace, {"ls-files", "-z"}, index));
  std::vector<std::string> big;
  for (const auto& path : split_nul(listing)) {
    auto size = regular_size(workspace / path);
    if (size && *size >= kFileLimit) big.push_back(path);
  }
  if (big.empty()) return {};
  std::vector<std::string> args{"update-index", "--force-remove", "--"};
  args.insert(args.end(), big.begin(), big.end());
  TRY_STATUS(run(workspace, args, index));
  std::string paths;
  for (const auto& path : big) paths += (paths.empty() ? "" : ", ") + path;
  std::fprintf(stderr, "workspace snapshot: skipped %zu file(s) >= %llu MB: %s\n", big.size(),
               static_cast<unsigned long long>(kFileLimit >> 20), paths.c_str());
  return {};
}

// The sizes of what the private index holds now, before the folder guard.
Result<StagedSizes> staged_sizes(const fs::path& workspace, const fs::path& index) {
  std::string listing = TRY(capture(workspace, {"ls-files", "-z"}, index));
  StagedSizes staged;
  for (auto& path : split_nul(listing)) {
    std::uint64_t size = regular_size(workspace / path).value_or(0);
    staged.emplace(std::move(path), size);
  }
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

Status unstage_bulk_dirs(const fs::path& workspace, const fs::path& index,
                         const StagedSizes& staged) {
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
    TRY_STATUS(run(workspace, args, index));
    bulk.emplace_back(folder, entry.first);
  }
  report_bulk(bulk);
  return {};
}

// The whole sequence: every path of the tree staged, then both guards. Returns the sizes
// the folder guard judged, for the quick way of the next snapshot.
Result<StagedSizes> stage_and_guard(const fs::path& workspace, const fs::path& index) {
  TRY_STATUS(stage_all(workspace, index));
  TRY_STATUS(unstage_oversized(workspace, index));
  StagedSizes staged = TRY(staged_sizes(workspace, index));
  TRY_STATUS(unstage_bulk_dirs(workspace, index, staged));
  return staged;
}

// Files and settings that change what git ignores or how it reads files for every path at
// once; when one of them changed, staging only the changed paths could miss an effect.
std::string settings_stamp(const fs::path& workspace) {
  std::vector<fs::path> files{workspace / ".git" / "info" / "exclude",
                              workspace / ".git" / "info" / "attributes",
                              workspace / ".git" / "config"};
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

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool rules_file(const std::string& name) { return name == ".gitignore" || name == ".gitattributes"; }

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
Status run_with_paths(const fs::path& workspace, const fs::path& index,
                      const std::vector<std::string>& args, const std::vector<std::string>& paths) {
  constexpr std::size_t kChunk = 256;
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    std::vector<std::string> all = args;
    all.push_back("--");
    std::size_t end = std::min(paths.size(), at + kChunk);
    all.insert(all.end(), paths.begin() + static_cast<std::ptrdiff_t>(at),
               paths.begin() + static_cast<std::ptrdiff_t>(end));
    TRY_STATUS(run(workspace, all, index));
  }
  return {};
}

// The quick way: only the paths the watcher saw change are staged, and both guards judge
// from `staged`, the sizes remembered since the last snapshot (updated here). The private
// index ends exactly as after the whole sequence. False, before anything is touched, when
// a change needs the whole sequence (ignore rules, attributes, nested repositories, too
// many paths).
Result<bool> stage_changes(const fs::path& workspace, const fs::path& index,
                           const std::vector<std::string>& changed, StagedSizes& staged) {
  std::set<std::string> affected;
  std::map<std::string, bool> repo_at;  // folder → it holds a nested repository
  for (const auto& path : changed) {
    if (rules_file(fs::path(path).filename().string())) return false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      auto [it, fresh] = repo_at.try_emplace(folder, false);
      if (fresh) it->second = exists_no_follow(workspace / folder / ".git");
      if (it->second) return false;
    }
    struct stat info {};
    if (::lstat((workspace / path).c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        if (!collect_below(workspace, path, affected)) return false;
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
    if (affected.size() > 4 * kMaxJournalPaths) return false;
  }

  // What `add -A` would make of each affected path. Only a path new since the last
  // snapshot can be ignored: one staged then is tracked (or held out by the folder guard
  // only), and the ignore rules have not changed since.
  std::vector<std::string> fresh;
  std::set<std::string> gone;
  for (const auto& path : affected) {
    struct stat info {};
    if (::lstat((workspace / path).c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
        regular_size(workspace / path).value_or(0) >= kFileLimit) {
      gone.insert(path);
    } else if (!staged.contains(path)) {
      fresh.push_back(path);
    }
  }
  for (auto& path : TRY(ignored_among(workspace, index, fresh))) gone.insert(std::move(path));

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

  std::vector<std::string> remove(gone.begin(), gone.end());
  std::vector<std::string> add;
  std::set<std::string> bulk_now;
  std::vector<std::pair<std::string, std::uint64_t>> bulk;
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
  // Removals first, so a file that became a folder (or the reverse) never meets itself.
  // Named paths go straight to update-index: `add` with pathspecs would match each of them
  // against every entry of the index, which costs more than the whole rest at 100k files.
  // The contents pass through the same attributes and filters as with `add`.
  TRY_STATUS(run_with_paths(workspace, index, {"update-index", "--force-remove"}, remove));
  TRY_STATUS(run_with_paths(workspace, index, {"update-index", "--add", "--remove", "--replace"},
                            add));
  report_bulk(bulk);
  return true;
}

// A write-tree that failed because the private index names an object that is gone: a
// snapshot that failed between staging and commit-tree left objects only the private
// index referred to, and `git gc` pruned them.
bool names_missing_object(std::string_view error) {
  for (std::string_view mark : {"invalid object", "missing object", "unable to read",
                                "does not exist", "bad object"}) {
    if (error.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// Lock files only a snapshot commit creates: the private index's and those of the snapshot
// refs. A snapshot killed in the middle (the application ended with its git children)
// leaves them behind, and git would then refuse every later snapshot. `git_lock` is held,
// and only this application writes them, so any that exist now are stale.
void remove_stale_locks(const fs::path& workspace) {
  std::error_code ignored;
  fs::remove(workspace / ".git" / "tepwork-index.lock", ignored);
  const fs::path refs = workspace / ".git" / kRefPrefix;
  fs::recursive_directory_iterator it(refs, ignored);
  std::vector<fs::path> stale;
  for (; !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().extension() == ".lock" && it->is_regular_file(ignored)) stale.push_back(it->path());
  }
  for (const auto& path : stale) fs::remove(path, ignored);
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.string());
  }
  return out;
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
  TRY_STATUS(ensure_snapshot_repo(workspace));
  const fs::path index = index_of(workspace);
  remove_stale_locks(workspace);

  std::optional<std::string> branch;
  if (auto name = capture(workspace, {"symbolic-ref", "--quiet", "--short", "HEAD"})) {
    branch = to_valid_utf8(*name);
  }
  const std::string ref = std::string(kRefPrefix) + "/" + ref_component(branch);

  // The quick way when the watcher saw every change since the last snapshot; the whole
  // sequence otherwise, or when the quick way cannot finish.
  auto batch = change_journal().take(workspace);
  const std::string stamp = batch ? settings_stamp(workspace) : std::string();
  std::optional<StagedSizes> staged;
  std::optional<Result<std::string>> tree_text;
  if (batch && batch->complete && batch->stamp == stamp && exists_following(index)) {
    StagedSizes sizes = std::move(batch->staged);
    auto quick = stage_changes(workspace, index, batch->changed, sizes);
    if (quick && *quick) {
      auto written = capture(workspace, {"write-tree"}, index);
      if (written) {
        staged = std::move(sizes);
        tree_text = std::move(written);
        change_journal().count_quick_snapshot();
      }
    }
  }
  if (!tree_text) {
    staged = TRY(stage_and_guard(workspace, index));
    tree_text = capture(workspace, {"write-tree"}, index);
    if (!*tree_text && names_missing_object(tree_text->error().message())) {
      std::error_code ignored;
      fs::remove(index, ignored);
      staged = TRY(stage_and_guard(workspace, index));
      tree_text = capture(workspace, {"write-tree"}, index);
    }
  }
  if (!*tree_text) return fail(tree_text->error());
  const std::string tree = trim_white_space(to_valid_utf8(**tree_text));
  if (batch) change_journal().settle(workspace, batch->epoch, std::move(*staged), stamp);

  std::optional<std::string> parent = rev_parse(workspace, ref);
  if (!parent) parent = rev_parse(workspace, "HEAD");
  if (parent) {
    if (rev_parse(workspace, *parent + "^{tree}") == tree) return false;
  } else if (tree == kEmptyTree) {
    return false;
  }

  std::vector<std::string> args{"commit-tree", tree, "-m", std::string(message)};
  if (parent) {
    args.push_back("-p");
    args.push_back(*parent);
  }
  std::string commit_id = trim_white_space(to_valid_utf8(TRY(capture(workspace, args))));
  TRY_STATUS(run(workspace, {"update-ref", ref, commit_id}));
  return true;
}

void mark_imported(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder / ".git", error)) {
    const fs::path exclude = folder / ".git" / "info" / "exclude";
    auto old = read_whole_file(exclude);
    if (!old) return;  // unreadable: nothing of it may be lost, so nothing is written
    std::string text = old->value_or("");
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      if (trim_white_space(rest.substr(0, end)) == ".tepwork/") return;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    fs::create_directories(exclude.parent_path(), error);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += ".tepwork/\n";
    (void)write_atomic(exclude, text);
    return;
  }
  fs::create_directories(folder / ".tepwork", error);
  (void)write_atomic(folder / ".tepwork" / ".no-snapshots", "imported\n");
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
