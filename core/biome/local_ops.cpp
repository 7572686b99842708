/*
 * Puts synced content into a project folder, and moves files out of the way or to new names,
 * without overwriting what the user has there. New content is written under a temporary name,
 * checked against its digest and then given its final name by link_no_replace, which fails if that
 * name is taken. receive uses displace to move the old version to the trash first; keep_copy
 * builds conflict copies the same way from a local file. Work goes through open folder
 * descriptors, and the named steps mark points between the disk operations.
 */
#include "core/biome/local_ops.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"

namespace tep_core::biome_files {
namespace fs = std::filesystem;
namespace {

tl::unexpected<Error> os_fail(int error) { return fail(os_error_text(error)); }

// Removes one name of a folder held open when the guard ends, whatever the way out.
class Temp {
 public:
  Temp(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  // After a hard link this drops just the extra name and the content stays under its final one.
  // After the rename fallback the name is already gone, and the failed unlink is ignored.
  ~Temp() { unlinkat(folder_, name_.c_str(), 0); }

 private:
  // Borrowed, not owned: the descriptor must outlive the guard. Callers declare the guard after
  // the parent that holds it, so the guard is destroyed first.
  int folder_;
  std::string name_;
};

Result<UniqueFd> create_new(int folder, const std::string& name) {
  // O_EXCL makes an existing name an error instead of reusing the file. Opened for reading too,
  // because the digest is taken through this same descriptor.
  UniqueFd fd(
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

Result<std::string> digest_at(int folder, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before the test for a regular file can refuse
  // it; O_NOFOLLOW refuses a symbolic link.
  UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return digest_fd(fd.get());
}

Status sync_fd(int fd) {
  if (retry_eintr([&] { return fdatasync(fd); }) != 0) return os_fail(errno);
  return {};
}

int renameat2_noreplace(int from_folder, const char* from, int to_folder, const char* to) {
  return static_cast<int>(
      syscall(SYS_renameat2, from_folder, from, to_folder, to, RENAME_NOREPLACE));
}

}  // namespace

// Returns 0 or an errno value. After a hard link both names exist, after the fallback only the new
// one, so a caller must not assume that `from` is still there.
int link_no_replace(int from_folder, const std::string& from, int to_folder,
                    const std::string& to) {
  if (linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) == 0) return 0;
  const int error = errno;
  // An error such as EEXIST is final; just the codes a file system gives when it cannot make hard
  // links lead to the fallback.
  if (error != EPERM && error != EOPNOTSUPP && error != ENOTSUP) return error;
  // The file system has no hard links: move the name instead, which still never replaces.
  if (renameat2_noreplace(from_folder, from.c_str(), to_folder, to.c_str()) == 0) return 0;
  return errno;
}

// Moves the file first and checks it afterwards. Checking first would leave a gap in which an edit
// could slip in between the digest and the move.
Status displace(const fs::path& root, const std::string& path, const std::string& expected,
                const Steps& steps) {
  TRY(under(root, path));
  auto source = TRY(open_parent(root, path, false));
  // The random part gives each displaced version its own folder, so several versions of one path
  // can lie in the trash side by side.
  const std::string trash_path = ".tepwork/biome-trash/" + random_hex(8) + "/" + path;
  TRY(under(root, trash_path));
  auto trash = TRY(open_parent(root, trash_path, true));
  if (renameat(source.folder.get(), source.name.c_str(), trash.folder.get(), trash.name.c_str()) !=
      0)
    return os_fail(errno);
  steps.at("displace-moved");
  // A file whose digest cannot be taken counts as changed. Putting it back uses a hard link, which
  // never replaces a file that has meanwhile appeared at the path.
  const auto moved = digest_at(trash.folder.get(), trash.name);
  if (moved && *moved == expected) return {};
  // The user changed the file after the scan: put it back at its path (it also stays in
  // the trash), so nothing they wrote disappears.
  linkat(trash.folder.get(), trash.name.c_str(), source.folder.get(), source.name.c_str(), 0);
  return fail(fmt::format("{} changed during sync; retry", path));
}

Status receive(const fs::path& root, const std::string& path,
               const std::optional<std::string>& remote, const std::optional<std::string>& local,
               const Steps& steps) {
  TRY(under(root, path));
  // `remote` and `local` are digests, empty when that side has no file. Nothing on either side is
  // a no-op; a file only here is moved to the trash.
  if (!remote) {
    if (!local) return {};
    TRY_STATUS(steps.check());
    return displace(root, path, *local, steps);
  }
  auto target = TRY(open_parent(root, path, true));
  // The temporary file lies in the target's own folder because a hard link cannot cross file
  // systems.
  const std::string temp_name = download_name();
  UniqueFd file = TRY(create_new(target.folder.get(), temp_name));
  Temp guard(target.folder.get(), temp_name);
  TRY_STATUS(steps.cloud.download(path, file.get()));
  steps.at("receive-written");
  TRY_STATUS(sync_fd(file.get()));
  // Writing moved the file offset, so go back to the first byte before taking the digest.
  if (lseek(file.get(), 0, SEEK_SET) != 0) return os_fail(errno);
  const std::string got = TRY(digest_fd(file.get()));
  file.reset();
  // Compared before the local file is touched: a wrong download costs only the temporary file,
  // which the guard removes.
  if (got != *remote) return fail(fmt::format("{} changed during download; retry", path));
  // Asked again after the download, as the last point at which stopping leaves the local file in
  // place.
  TRY_STATUS(steps.check());
  if (local) {
    TRY_STATUS(displace(root, path, *local, steps));
    steps.at("receive-displaced");
  }
  TRY(under(root, path));
  // If a new file has appeared at the path since, this fails with EEXIST and that file stays as it
  // is.
  if (const int error =
          link_no_replace(target.folder.get(), temp_name, target.folder.get(), target.name))
    return os_fail(error);
  // The new name is an entry of the folder, not of the file, so syncing the file alone would not
  // cover it.
  fsync(target.folder.get());
  return {};
}

// For "notes/a.txt" and a digest starting 0123456789ab, n = 0 gives "notes/a (conflict
// 0123456789ab).txt" and n = 1 gives "notes/a (conflict 0123456789ab-2).txt".
std::string conflict_name(std::string_view path, std::string_view digest, unsigned n) {
  const auto slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot splits the name, so "a.tar.gz" keeps ".gz" as its extension, and ".env" has an
  // empty stem with ".env" as the extension.
  const auto dot = file.rfind('.');
  std::string stem(dot == std::string_view::npos ? file : file.substr(0, dot));
  std::string extension(dot == std::string_view::npos ? "" : file.substr(dot));
  const std::string suffix = n == 0 ? "" : "-" + std::to_string(n + 1);
  const std::string tag = " (conflict " + std::string(digest.substr(0, 12)) + suffix + ")";
  // At most 255 bytes for the name and 1024 for the whole path. A folder part of 1000 bytes leaves
  // 24, exactly the length of the tag for n = 0, so extension and stem are both dropped.
  const std::size_t budget =
      std::min<std::size_t>(255, folder.size() >= 1024 ? 0 : 1024 - folder.size());
  if (tag.size() + extension.size() >= budget) extension.clear();
  // With a short folder, the 24-byte tag and ".txt", the stem may take 255 - 24 - 4 = 227 bytes.
  const std::size_t room =
      budget > tag.size() + extension.size() ? budget - tag.size() - extension.size() : 0;
  if (stem.size() > room) {
    std::size_t cut = room;
    // Never in the middle of a multi-byte character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return folder + stem + tag + extension;
}

// Tries conflict names in turn until one is free or already holds this content, and returns the
// name used.
Result<std::string> keep_copy(const fs::path& root, const std::string& path,
                              const std::string& local, const DigestMap& remote,
                              const Steps& steps) {
  for (unsigned n = 0;; ++n) {
    const std::string candidate = conflict_name(path, local, n);
    if (!allowed(candidate)) return fail(fmt::format("Cannot name conflict copy of {}", path));
    TRY(under(root, candidate));
    // The remote side has this name with other content, so a local file here would start a new
    // conflict. The same content is no obstacle.
    if (auto it = remote.find(candidate); it != remote.end() && it->second != local) continue;
    auto target = TRY(open_parent(root, candidate, true));
    struct stat st {};
    if (fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode)) {
        const auto existing = digest_at(target.folder.get(), target.name);
        // A copy left by an earlier run is reused, so repeating a sync does not pile up copies.
        if (existing && *existing == local) return candidate;
      }
      continue;
    }
    // Only "no such file" means that the name is free; other errors say nothing about it.
    if (errno != ENOENT) return fail(os_error_text(errno));

    // The copy is written under a temporary name that no scan lists and only linked to
    // its conflict name once complete and checked, so a cut-off or mixed copy is never
    // taken for a new file of the user's.
    auto source_parent = TRY(open_parent(root, path, false));
    UniqueFd source(openat(source_parent.folder.get(), source_parent.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!source) return fail(os_error_text(errno));
    const std::string temp_name = download_name();
    UniqueFd copy = TRY(create_new(target.folder.get(), temp_name));
    Temp guard(target.folder.get(), temp_name);
    std::string buffer(1 << 16, '\0');
    bool first = true;
    while (true) {
      const ssize_t n_read =
          retry_eintr([&] { return ::read(source.get(), buffer.data(), buffer.size()); });
      if (n_read < 0) return os_fail(errno);
      if (n_read == 0) break;
      std::size_t done = 0;
      // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round writes the
      // other 25536 from there.
      while (done < static_cast<std::size_t>(n_read)) {
        const ssize_t w = retry_eintr([&] {
          return ::write(copy.get(), buffer.data() + done, static_cast<std::size_t>(n_read) - done);
        });
        if (w < 0) return os_fail(errno);
        done += static_cast<std::size_t>(w);
      }
      if (first) steps.at("keep-copy-mid");
      first = false;
    }
    TRY_STATUS(sync_fd(copy.get()));
    if (lseek(copy.get(), 0, SEEK_SET) != 0) return os_fail(errno);
    const std::string got = TRY(digest_fd(copy.get()));
    copy.reset();
    // The digest is that of the finished copy, so an edit made to the source while it was being
    // read shows up here and the copy is dropped.
    if (got != local) return fail(fmt::format("{} changed during sync", path));
    const int error =
        link_no_replace(target.folder.get(), temp_name, target.folder.get(), target.name);
    if (error == EEXIST) continue;  // a file of that name appeared meanwhile: the next name
    if (error) return os_fail(error);
    fsync(target.folder.get());
    return candidate;
  }
}

int plain_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames one component at a time. "Docs/A.md" to "docs/a.md" first turns Docs into docs, then
// docs/A.md into docs/a.md. Both paths need the same number of components.
Status case_only_rename(const fs::path& root, std::string_view from, std::string_view to,
                        const RenameAt& rename) {
  fs::path a = root;
  fs::path b = root;
  fs::path from_path{std::string(from)};
  fs::path to_path{std::string(to)};
  auto i = from_path.begin();
  auto j = to_path.begin();
  for (; i != from_path.end() && j != to_path.end(); ++i, ++j) {
    a /= *i;
    b /= *j;
    if (*i != *j) {
      if (const int error = rename(a, b)) return os_fail(error);
    }
    // The parent carries its new spelling by now, so the next source path has to start from it.
    a = b;
  }
  return {};
}

// Links the new name before removing the old one, so with hard links the file has a name at every
// moment.
Status relocate(const fs::path& root, const std::string& from, const std::string& to,
                const Steps& steps, const RenameAt& rename) {
  TRY(under(root, from));
  TRY(under(root, to));
  auto source = TRY(open_parent(root, from, false));
  auto target = TRY(open_parent(root, to, true));
  const int error =
      link_no_replace(source.folder.get(), source.name, target.folder.get(), target.name);
  if (error == 0) {
    steps.at("relocate-linked");
    struct stat st {};
    // The rename fallback already moved the name; only a real link leaves two.
    if (fstatat(source.folder.get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (unlinkat(source.folder.get(), source.name.c_str(), 0) != 0) {
      // Saved first because the unlink that takes the new name back may overwrite errno. With that
      // name gone, the file is again only at its old path.
      const int unlink_error = errno;
      unlinkat(target.folder.get(), target.name.c_str(), 0);
      return os_fail(unlink_error);
    }
    return {};
  }
  // On a file system that ignores case, the new spelling already finds the file itself, which
  // linkat reports as EEXIST. Equal device and inode numbers tell this from a different file that
  // holds the name.
  if (error == EEXIST && to_lower_ascii(from) == to_lower_ascii(to)) {
    struct stat a {
    }, b{};
    if (fstatat(source.folder.get(), source.name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstatat(target.folder.get(), target.name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return case_only_rename(root, from, to, rename);
  }
  return os_fail(error);
}

}  // namespace tep_core::biome_files
