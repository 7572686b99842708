/*
 * Keeps a numbered history of workspace files: one record line per version in `provenance.jsonl`,
 * with a copy of the bytes where one could be taken. Writers read the highest number per path, try
 * to save a copy, append the record and then remember the new numbers in a process-wide table
 * guarded by a mutex. A copy is optional, so a record without one is normal. Readers go back to
 * the record file each time and check a copy against its record before handing it out. Old copies
 * are pruned by total size, while their records stay.
 */
#include "core/provenance/versions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/provenance/store.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::provenance {

namespace fs = std::filesystem;

namespace {

// A clock set before 1970 gives 0, since a negative count would turn into a huge unsigned one.
std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// What save_snapshot compares before and after reading a file, to notice a change made in between.
struct FileState {
  std::uint64_t size = 0;
  std::optional<std::timespec> mtime;
};

// Links are followed, so a link to a regular file counts as that file. Folders, pipes and devices
// give nothing, and save_snapshot therefore stops before opening them.
std::optional<FileState> stat_following(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(info.st_size), info.st_mtim};
}

// Two absent times are equal; an absent and a present one are not. Nanoseconds count, so two
// writes within one second can still be told apart.
bool same_time(const std::optional<std::timespec>& a, const std::optional<std::timespec>& b) {
  if (!a || !b) return !a && !b;
  return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// The record file's path, its folder made sure to exist.
Result<fs::path> provenance_file(const fs::path& workspace) {
  fs::path file = TRY(store_path(workspace, "provenance.jsonl"));
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail("provenance dir failed: " + error.message());
  return file;
}

// Exists is kept apart from Failed because save_snapshot may still use a file that is already
// there, after comparing its bytes.
enum class NewFile { Written, Exists, Failed };

// Creates the copy exclusively; a failed write leaves no file behind.
NewFile write_new_file(const fs::path& path, std::string_view bytes) {
  // With O_EXCL the file is either new from this call or left untouched, which is why the unlink
  // further down can only remove this call's own file.
  int fd = retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
  if (fd < 0) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
  UniqueFd owned(fd);
  std::string_view rest = bytes;
  bool ok = true;
  while (!rest.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, rest.data(), rest.size()); });
    if (n < 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The copy must reach storage before it counts as Written, because a record naming it and its
  // hash is appended afterwards.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) {
    // Assigning an empty UniqueFd closes the file before its name is removed.
    owned = UniqueFd();
    ::unlink(path.c_str());
    return NewFile::Failed;
  }
  return NewFile::Written;
}

// Refuses any part that is empty or starts with a dot, which covers "..", ".git/config" and the
// store's own `.tepwork` files. An empty path and one ending in "/" fail too, as both hold an
// empty part.
bool plain_visible_components(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part.front() == '.') return false;
    start = end + 1;
  }
  return true;
}

// The highest version of every path of a history file, remembered with the file's identity,
// size and modification time: while those are unchanged the file is not read again. Only
// this process's writers (under the provenance lock) change a history between two reads
// in the normal case; any other change alters the size or the time, and the file is read
// whole again, so the numbers are always those a full read gives.
struct KnownHistory {
  // An inode number is unique only within its device, so both are needed to recognise a file that
  // was replaced under the same name.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::timespec mtime{};
  std::unordered_map<std::string, std::uint32_t> highest;
};

// The mutex is allocated once and never destroyed, so code running during process exit can still
// lock it. The table below is kept the same way.
std::mutex& history_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Keyed by the history file's path text, one entry per workspace history. Hold history_mutex()
// while using the reference or anything inside it.
std::unordered_map<std::string, KnownHistory>& known_histories() {
  static auto* histories = new std::unordered_map<std::string, KnownHistory>;
  return *histories;
}

bool same_file_state(const KnownHistory& known, const struct stat& info) {
  return known.device == info.st_dev && known.inode == info.st_ino && known.size == info.st_size &&
         known.mtime.tv_sec == info.st_mtim.tv_sec && known.mtime.tv_nsec == info.st_mtim.tv_nsec;
}

