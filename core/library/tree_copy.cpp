#include "core/library/tree_copy.hpp"
#include "core/base/paths.hpp"
#include "core/library/path_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// Hashing and copying run on at most this many threads: enough to keep a fast disk or the
// page cache busy, few enough to leave the rest of the application responsive.
constexpr unsigned kMaxThreads = 8;

std::string shown(const fs::path& path) { return path.string(); }

std::string read_error(const fs::path& path, int error) {
  return "Read " + shown(path) + ": " + os_error_text(error);
}

// True when `path` is `base` or lies below it, by whole components.
bool at_or_below(const fs::path& base, const fs::path& path) { return lies_within(path, base); }

Result<fs::path> real_path(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return fail(os_error_text(ENOENT));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(os_error_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// An entry's place below a listed root; the root itself for the empty path.
fs::path under(const fs::path& root, const CopyEntry& entry) {
  return entry.path.empty() ? root : root / entry.path;
}

bool is_file(const CopyEntry& entry) { return !entry.directory && !entry.link; }

// The first failure of a pass, at the position in the listing where a pass in list order
// would have met it. Passes that work out of order report the earliest one, so a tree with
// several faults always gives the same message.
struct Stop {
  std::size_t position;
  Error error;
};

std::optional<Stop> earlier(std::optional<Stop> a, std::optional<Stop> b) {
  if (!a) return b;
  if (!b) return a;
  return b->position < a->position ? b : a;
}

// What each worker thread reuses from one file to the next.
struct Scratch {
  std::string buffer = std::string(kBlock, '\0');
  Sha256 digest;
};

std::size_t thread_limit() {
  return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads);
}

// Starts one more thread running `work`; false when the system has none to give, and the
// threads already running carry on alone.
bool start_helper(std::vector<std::jthread>& helpers, const std::function<void()>& work) {
  try {
    helpers.emplace_back(work);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Runs `work` for each of `positions` (ascending listing positions) on a few threads and
// returns the failure at the lowest position. Positions above a failure already seen are
// not started; every lower one has been claimed before it, so none is missed.
std::optional<Stop> spread(const std::vector<std::size_t>& positions,
                           const std::function<Status(std::size_t, Scratch&)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lowest_failed{positions.size()};
  std::mutex failure_mutex;
  std::optional<Stop> failure;
  auto worker = [&] {
    Scratch scratch;
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= positions.size() || i > lowest_failed.load()) return;
      auto done = work(positions[i], scratch);
      if (done) continue;
      std::lock_guard lock(failure_mutex);
      failure = earlier(std::move(failure), Stop{positions[i], std::move(done).error()});
      if (i < lowest_failed.load()) lowest_failed.store(i);
    }
  };
  std::vector<std::jthread> helpers;
  while (helpers.size() + 1 < std::min(positions.size(), thread_limit()) &&
         start_helper(helpers, worker)) {
  }
  worker();
  helpers.clear();
  return failure;
}

// The positions of the regular files among the first `limit` entries.
std::vector<std::size_t> file_positions(const std::vector<CopyEntry>& entries, std::size_t limit) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < limit && i < entries.size(); ++i)
    if (is_file(entries[i])) out.push_back(i);
  return out;
}

// After `count` bytes came from an open file that had `size` bytes when it was listed: the
// file must still have that size. Reading stops once `size` bytes have come, so a longer
// file shows itself here rather than by one more read.
Status check_size(int fd, const fs::path& path, std::uint64_t size, std::uint64_t count) {
  const std::string changed = "File changed during copying: " + shown(path);
  if (count != size) return fail(changed);
  struct stat after {};
  if (::fstat(fd, &after) != 0) return fail(os_error_text(errno));
  if (static_cast<std::uint64_t>(after.st_size) != size) return fail(changed);
  return {};
}

