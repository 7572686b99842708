/*
 * Carries out file changes inside a project in two stages: the name and path checks (visible_name,
 * existing, destination) run first, then the change is made relative to open folder descriptors.
 * Moving and trashing resolve their own paths from the root, while the creating and copying
 * functions take a target folder the caller has already resolved, usually with destination. New
 * names come from a retry loop around unique_name. A copy that fails partway removes what it had
 * made before it reports the error.
 */
#include "core/projects/project_files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/projects/tree.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::project_files {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;
namespace tree = tep_core::project::tree;

namespace {

std::string named(std::string_view name, std::string_view reason) {
  return std::string(name) + ": " + std::string(reason);
}

// Empty parts are kept on purpose of the checks: "" gives one empty part and "dir/" gives "dir"
// and "". visible_name then refuses the empty part. The result has at least one element, which
// trash_entry relies on.
std::vector<std::string> split(std::string_view relative) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = relative.find('/', start);
    out.emplace_back(relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

Result<fs::path> canonical_root(const fs::path& root) {
  std::error_code error;
  auto canonical = fs::canonical(root, error);
  if (error) return fail(os_error_text(error));
  return canonical;
}

// A folder of the project held open: walks the components from the canonical root with
// openat2 beneath it and refuses any link on the way.
Result<UniqueFd> open_inside(const fs::path& canonical, const fs::path& relative, int flags) {
  UniqueFd root(wf::detail::open_dir_nofollow(canonical));
  if (!root) return fail(os_error_text(errno));
  // An empty path means the root itself. Callers turn "." into an empty path before they come
  // here.
  if (relative.empty()) {
    if (!(flags & O_PATH)) return UniqueFd(::openat(root.get(), ".", flags | O_CLOEXEC));
    return root;
  }
  UniqueFd fd(wf::detail::open_beneath(root.get(), relative, flags));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

int rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // The test for a free name and the rename are one kernel step: a taken name gives EEXIST instead
  // of being replaced.
  return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE);
}

// Creates a file new-only under the first free variant of `name`.
Result<std::pair<fs::path, UniqueFd>> create_new_file(const fs::path& target,
                                                      std::string_view name) {
  UniqueFd folder(wf::detail::open_dir_nofollow(target));
  if (!folder) return fail(named(name, os_error_text(errno)));
  // unique_name only proposes a name that was free when it looked. If someone takes it before
  // openat, O_EXCL fails with EEXIST and the loop asks for the next one; other errors end it.
  for (;;) {
    const std::string free = wf::unique_name(target, name);
    UniqueFd file(retry_eintr([&] {
      return ::openat(folder.get(), free.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (file) return std::pair{target / free, std::move(file)};
    if (errno != EEXIST) return fail(named(name, os_error_text(errno)));
  }
}

// Entries matched here are left out of a folder copy without an error. Other names that
// visible_name refuses, such as "bad.", fail the whole copy instead.
bool skipped_by_name(const std::string& name) {
  return name.starts_with('.') || name == "__pycache__" || name == "node_modules";
}

}  // namespace

Status visible_name(std::string_view name) {
  // The empty test comes first because front() and back() need a character. The explicit length 4
  // keeps the leading NUL in the set; without it the literal would be read as empty and none of
  // the four characters would be found.
  const bool bad = name.empty() || name.front() == '.' ||
                   name.find_first_of(std::string_view("\0/:\\", 4)) != std::string_view::npos ||
                   name.back() == ' ' || name.back() == '.' || name == "__pycache__" ||
                   name == "node_modules";
  if (bad) return fail("Cannot use this name: " + std::string(name));
  return {};
}

// An empty path is refused, because split yields one empty name, so the project root itself cannot
// be moved or trashed.
Result<fs::path> existing(const fs::path& root, std::string_view relative) {
  fs::path path = TRY(canonical_root(root));
  for (const auto& part : split(relative)) {
    TRY_STATUS(visible_name(part));
    path /= part;
    // Each component is looked at without following links, so "link/x" already stops at "link".
    // For "top.txt/inner" the first part passes as a regular file and the second lstat fails,
    // which is reported as not found.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(named(relative, "not found"));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return fail(named(relative, "not a regular file or folder"));
  }
  return path;
}

Result<fs::path> destination(const fs::path& root, std::string_view relative) {
  // Here "" is allowed and means the root, so the empty part that split would produce must not
  // reach visible_name.
  if (!relative.empty())
    for (const auto& part : split(relative)) TRY_STATUS(visible_name(part));
  auto resolved = TRY(wf::resolve_under(root, fs::path(std::string(relative))));
  const fs::path canonical = TRY(canonical_root(root));
  fs::path expected = canonical;
  if (!relative.empty())
    for (const auto& part : split(relative)) expected /= part;
  std::error_code error;
  // A link that stays inside the project resolves without an error but to another path:
  // "inner-link" pointing at "dir" gives root/dir instead of root/inner-link. The comparison
  // refuses it.
  if (resolved != expected || !fs::is_directory(resolved, error))
    return fail("Choose an existing project folder");
  return resolved;
}

Result<fs::path> create_folder(const fs::path& target, std::string_view name) {
  TRY_STATUS(visible_name(name));
  UniqueFd folder(wf::detail::open_dir_nofollow(target));
  if (!folder) return fail(named(name, os_error_text(errno)));
  // The same retry as for files: mkdirat fails with EEXIST on a name taken in the meantime, and
  // the next free variant is tried.
  for (;;) {
    const std::string free = wf::unique_name(target, name);
    if (::mkdirat(folder.get(), free.c_str(), 0777) == 0) return target / free;
    if (errno != EEXIST) return fail(named(name, os_error_text(errno)));
  }
}

Status move_entry(const fs::path& root, std::string_view from, std::string_view to) {
  // The source is checked before the shortcut for equal names, so moving a missing entry onto
  // itself still reports an error.
  const fs::path source = TRY(existing(root, from));
  if (to == from) return {};
  // The slash test keeps siblings apart: "dir" to "dir/sub/dir" is refused, while "dir" to "dir2"
  // passes.
  if (to.size() > from.size() && to.starts_with(from) && to[from.size()] == '/')
    return fail(named(from, "cannot move a folder into itself"));
  // "dir/b.txt" splits into folder "dir" and name "b.txt"; "b.txt" has an empty folder part, which
  // destination takes as the root.
  const auto slash = to.rfind('/');
  const std::string_view folder_text =
      slash == std::string_view::npos ? std::string_view() : to.substr(0, slash);
  const std::string new_name(slash == std::string_view::npos ? to : to.substr(slash + 1));
  TRY_STATUS(visible_name(new_name));
  const fs::path target_folder = TRY(destination(root, folder_text));
  const fs::path target = target_folder / new_name;
  bool same = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // An occupied target is accepted only when it is the source itself under another name.
    same = same_item(target, source);
    if (!same) return fail(named(new_name, "an item with this name is already there"));
  } else if (errno != ENOENT) {
    return fail(named(new_name, os_error_text(errno)));
  }
  // Both parents are opened beneath the project root without following links, so a
  // component swapped for a link after the checks above cannot take the move outside.
  const fs::path canonical = TRY(canonical_root(root));
  // For the root this gives ".", which is turned into an empty path below.
  auto relative_of = [&](const fs::path& p) { return p.lexically_relative(canonical); };
  const fs::path source_parent = relative_of(source.parent_path());
  const fs::path target_parent = relative_of(target_folder);
  auto from_dir = open_inside(canonical, source_parent == "." ? fs::path() : source_parent,
                              O_PATH | O_DIRECTORY);
  if (!from_dir) return fail(named(from, from_dir.error().message()));
  auto to_dir = open_inside(canonical, target_parent == "." ? fs::path() : target_parent,
                            O_PATH | O_DIRECTORY);
  if (!to_dir) return fail(named(from, to_dir.error().message()));
  const std::string source_name = source.filename().string();
  // The same object under another name (another letter case, a hard link) is renamed
  // over itself, which the kernel turns into nothing for a hard link.
  int done = same
                 ? ::renameat(from_dir->get(), source_name.c_str(), to_dir->get(), new_name.c_str())
                 : rename_noreplace(from_dir->get(), source_name, to_dir->get(), new_name);
  if (done != 0) {
    // The name can be taken after the lstat above, so the rename itself may still find it
    // occupied; the message is the same in both cases.
    if (errno == EEXIST) return fail(named(new_name, "an item with this name is already there"));
    return fail(named(from, os_error_text(errno)));
  }
  return {};
}

Status trash_entry(const fs::path& root, std::string_view relative) {
  const fs::path entry = TRY(existing(root, relative));
  const fs::path canonical = TRY(canonical_root(root));
  auto parts = split(relative);
  // The trash path is made one folder at a time beneath the root, never through a link.
  UniqueFd folder(wf::detail::open_dir_nofollow(canonical));
  if (!folder) return fail(os_error_text(errno));
  // For "dir/file.txt" the folders are .tepwork, biome-trash, a random name and "dir"; the entry
  // then keeps its own name inside the last one. The random level lets the same path be trashed
  // repeatedly without a clash.
  std::vector<std::string> chain = {".tepwork", "biome-trash", random_hex(8)};
  chain.insert(chain.end(), parts.begin(), parts.end() - 1);
  for (const auto& part : chain) {
    // EEXIST is normal for folders left by earlier calls. If the existing item is a file or a
    // link, the openat below refuses it.
    if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(os_error_text(errno));
    UniqueFd next(
        ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(os_error_text(errno));
    // After the loop this is the handle of the innermost trash folder, the target of the rename.
    folder = std::move(next);
  }
  fs::path parent_rel = entry.parent_path().lexically_relative(canonical);
  auto from_dir =
      open_inside(canonical, parent_rel == "." ? fs::path() : parent_rel, O_PATH | O_DIRECTORY);
  if (!from_dir) return fail(named(relative, from_dir.error().message()));
  if (rename_noreplace(from_dir->get(), parts.back(), folder.get(), parts.back()) != 0)
    return fail(named(relative, os_error_text(errno)));
  return {};
}

Result<fs::path> copy_path(const fs::path& target, const fs::path& source) {
  const fs::path last = source.filename();
  const std::string name = last.string();
  // A source ending in a slash has an empty file name and is refused here, as are "." and "..".
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return fail("Invalid source name");
  struct stat st {};
  // Links are not followed, so a source that is itself a link matches neither branch and reaches
  // the final refusal.
  if (::lstat(source.c_str(), &st) != 0) return fail(named(name, os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) {
    std::error_code error;
    const fs::path canonical = fs::canonical(source, error);
    if (error) return fail(os_error_text(error));
    // Without this the copy would be created inside the tree it is reading from. The source is
    // canonical here so that links in its path do not hide the overlap.
    if (lies_within(target, canonical))
      return fail(named(name, "cannot copy a folder into itself"));
    const fs::path made = TRY(create_folder(target, name));
    // Everything that can fail once the new folder exists runs in this lambda, so one place below
    // removes the partial copy.
    auto copied = [&]() -> Status {
      UniqueFd from(tree::open_canonical_folder(canonical));
      if (!from) return fail(os_error_text(errno));
      struct stat opened {};
      // Device and inode are compared with the first lstat, which catches a source replaced
      // between that check and the open.
      if (::fstat(from.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
          opened.st_dev != st.st_dev)
        return fail(named(name, "the folder changed while it was copied"));
      UniqueFd to(tree::open_canonical_folder(made));
      if (!to) return fail(os_error_text(errno));
      tree::CopyRules rules;
      rules.copy_links = false;
      rules.keep_modes = false;
      rules.stop_at_listed_size = true;
      rules.admit = [](const tree::Entry& entry) -> Result<bool> {
        // The order matters: hidden names and special files are skipped first, so only an entry
        // that would really be copied can fail the copy through its name.
        if (skipped_by_name(entry.name)) return false;
        if (!S_ISDIR(entry.st.st_mode) && !S_ISREG(entry.st.st_mode)) return false;
        TRY_STATUS(visible_name(entry.name));
        return true;
      };
      rules.entry_error = [](const std::string& entry, const std::string& reason) {
        return Error(named(entry, reason));
      };
      return tree::copy_contents(from.get(), to.get(), rules);
    }();
    if (!copied) {
      (void)tree::remove_tree(made);
      return fail(copied.error());
    }
    return made;
  }
  if (S_ISREG(st.st_mode)) {
    // O_NOFOLLOW and O_NONBLOCK cover a file replaced after the lstat: a link fails to open, and a
    // pipe does not block the call.
    UniqueFd file(retry_eintr(
        [&] { return ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!file) return fail(named(name, os_error_text(errno)));
    TRY_STATUS(visible_name(name));
    // The length is fixed now: bytes appended during the copy are ignored, and a file that shrinks
    // ends as "incomplete file".
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto reader = [&](char* buffer, std::size_t wanted) -> Result<std::size_t> {
      for (;;) {
        ssize_t n = ::read(file.get(), buffer, wanted);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error_text(errno));
      }
    };
    return copy_file(target, name, reader, size);
  }
  return fail(named(name, "choose a regular file or folder"));
}

Result<fs::path> copy_file(const fs::path& target, std::string_view name, const ByteReader& reader,
                           std::uint64_t count) {
  TRY_STATUS(visible_name(name));
  auto [path, file] = TRY(create_new_file(target, name));
  std::uint64_t copied = 0;
  std::optional<std::string> failure;
  std::vector<char> buffer(1 << 16);
  while (copied < count) {
    // For a count of 100000 the first request is for 65536 bytes and, if that is filled, the
    // second for 34464, so the reader is not asked for bytes past count.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, buffer.size()));
    auto n = reader(buffer.data(), want);
    if (!n) {
      failure = n.error().message();
      break;
    }
    // An early end is not handled here; the comparison of copied with count below turns it into a
    // failure.
    if (*n == 0) break;
    auto written = write_all(file.get(), std::string_view(buffer.data(), *n));
    if (!written) {
      failure = written.error().message();
      break;
    }
    copied += *n;
  }
  // Closed by hand because close can report a late write error that a destructor would hide.
  // release() hands the descriptor over, so it is not closed twice.
  if (!failure && ::close(file.release()) != 0) failure = os_error_text(errno);
  if (!failure && copied != count) failure = "incomplete file";
  if (failure) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return fail(named(name, *failure));
  }
  return path;
}

bool same_item(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // Inode numbers are unique only within one device, so both are compared. A path that cannot be
  // examined counts as different.
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tep_core::project_files