// Answers a copy that the caller may change freely without the lock. A full read does not fill the
// table; remember_history does that after a successful append. A missing file gives an empty map.
std::unordered_map<std::string, std::uint32_t> highest_versions(const fs::path& file) {
  struct stat info {};
  bool present = ::stat(file.c_str(), &info) == 0;
  {
    std::lock_guard lock(history_mutex());
    auto it = known_histories().find(file.string());
    if (present && it != known_histories().end() && same_file_state(it->second, info)) {
      return it->second.highest;
    }
  }
  std::unordered_map<std::string, std::uint32_t> highest;
  for (const auto& record : read_all(file)) {
    auto& seen = highest[record.path];
    // Takes the maximum instead of the last value, so line order does not matter: versions 1, 3, 2
    // give 3, and the next one is 4.
    seen = std::max(seen, record.version);
  }
  return highest;
}

// Remembers the history as it stands after this process appended to it. A history that
// reads as empty although it holds bytes (not valid UTF-8) is never remembered: its
// numbering must keep following a full read.
void remember_history(const fs::path& file, std::unordered_map<std::string, std::uint32_t> highest,
                      bool was_readable) {
  // The state is taken after the append, so the remembered size and time include this process's
  // own lines and the next call can skip the read. If the file cannot be examined, the old entry
  // is dropped, not left stale.
  struct stat info {};
  std::lock_guard lock(history_mutex());
  if (!was_readable || ::stat(file.c_str(), &info) != 0) {
    known_histories().erase(file.string());
    return;
  }
  known_histories()[file.string()] =
      KnownHistory{info.st_dev, info.st_ino, info.st_size, info.st_mtim, std::move(highest)};
}

// Whether a full read of the file would see its records: missing, empty or valid UTF-8.
bool history_readable(const fs::path& file,
                      const std::unordered_map<std::string, std::uint32_t>& highest) {
  // A known path proves that a full read saw records, so the file need not be read again. Callers
  // must therefore ask before they add their own path to the map.
  if (!highest.empty()) return true;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_size == 0) return true;
  auto text = read_whole_file(file);
  return text && *text && is_valid_utf8(**text);
}

}  // namespace

std::string cut_text(std::string text) {
  if (text.size() <= kTextLimit) return text;
  // The text is longer than the limit here, so text[cut] exists. If a three-byte character starts
  // one byte before the limit, text[cut] is its second byte; the loop steps back once and the
  // whole character is dropped. The mark is added after the cut, so the result can be longer than
  // kTextLimit.
  std::size_t cut = kTextLimit;
  // Step back over continuation bytes so the cut falls before a split character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncationMark);
  return text;
}

// Answers nothing whenever a copy cannot be made, and the callers still write their record.
// `budget` can only lower the per-file limit, never raise it.
std::optional<VersionSnapshot> save_snapshot(const fs::path& workspace, std::string_view path,
                                             std::uint32_t version, std::uint64_t budget) {
  if (!plain_visible_components(path)) return std::nullopt;
  auto resolved = workspace_files::resolve_under(workspace, fs::path(path));
  if (!resolved) return std::nullopt;
  auto first = stat_following(*resolved);
  if (!first) return std::nullopt;
  std::uint64_t limit = std::min(budget, kCopyLimit);
  if (first->size > limit) return std::nullopt;
  auto bytes = read_bounded(*resolved, limit);
  if (!bytes) return std::nullopt;
  // The size before, the size after and the bytes read must agree, and the time must not have
  // moved. Otherwise a file being written during the read could be stored as a mixture of two
  // states.
  auto second = stat_following(*resolved);
  if (!second || second->size != first->size || bytes->size() != first->size ||
      !same_time(first->mtime, second->mtime)) {
    return std::nullopt;
  }

  std::string copy = snapshot_rel(path, version);
  // store_path puts `.tepwork` in front itself, so that folder is taken off the copy's relative
  // path first.
  auto target = store_path(workspace, fs::path(copy).lexically_relative(".tepwork"));
  if (!target) return std::nullopt;
  std::error_code error;
  fs::create_directories(target->parent_path(), error);
  if (error) return std::nullopt;
  // Once the folders exist their real location can be resolved. A link among them that leads out
  // of the workspace is caught here, before any bytes are written.
  fs::path canonical_folder = fs::canonical(target->parent_path(), error);
  if (error) return std::nullopt;
  fs::path canonical_workspace = fs::canonical(workspace, error);
  if (error || !lies_within(canonical_folder, canonical_workspace)) {
    return std::nullopt;
  }

  NewFile written = write_new_file(*target, *bytes);
  if (written == NewFile::Failed) return std::nullopt;
  if (written == NewFile::Exists) {
    // A copy already stored under this name is never overwritten; it is reused only when
    // it holds the same bytes (the history was removed and numbering started again).
    auto existing_path = workspace_files::resolve_under(workspace, fs::path(copy));
    if (!existing_path) return std::nullopt;
    auto existing = read_bounded(*existing_path, kCopyLimit);
    if (!existing || *existing != *bytes) return std::nullopt;
  }
  // The hash comes from the bytes in memory, which are also those written or found equal on disk.
  return VersionSnapshot{copy, bytes->size(), sha256_hash(*bytes)};
}