// Gives a listed file its digest, read in blocks into the scratch buffer.
Status hash_file(const fs::path& path, CopyEntry& entry, Scratch& scratch) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(read_error(path, errno));
  std::uint64_t count = 0;
  const Status read = [&]() -> Status {
    while (count < entry.bytes) {
      ssize_t n = ::read(fd.get(), scratch.buffer.data(), scratch.buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(read_error(path, errno));
      }
      if (n == 0) break;
      scratch.digest.update(std::string_view(scratch.buffer.data(), static_cast<std::size_t>(n)));
      count += static_cast<std::uint64_t>(n);
    }
    return {};
  }();
  // Finished in every case, so the next file's digest starts afresh.
  std::string digest = scratch.digest.finish_hex();
  TRY_STATUS(read);
  TRY_STATUS(check_size(fd.get(), path, entry.bytes, count));
  entry.sha256 = std::move(digest);
  return {};
}

// Copies a listed file into a new private file. The bytes move inside the kernel where the
// file systems allow it, else through the scratch buffer; either way the listings after the
// copy are what prove them.
Status copy_file(const fs::path& from, const fs::path& to, std::uint64_t size, Scratch& scratch) {
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(os_error_text(errno));
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fail(read_error(from, errno));
  const auto copy_error = [&](int error) {
    return fail("Copy " + shown(from) + ": " + os_error_text(error));
  };
  bool in_kernel = true;
  std::uint64_t count = 0;
  while (count < size) {
    if (in_kernel) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - count, 1 << 30));
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Not offered between these two files: copy the rest through the buffer.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
          in_kernel = false;
          continue;
        }
        return copy_error(errno);
      }
      // Some file systems end a kernel copy early; reading tells whether the file has ended.
      if (n == 0) in_kernel = false;
      count += static_cast<std::uint64_t>(n);
      continue;
    }
    ssize_t n = ::read(in.get(), scratch.buffer.data(), scratch.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return copy_error(errno);
    }
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    std::string_view rest(scratch.buffer.data(), static_cast<std::size_t>(n));
    while (!rest.empty()) {
      ssize_t w = ::write(out.get(), rest.data(), rest.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return copy_error(errno);
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  return check_size(in.get(), from, size, count);
}

// Flushes a copied file to stable storage.
Status flush_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

// Whether one `syncfs` on `fd` (opened before the copy wrote anything) has put every file
// written since on stable storage and reported any write-back failure among them, so that
// flushing each file again would add nothing. On local file systems the whole-system flush
// writes back every inode's data and then commits the journal; since Linux 5.8 it also
// answers the write-back failures recorded on the file system after `fd` was opened (before
// that it answered success regardless). Network and user-space file systems may leave
// written data with a server or a helper process that only a flush of the file itself
// reaches, so they keep the flush per file, as do older kernels.
bool syncfs_covers_files(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:  // nothing of it is durable, and a flush per file does nothing either
      break;
    default:
      return false;
  }
  struct utsname system {};
  if (::uname(&system) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

// One entry met by the walk. A folder's entries are listed into `children` by whichever
// walker thread takes the folder; once filled, that vector is not touched again, so the
// children's addresses stay valid for the threads listing them in turn.
struct Node {
  CopyEntry entry;
  std::optional<Error> refused;   // the entry itself cannot be listed; the walk ends here
  std::optional<Error> unlisted;  // a folder whose content cannot be listed; ends after it
  std::vector<Node> children;     // a folder's entries in byte order of their names
};

// Reads what the walk needs to know about `name` (relative to the folder open as `folder`,
// or a whole path with AT_FDCWD); `path` is the entry's full path for messages. Returns
// true for a folder whose content is still to be listed.
bool examine(int folder, const char* name, const fs::path& path, Node& node) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    node.refused = Error(read_error(path, errno));
    return false;
  }
  // A cloud placeholder has no content here to copy.
  if (path.has_filename()) {
    const std::string shown_name = to_valid_utf8(path.filename().native());
    if (shown_name.size() >= 7 && shown_name.ends_with(".icloud")) {
      node.refused =
          Error("Download " + shown(path) + " for offline use before copying the library");
      return false;
    }
  }
  if (S_ISREG(st.st_mode)) {
    node.entry.bytes = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
      if (n < 0) {
        node.refused = Error(os_error_text(errno));
        return false;
      }
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    node.entry.link = fs::path(target);
  } else if (S_ISDIR(st.st_mode)) {
    node.entry.directory = true;
    return true;
  } else {
    node.refused = Error("Unsupported file type: " + shown(path));
    return false;
  }
  return false;
}

