/*
 * Carries out workspace writes by two routes. Saving text at a path goes through save_file, which
 * keeps the name and replaces the file there; decoded bytes, added text and copied files go
 * through create_unique, which keeps the file there and changes the new name. Both work on a held
 * folder descriptor plus a single name, so renaming the folder meanwhile does not redirect them.
 * Operations that put new content in place request a snapshot after the data is written;
 * discarding requests none.
 */
#include "core/workspace_files/writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/read.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace {

// Callers keep the answer in a local variable although they never read it: its lifetime is what
// holds the admission until they return. It fails when the library cannot be had or when
// maintenance is running, and TRY then ends the caller before it has touched a file.
Result<env::WriteAdmission> admit(const env::Env& env) {
  auto* coordinator = TRY(env.library());
  return coordinator->try_write();
}

// The system calls take C strings and stop at the first NUL, so a name holding one would be
// checked as one name and opened as a shorter one.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The last component when it is a name: not ".", "..", nor a root ("/", or "//", which
// path parsing keeps whole), so that what is created always lies in the folder it was
// meant for and never at an absolute path.
std::optional<std::string> file_name(const fs::path& path) {
  auto parts = detail::components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "." || last == ".." || last.find('/') != std::string::npos) return std::nullopt;
  return last;
}

// Number 0 gives the name unchanged; a later number goes before the last dot, so "archive.tar.gz"
// with 1 becomes "archive.tar-1.gz". A dot in first place does not start an extension (".env"
// becomes ".env-1"), while a trailing dot stays at the end ("file." becomes "file-1.").
std::string candidate(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + "-" + std::to_string(n);
  return std::string(name.substr(0, dot)) + "-" + std::to_string(n) + "." +
         std::string(name.substr(dot + 1));
}

// Links are not followed, so a dangling link counts as taken. Any failure of the look-up reads as
// free; that is only a hint, since the exclusive creation in create_unique has the last word.
bool occupied(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Created {
  UniqueFd fd;
  std::string name;
};

// Creates a new file under the first free name, exclusively and without following a
// link; a name taken between the look-up and the creation moves on to the next one.
Result<Created> create_unique(int dir_fd, const std::string& name, mode_t mode,
                              const char* error_prefix) {
  // The number lives outside the retry loop and grows with every candidate tried, so a name lost
  // to another writer is not tried again.
  unsigned n = 0;
  for (int attempts = 0;; ++attempts) {
    std::string next;
    do next = candidate(name, n++);
    while (occupied(dir_fd, next));
    int fd =
        ::openat(dir_fd, next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return Created{UniqueFd(fd), std::move(next)};
    // Only a name that was taken meanwhile is worth another round. Any other error, such as a
    // missing permission, would come back for every number and is reported at once.
    if (errno != EEXIST || attempts >= 10'000) return fail(error_prefix + os_error_text(errno));
  }
}

// A single write may take fewer bytes than asked, so the view is shortened by what was accepted
// until nothing is left. An interrupted call is repeated with the same bytes. Empty input succeeds
// without a call.
Status write_all(int fd, std::string_view bytes, const char* error_prefix) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_prefix + os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Saves `content` as the entry `name` of the held folder. A new file is created
// exclusively. An existing regular file is replaced through write_atomic_at, keeping its
// permission bits, so an interrupted overwrite leaves the old content or the new, never
// an empty file, and a hard link to a file elsewhere is replaced rather than written
// through. A link is refused, and so is anything that is not a regular file (a device, a
// named pipe, a folder).
Status save_file(int dir_fd, const std::string& name, std::string_view content) {
  // The look and the creation are two steps, and another process can act between them. Each round
  // decides afresh from what is there now, and the bound of 16 keeps a constantly changing entry
  // from holding the caller forever.
  for (int attempt = 0; attempt < 16; ++attempt) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail("cannot write through a workspace symlink");
      if (!S_ISREG(st.st_mode))
        return fail("write failed: the target is not a regular file and was left as it was");
      auto replaced = write_atomic_at(dir_fd, name, content, FileMode::Default, st.st_mode);
      if (!replaced) return fail("write failed: " + replaced.error().message());
      return {};
    }
    // Only a missing entry leads on to creation; other look-up errors say nothing about whether
    // the name is free.
    if (errno != ENOENT) return fail("write failed: " + os_error_text(errno));
    UniqueFd file(::openat(dir_fd, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           0666));
    if (!file) {
      if (errno == EEXIST) continue;  // created meanwhile: look at what it is again
      return fail("write failed: " + os_error_text(errno));
    }
    return write_all(file.get(), content, "write failed: ");
  }
  return fail("write failed: " + os_error_text(EEXIST));
}

}  // namespace