// Only copies are deleted, never record lines. Reading a pruned version later fails with "saved
// version unavailable".
void prune_versions(const fs::path& workspace) {
  struct Entry {
    std::timespec mtime;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::vector<fs::path> folders{workspace / ".tepwork" / "versions"};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      struct stat info {};
      // lstat keeps the walk inside the folder: a link is neither entered nor counted, so linked
      // folders cannot cause a loop.
      if (::lstat(it->path().c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(it->path());
      } else if (S_ISREG(info.st_mode)) {
        entries.push_back({info.st_mtim, static_cast<std::uint64_t>(info.st_size), it->path()});
        total += static_cast<std::uint64_t>(info.st_size);
      }
    }
  }
  if (total <= kStoreBudget) return;
  // Oldest first; size and path settle equal times, so the order does not depend on how the folder
  // was listed.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.size, a.path) <
           std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.size, b.path);
  });
  for (const auto& entry : entries) {
    if (total <= kStoreBudget) break;
    // The total falls only when the file is really gone. If it is 5 over the budget and the oldest
    // copies hold 3 and 4 bytes, both go and the loop stops 2 under.
    if (::unlink(entry.path.c_str()) == 0) total -= entry.size;
  }
}

// Returns the record as written, with its long texts already cut. A failed append returns before
// remember_history, so the table never holds a version whose record was not appended.
Result<ProvenanceRecord> append_record(const fs::path& workspace, const RecordInput& input) {
  std::string path = TRY(normalize_rel(workspace, input.path));
  fs::path file = TRY(provenance_file(workspace));
  auto highest = highest_versions(file);
  // Must come before highest[path] is used: that lookup inserts the path, and history_readable
  // takes a non-empty map as proof of a readable file.
  const bool readable = history_readable(file, highest);
  // A path not seen before is inserted with 0, so its first version is 1.
  std::uint32_t version = highest[path] + 1;
  std::optional<VersionSnapshot> snapshot = save_snapshot(workspace, path, version, kCopyLimit);
  // The store has grown only if a copy was saved, so otherwise the folder walk is skipped.
  if (snapshot) prune_versions(workspace);

  ProvenanceRecord record;
  record.path = path;
  record.version = version;
  record.ts = now_seconds();
  record.tool = input.tool;
  record.session_id = input.session_id;
  record.model = input.model;
  if (input.content) record.content = cut_text(*input.content);
  if (input.diff) record.diff = cut_text(*input.diff);
  record.log = input.log;
  record.env = input.env;
  record.run_id = input.run_id;
  record.snapshot = std::move(snapshot);
  TRY_STATUS(append_lines(file, record_line(record), "provenance"));
  highest[path] = version;
  remember_history(file, std::move(highest), readable);
  return record;
}

// Reads the record file directly, without provenance_file, so asking for versions creates no
// folders. An unknown path gives an empty list, not a failure.
Result<std::vector<ProvenanceRecord>> versions_for(const fs::path& workspace,
                                                   std::string_view path) {
  std::string normal = TRY(normalize_rel(workspace, path));
  std::vector<ProvenanceRecord> out;
  for (auto& record : read_all(workspace / ".tepwork" / "provenance.jsonl")) {
    if (record.path == normal) out.push_back(std::move(record));
  }
  // Records with the same number stay in file order, so read_snapshot_version picks the earliest
  // of them.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.version < b.version; });
  return out;
}