// Lists one folder into its node, sorted by name; returns the sub-folders to list next.
// Names after one that is refused are not examined: the walk never gets past it.
std::vector<Node*> list_folder(const fs::path& root, Node& node) {
  const fs::path path = under(root, node.entry);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    node.unlisted = Error(read_error(path, errno));
    return {};
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
    errno = 0;
  }
  if (errno != 0) {
    node.unlisted = Error(os_error_text(errno));
    ::closedir(dir);
    return {};
  }
  std::sort(names.begin(), names.end());
  node.children.resize(names.size());
  std::vector<bool> folders(names.size());
  std::size_t examined = 0;
  for (; examined < names.size(); ++examined) {
    Node& child = node.children[examined];
    child.entry.path = node.entry.path / names[examined];
    folders[examined] =
        examine(::dirfd(dir), names[examined].c_str(), path / names[examined], child);
    if (child.refused) {
      ++examined;
      break;
    }
  }
  ::closedir(dir);
  node.children.resize(examined);
  std::vector<Node*> next;
  for (std::size_t i = 0; i < examined; ++i)
    if (folders[i]) next.push_back(&node.children[i]);
  return next;
}

// Lists every folder below the root, several folders at a time: the calling thread takes
// part, and helpers join while there are folders waiting, up to the thread limit.
void list_all(const fs::path& root, Node& top) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Node*> waiting{&top};
  std::size_t unfinished = 1;  // waiting or being listed
  std::vector<std::jthread> helpers;
  std::function<void()> work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || unfinished == 0; });
      if (waiting.empty()) return;
      Node* node = waiting.front();
      waiting.pop_front();
      lock.unlock();
      std::vector<Node*> next = list_folder(root, *node);
      lock.lock();
      waiting.insert(waiting.end(), next.begin(), next.end());
      unfinished += next.size();
      --unfinished;
      if (waiting.size() > 1 && helpers.size() + 1 < thread_limit()) start_helper(helpers, work);
      changed.notify_all();
    }
  };
  work();
  // Nothing is waiting or being listed any more, so no helper is started after this.
  helpers.clear();
}

// Appends the entries in pre-order up to the first failure, which is returned.
std::optional<Error> emit(Node& node, std::vector<CopyEntry>& out) {
  if (node.refused) return std::move(node.refused);
  out.push_back(std::move(node.entry));
  if (node.unlisted) return std::move(node.unlisted);
  for (Node& child : node.children)
    if (auto failure = emit(child, out)) return failure;
  return std::nullopt;
}

// A tree's shape in listing order: every entry with its size and link target, file digests
// not yet taken. The walk ends at the first failure and records where.
struct Shape {
  std::vector<CopyEntry> entries;
  std::optional<Stop> stop;
};

Shape shape_of(const fs::path& root) {
  Node top;
  if (examine(AT_FDCWD, root.c_str(), root, top)) list_all(root, top);
  Shape shape;
  if (auto failure = emit(top, shape.entries))
    shape.stop = Stop{shape.entries.size(), std::move(*failure)};
  return shape;
}

// The inventory of a walked tree: digests for every file the walk reached, then the first
// failure in listing order, whether the walk or a file met it.
Result<std::vector<CopyEntry>> with_digests(const fs::path& root, Shape shape) {
  const std::size_t reached = shape.stop ? shape.stop->position : shape.entries.size();
  auto failure =
      earlier(std::move(shape.stop), spread(file_positions(shape.entries, reached),
                                            [&](std::size_t i, Scratch& scratch) -> Status {
                                              return hash_file(under(root, shape.entries[i]),
                                                               shape.entries[i], scratch);
                                            }));
  if (failure) return fail(std::move(failure->error));
  return std::move(shape.entries);
}

// The records of the journal are read by the strict reader in either of their forms. An
// array longer than the record is refused with the same sentence as a shorter one, naming
// the record, as the journal has always done.
Status refuse_long_array(const strict::Node& node, std::size_t fields, const char* record) {
  if (node.kind == strict::Kind::Array && node.elements.size() > fields)
    return fail(strict::invalid_length(node.elements.size(), record, {}));
  return {};
}

}  // namespace