// Answers a name without reserving it, so it can be taken before the caller uses it. The writes in
// this file go through create_unique instead, which claims the name by creating it.
std::string unique_name(const fs::path& directory, std::string_view name) {
  for (unsigned n = 0;; ++n) {
    std::string next = candidate(name, n);
    struct stat st {};
    if (::lstat((directory / next).c_str(), &st) != 0) return next;
  }
}

Json to_json(const std::vector<Attached>& list) {
  Json out = Json::array();
  for (const auto& a : list) {
    Json item = Json::object();
    item["name"] = a.name;
    item["copied"] = a.copied;
    out.push_back(std::move(item));
  }
  return out;
}

Status write_workspace_file(const env::Env& env, std::string_view path, std::string_view content,
                            const std::optional<std::string>& scope) {
  // Taken before the scope is resolved and before any folder is created, so a refused write leaves
  // no trace.
  auto admission = TRY(admit(env));
  auto root = TRY(scope_root(env, scope));
  const fs::path rel{std::string(path)};
  if (has_nul(path)) return fail("path must be a plain workspace-relative path");
  TRY(plain_relative(rel));
  // From here on the folder is addressed by its descriptor. Missing parent folders are created by
  // this call, so the path has to pass the plain-relative check first.
  auto parent = TRY(open_write_parent(root, rel));
  auto name = file_name(rel);
  if (!name) return fail("invalid file name");
  TRY_STATUS(save_file(parent.fd.get(), *name, content));
  request_snapshot(env, root);
  return {};
}

Result<std::string> write_workspace_bytes(const env::Env& env, std::string_view path,
                                          std::string_view base64,
                                          const std::optional<std::string>& scope) {
  auto admission = TRY(admit(env));
  auto root = TRY(scope_root(env, scope));
  const fs::path rel{std::string(path)};
  if (has_nul(path)) return fail("path must be a plain workspace-relative path");
  TRY(plain_relative(rel));
  const std::string too_large = "file too large (>20 MB)";
  // The text length is checked first so that oversized input is never decoded. It is not exact:
  // base64 works in groups of three bytes, so 20,971,520 and 20,971,521 bytes both give 27,962,028
  // characters, and the decoded size has to be checked too.
  if (base64.size() > kBase64Limit) return fail(too_large);
  auto bytes = TRY(base64_decode(base64));
  if (bytes.size() > kBytesLimit) return fail(too_large);
  // The name is settled before the parent is opened, so an invalid one does not leave new folders
  // behind.
  auto name = file_name(rel);
  if (!name) return fail("invalid file name");
  const std::string lossy = to_valid_utf8(*name);
  auto parent = TRY(open_write_parent(root, rel));
  auto created = TRY(create_unique(parent.fd.get(), lossy, 0666, "write failed: "));
  TRY_STATUS(write_all(created.fd.get(), bytes, "write failed: "));
  created.fd.reset();

  // Rebuilds the answer from the requested folders and the name really used: "plots/fig.png" with
  // that name taken gives "plots/" and then "fig-1.png".
  auto parts = detail::components(rel);
  parts.pop_back();
  std::string result;
  for (const auto& p : parts) result += to_valid_utf8(p) + "/";
  result += created.name;
  for (char& c : result)
    if (c == '\\') c = '/';
  request_snapshot(env, root);
  return result;
}

namespace {

// Expects the caller to hold the write admission and to have passed the name through
// checked_add_name. The file is closed before the snapshot is requested.
Result<std::string> add_bytes(const env::Env& env, const Folder& directory, std::string_view name,
                              std::string_view bytes) {
  auto created = TRY(create_unique(directory.fd.get(), std::string(name), 0666, "write failed: "));
  TRY_STATUS(write_all(created.fd.get(), bytes, "write failed: "));
  created.fd.reset();
  request_snapshot(env, directory.path);
  return created.name;
}

// Drops folders in front of the name, so "sub/report.txt" becomes "report.txt" and no "sub" is
// created.
Result<std::string> checked_add_name(std::string_view name) {
  if (has_nul(name)) return fail("invalid file name");
  auto last = file_name(fs::path(std::string(name)));
  if (!last) return fail("invalid file name");
  return to_valid_utf8(*last);
}

}  // namespace