Result<std::string> read_snapshot_version(const fs::path& workspace, std::string_view path,
                                          std::uint32_t version) {
  std::string normal = TRY(normalize_rel(workspace, path));
  auto records = TRY(versions_for(workspace, normal));
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const auto& record) { return record.version == version; });
  if (found == records.end()) return fail("version not found");
  if (!found->snapshot) return fail("saved version unavailable");
  const VersionSnapshot& snapshot = *found->snapshot;
  // The copy's name is worked out again from path and version, so a record line cannot send the
  // read to some other file.
  if (snapshot.path != snapshot_rel(normal, version) || snapshot.size > kCopyLimit) {
    return fail("invalid saved version");
  }
  auto resolved = workspace_files::resolve_under(workspace, fs::path(snapshot.path));
  if (!resolved) return fail("saved version unavailable");
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return fail("saved version unavailable");
  // A cheap test before reading; the hash below catches changes that keep the size.
  if (static_cast<std::uint64_t>(info.st_size) != snapshot.size) {
    return fail("saved version changed");
  }
  auto bytes = read_bounded(*resolved, kCopyLimit);
  if (!bytes) return fail("saved version unavailable");
  if (sha256_hash(*bytes) != snapshot.hash) return fail("saved version changed");
  return std::move(*bytes);
}

// True means the same bytes. A missing or too large current file is a failure rather than false,
// so callers can tell "different" from "could not compare".
Result<bool> compare_snapshot_version(const fs::path& workspace, std::string_view path,
                                      std::uint32_t version) {
  std::string saved = TRY(read_snapshot_version(workspace, path, version));
  std::string normal = TRY(normalize_rel(workspace, path));
  fs::path current_path = TRY(workspace_files::resolve_under(workspace, fs::path(normal)));
  auto current = read_bounded(current_path, kCopyLimit);
  if (!current) return fail("current file unavailable or too large");
  return *current == saved;
}

Result<std::string> read_env_lockfile_under(const fs::path& workspace, std::string_view id) {
  // Hexadecimal digits alone leave no room for "/" or "..", so the id cannot lead out of the `env`
  // folder.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      })) {
    return fail("invalid lockfile id");
  }
  fs::path file = workspace / ".tepwork" / "env" / lockfile_name(id);
  auto text = read_whole_file(file);
  if (!text) return fail("lockfile unavailable: " + text.error().message());
  // The read can succeed and still hold no text; that case is reported in the system's words for a
  // missing file.
  if (!*text) return fail(std::string("lockfile unavailable: ") + std::strerror(ENOENT));
  if (!is_valid_utf8(**text))
    return fail("lockfile unavailable: stream did not contain valid UTF-8");
  return std::move(**text);
}

// Records all outputs of one run with a shared time, run id and copy budget. A path that
// normalize_rel refuses ends the call before any record line is appended.
Status link_run_outputs(const fs::path& workspace, const RunOutputs& outputs) {
  if (outputs.paths.empty()) return {};
  fs::path file = TRY(provenance_file(workspace));
  auto highest = highest_versions(file);
  const bool readable = history_readable(file, highest);
  std::uint64_t ts = now_seconds();
  std::uint64_t budget = kRunCopyBudget;
  std::string lines;
  for (const auto& output : outputs.paths) {
    std::string path = TRY(normalize_rel(workspace, output));
    // Raising the number in the map lets a path listed twice get two versions: after version 4
    // they are 5 and 6.
    std::uint32_t version = ++highest[path];
    auto snapshot = save_snapshot(workspace, path, version, budget);
    // The budget is shared in list order. With 100 bytes left, a 60-byte copy leaves 40; a 50-byte
    // file after it gets a record without a copy, and a later 30-byte file can still be copied.
    if (snapshot) budget -= std::min(budget, snapshot->size);
    ProvenanceRecord record;
    record.path = path;
    record.version = version;
    record.ts = ts;
    record.tool = "run";
    record.session_id = outputs.session_id;
    record.model = outputs.model;
    record.log = outputs.log;
    record.env = outputs.env;
    record.run_id = outputs.run_id;
    record.snapshot = std::move(snapshot);
    lines += record_line(record);
  }
  // One append for the whole run means one flush, however many outputs there are.
  TRY_STATUS(append_lines(file, lines, "provenance"));
  remember_history(file, std::move(highest), readable);
  // The budget shrinks only when a copy with at least one byte was saved, so a run that added no
  // bytes skips the folder walk.
  if (budget < kRunCopyBudget) prune_versions(workspace);
  return {};
}

}  // namespace tep_core::provenance