Json to_json(const CopyEntry& entry) {
  Json out = Json::object();
  out["path"] = to_valid_utf8(entry.path.native());
  out["bytes"] = entry.bytes;
  out["sha256"] = entry.sha256 ? Json(*entry.sha256) : Json(nullptr);
  out["link"] = entry.link ? Json(to_valid_utf8(entry.link->native())) : Json(nullptr);
  out["directory"] = entry.directory;
  return out;
}

Json to_json(const PathMapping& mapping) {
  Json out = Json::object();
  out["from"] = to_valid_utf8(mapping.from.native());
  out["to"] = to_valid_utf8(mapping.to.native());
  return out;
}

Result<CopyEntry> copy_entry_from_json(const Json& value) {
  const strict::Node node = strict::from_json(value);
  TRY_STATUS(refuse_long_array(node, 5, "struct CopyEntry with 5 elements"));
  std::string path;
  std::optional<std::string> link;
  CopyEntry entry;
  strict::StructReader reader("struct CopyEntry", "struct CopyEntry with 5 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("path", strict::Presence::Required, strict::to(path))
      .field("bytes", strict::Presence::Required, strict::to(entry.bytes))
      .field("sha256", strict::Presence::Optional, strict::to(entry.sha256))
      .field("link", strict::Presence::Optional, strict::to(link))
      .field("directory", strict::Presence::Required, strict::to(entry.directory));
  TRY_STATUS(reader.read(node));
  entry.path = path;
  if (link) entry.link = fs::path(*link);
  return entry;
}

Result<PathMapping> path_mapping_from_json(const Json& value) {
  const strict::Node node = strict::from_json(value);
  TRY_STATUS(refuse_long_array(node, 2, "struct PathMapping with 2 elements"));
  std::string from, to;
  strict::StructReader reader("struct PathMapping", "struct PathMapping with 2 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("from", strict::Presence::Required, strict::to(from))
      .field("to", strict::Presence::Required, strict::to(to));
  TRY_STATUS(reader.read(node));
  return PathMapping{from, to};
}

fs::path root(const env::Env& env) { return env.data_dir() / "library"; }

Result<std::vector<CopyEntry>> inventory(const fs::path& tree) {
  return with_digests(tree, shape_of(tree));
}

Result<fs::path> validate_destination(const fs::path& source, const fs::path& destination) {
  if (has_parent_component(destination))
    return fail("Destination must not contain parent traversal");
  auto parts = components(destination);
  const bool absolute = destination.is_absolute();
  if (parts.empty() || (absolute && parts.size() == 1)) return fail("Destination has no parent");
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  auto canonical_parent = TRY(real_path(parent));
  const std::string& name = parts.back();
  if (name == "." || name == "/") return fail("Destination has no name");
  fs::path target = canonical_parent / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0)
    return fail("Destination already exists: " + shown(target));
  if (errno != ENOENT) return fail(os_error_text(errno));
  auto canonical_source = TRY(real_path(source));
  if (at_or_below(canonical_source, target) || at_or_below(target, canonical_source))
    return fail("Destination overlaps the source");
  return target;
}

// The shape of the source is walked before anything is created, so a tree that cannot be
// copied faithfully is refused while the destination is still untouched. After the copy
// the source and the copy are listed with digests, side by side: the source must still have
// the shape that was copied, and the copy must equal it entry by entry, content included.
// So the copy holds exactly what the source holds now, and whatever changed in the source
// after its bytes were copied makes the copy fail.
Status copy_verified(const fs::path& source, const fs::path& destination) {
  const fs::path target = TRY(validate_destination(source, destination));
  Shape plan = shape_of(source);
  if (plan.stop) return fail(with_digests(source, std::move(plan)).error());
  const std::vector<CopyEntry>& first = plan.entries;
  // Opened before anything is written, so that the flush below reports any write-back
  // failure of the file system from here on.
  UniqueFd file_system(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file_system) return fail(os_error_text(errno));

  // Folders and links first, in listing order, so the files can then be copied side by side.
  std::optional<Stop> stop;
  for (std::size_t i = 0; i < first.size() && !stop; ++i) {
    const CopyEntry& entry = first[i];
    const fs::path to = under(target, entry);
    if (entry.link) {
      if (::symlink(entry.link->c_str(), to.c_str()) != 0)
        stop = Stop{i, Error(os_error_text(errno))};
    } else if (entry.directory) {
      // Private until the end, so nobody else can place anything inside meanwhile.
      if (::mkdir(to.c_str(), 0700) != 0)
        stop = Stop{i, Error("Create " + shown(to) + ": " + os_error_text(errno))};
    }
  }
  const std::size_t reached = stop ? stop->position : first.size();
  stop = earlier(
      std::move(stop),
      spread(file_positions(first, reached), [&](std::size_t i, Scratch& scratch) -> Status {
        return copy_file(under(source, first[i]), under(target, first[i]), first[i].bytes, scratch);
      }));
  if (stop) return fail(std::move(stop->error));
  // Everything written goes to stable storage in one flush of the file system, which on a
  // journalling file system costs a fraction of one flush per file. Where that one flush
  // is not known to cover every file, each file is then flushed on its own as well.
  if (::syncfs(file_system.get()) != 0) return fail(os_error_text(errno));
  if (!syncfs_covers_files(file_system.get())) {
    stop = spread(file_positions(first, first.size()), [&](std::size_t i, Scratch&) -> Status {
      return flush_file(under(target, first[i]));
    });
    if (stop) return fail(std::move(stop->error));
  }

  const std::string unverified = "Source changed or copy verification failed; original preserved";
  Result<std::vector<CopyEntry>> third = fail(unverified);
  std::vector<std::jthread> helper;
  const auto list_copy = [&] { third = inventory(target); };
  if (!start_helper(helper, list_copy)) list_copy();
  auto second = inventory(source);
  helper.clear();
  if (!second) return fail(std::move(second).error());
  const auto same_shape = [](const CopyEntry& listed, const CopyEntry& planned) {
    return listed.path == planned.path && listed.bytes == planned.bytes &&
           listed.link == planned.link && listed.directory == planned.directory;
  };
  if (!std::equal(second->begin(), second->end(), first.begin(), first.end(), same_shape))
    return fail(unverified);
  if (!third) return fail(std::move(third).error());
  if (*third != *second) return fail(unverified);
  // Permission bits come last, so that a read-only folder could still be filled and
  // checked. Positions count from the end of the listing: files side by side, then folders
  // deepest first, so no folder is closed before its content has been set.
  const std::size_t count = first.size();
  auto carry_mode = [&](std::size_t from_end) -> Status {
    const CopyEntry& entry = first[count - 1 - from_end];
    struct stat st {};
    if (::stat(under(source, entry).c_str(), &st) != 0) return fail(os_error_text(errno));
    // Permission and sticky bits; set-id bits are not carried into a copy.
    if (::chmod(under(target, entry).c_str(), st.st_mode & 01777) != 0)
      return fail(os_error_text(errno));
    return {};
  };
  std::vector<std::size_t> files_from_end;
  for (std::size_t from_end = 0; from_end < count; ++from_end)
    if (is_file(first[count - 1 - from_end])) files_from_end.push_back(from_end);
  stop = spread(files_from_end,
                [&](std::size_t from_end, Scratch&) -> Status { return carry_mode(from_end); });
  for (std::size_t from_end = 0; from_end < (stop ? stop->position : count); ++from_end) {
    if (!first[count - 1 - from_end].directory) continue;
    if (auto done = carry_mode(from_end); !done) {
      stop = Stop{from_end, std::move(done).error()};
      break;
    }
  }
  if (stop) return fail(std::move(stop->error));
  return {};
}

std::optional<fs::path> map_path(const fs::path& path, const std::vector<PathMapping>& mappings) {
  if (has_parent_component(path)) return std::nullopt;
  const auto parts = components(path);
  const PathMapping* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& m : mappings) {
    const auto from = components(m.from);
    if (from.size() > parts.size() || !std::equal(from.begin(), from.end(), parts.begin()))
      continue;
    if (!best || from.size() >= best_len) {
      best = &m;
      best_len = from.size();
    }
  }
  if (!best) return std::nullopt;
  fs::path out = best->to;
  fs::path rest;
  for (std::size_t i = best_len; i < parts.size(); ++i) rest /= parts[i];
  return out / rest;
}

}  // namespace tep_core::library