Result<std::string> add_text_to_workspace(const env::Env& env, const Folder& directory,
                                          std::string_view name, std::string_view content) {
  auto admission = TRY(admit(env));
  auto final_name = TRY(checked_add_name(name));
  return add_bytes(env, directory, final_name, content);
}

Result<std::string> add_binary_to_workspace(const env::Env& env, const Folder& directory,
                                            std::string_view name, std::string_view base64) {
  auto admission = TRY(admit(env));
  auto final_name = TRY(checked_add_name(name));
  // Decoding comes before add_bytes creates the file, so invalid base64 leaves no empty file.
  auto bytes = TRY(base64_decode(base64));
  return add_bytes(env, directory, final_name, bytes);
}

Status discard_workspace_file(const env::Env& env, const Folder& directory, std::string_view name) {
  auto admission = TRY(admit(env));
  // The name must be one entry of the held folder, so separators of both kinds are refused. The
  // test for ".." looks anywhere in the name, which also refuses a harmless "x..y".
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      has_nul(name)) {
    return fail("not a workspace file name");
  }
  const int folder = directory.fd.get();
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("file not found");
  // A link is removed itself: what it points to, inside the workspace or not, stays.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail("not a file");
  if (::unlinkat(folder, entry.c_str(), 0) != 0) {
    // Someone else removed the entry after the look above; it is gone, which is what was asked
    // for.
    if (errno == ENOENT) return {};
    return fail("delete failed: " + os_error_text(errno));
  }
  return {};
}

// Answers one item per regular file, in the order of the input. Paths that are missing or not
// regular files are skipped without an error, while a failure during a copy ends the whole call.
Result<std::vector<Attached>> add_paths_to_workspace(const env::Env& env, const Folder& directory,
                                                     const std::vector<fs::path>& paths) {
  auto admission = TRY(admit(env));
  // Where the held folder is now: a file already inside it is answered, not copied.
  fs::path folder_path = directory.path;
  // The kernel's link for the descriptor gives the folder's present path even if it was renamed
  // after being opened. If it cannot be resolved, the path recorded at opening is used.
  if (auto now = detail::canonical("/proc/self/fd/" + std::to_string(directory.fd.get())))
    folder_path = *now;
  std::vector<Attached> out;
  bool any_copied = false;
  const int folder = directory.fd.get();
  for (const auto& path : paths) {
    struct stat st {};
    // This look follows links, so a link to a regular file is accepted and its content is what
    // gets copied.
    if (has_nul(path.native()) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto rel = workspace_relative(folder_path, path)) {
      out.push_back({*rel, false});
      continue;
    }
    auto name = file_name(path);
    if (!name) return fail("path has no file name");
    // Without O_NONBLOCK, opening a named pipe put there since the look would wait for a writer.
    // The type is then checked again on the descriptor itself, which can no longer change to
    // another file.
    UniqueFd source(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source) return fail("copy failed: " + os_error_text(errno));
    struct stat opened {};
    if (::fstat(source.get(), &opened) != 0) return fail("copy failed: " + os_error_text(errno));
    if (!S_ISREG(opened.st_mode)) continue;  // replaced by something else since the look
    // The copy is readable by its owner alone while it is being filled; the source's permission
    // bits are set only after the last byte. Setting them with fchmod also keeps the umask from
    // trimming them, as it would at creation.
    auto created = TRY(create_unique(folder, to_valid_utf8(*name), 0600, "copy failed: "));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("copy failed: " + os_error_text(errno));
      }
      if (n == 0) break;
      TRY_STATUS(write_all(created.fd.get(), std::string_view(buffer, n), "copy failed: "));
    }
    if (::fchmod(created.fd.get(), opened.st_mode & 0777) != 0)
      return fail("copy failed: " + os_error_text(errno));
    out.push_back({created.name, true});
    any_copied = true;
  }
  // One request covers the whole batch, and files that were already inside do not cause one.
  if (any_copied) request_snapshot(env, directory.path);
  return out;
}

}  // namespace tep_core::workspace_files
