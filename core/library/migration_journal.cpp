// The migration journal, the library status and the path mapping.
#include "core/library/migration_journal.hpp"
#include "core/library/path_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/paths.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

// The order must match MigrationPhase, because phase_name turns the enum value into an index here
// and status_from_json turns the index back into the enum. "Rebound" stands at index 3 and
// MigrationPhase::Rebound is 3. Reordering only one of the two would silently change the meaning
// of stored journals.
constexpr std::array<std::string_view, 7> kPhaseNames = {
    "NotNeeded", "Prepared", "Copied", "Rebound", "Verified", "Complete", "RecoveryRequired"};

const char* kUnrecognised = "Unrecognized library recovery record; original data has been retained";
const char* kUnsafe = "Unsafe library recovery paths; originals were retained";

// The rest of an open file as UTF-8 text; "Read {path}: {reason}" otherwise. The caller
// closes the descriptor.
Result<std::string> read_text(int fd, const fs::path& path) {
  std::string bytes;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read before any data arrives is no failure, so the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Read " + path.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // Checked once over the whole text, since a multi-byte character may be split between two reads
  // of the buffer.
  if (!is_valid_utf8(bytes))
    return fail("Read " + path.string() + ": stream did not contain valid UTF-8");
  return bytes;
}

// The returned pointer refers into the object, so it is valid only while that object lives. A
// member holding null counts as present here and is refused later by the caller's type check.
Result<const Json*> required(const Json& object, const char* key) {
  if (!object.is_object()) return fail("invalid type: expected a map");
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  return &*it;
}

// A member that is missing or null is absent alike.
const Json* optional_member(const Json& object, const char* key) {
  const Json* found = json::member(object, key);
  return found && !found->is_null() ? found : nullptr;
}

Result<std::string> string_of(const Json& value, const char* key) {
  if (!value.is_string())
    return fail(std::string("invalid type for `") + key + "`, expected a string");
  return value.get<std::string>();
}

Result<std::vector<std::string>> strings_of(const Json& value, const char* key) {
  if (!value.is_array())
    return fail(std::string("invalid type for `") + key + "`, expected a sequence");
  std::vector<std::string> out;
  // An item of the wrong type stops the loop, and the error names the key of the whole sequence,
  // not the item's position.
  for (const auto& item : value) out.push_back(TRY(string_of(item, key)));
  return out;
}

Result<LibraryStatus> status_from_json(const Json& value) {
  LibraryStatus s;
  s.root = TRY(string_of(*TRY(required(value, "root")), "root"));
  const Json& mappings = *TRY(required(value, "mappings"));
  if (!mappings.is_array()) return fail("invalid type for `mappings`, expected a sequence");
  for (const auto& m : mappings) s.mappings.push_back(TRY(path_mapping_from_json(m)));
  const std::string phase = TRY(string_of(*TRY(required(value, "migration")), "migration"));
  // The match is exact, including case, and the position found becomes the enum value.
  auto found = std::find(kPhaseNames.begin(), kPhaseNames.end(), phase);
  if (found == kPhaseNames.end()) return fail("unknown variant `" + phase + "`");
  s.migration = static_cast<MigrationPhase>(found - kPhaseNames.begin());
  s.warnings = TRY(strings_of(*TRY(required(value, "warnings")), "warnings"));
  return s;
}

Result<Source> source_from_json(const Json& value) {
  Source s;
  s.from = TRY(string_of(*TRY(required(value, "from")), "from"));
  s.relative = TRY(string_of(*TRY(required(value, "relative")), "relative"));
  const Json& entries = *TRY(required(value, "entries"));
  if (!entries.is_array()) return fail("invalid type for `entries`, expected a sequence");
  for (const auto& e : entries) s.entries.push_back(TRY(copy_entry_from_json(e)));
  // A source without an identity is accepted, whether the member is missing or is the null that
  // to_json writes. If present, it must be exactly two unsigned numbers, so [5] and [5, -1] both
  // fail.
  if (const Json* id = optional_member(value, "identity")) {
    if (!id->is_array() || id->size() != 2 || !(*id)[0].is_number_unsigned() ||
        !(*id)[1].is_number_unsigned())
      return fail("invalid type for `identity`, expected two unsigned numbers");
    s.identity = std::pair((*id)[0].get<std::uint64_t>(), (*id)[1].get<std::uint64_t>());
  }
  return s;
}

Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  // Only absence gives an empty optional. A value of another type, such as the number 5, is an
  // error.
  const Json* v = optional_member(object, key);
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(TRY(string_of(*v, key)));
}

Result<Journal> journal_from_text(std::string_view text) {
  auto node = TRY(strict::parse(text));
  // This runs on the parsed node because a repeated member may no longer be visible after
  // conversion to Json.
  TRY_STATUS(strict::refuse_repeated_members(node));
  const Json value = strict::to_json(node);
  if (!value.is_object()) return fail("invalid type: expected a map");
  Journal j;
  const Json& version = *TRY(required(value, "version"));
  // The range is checked before narrowing. Otherwise 4294967297 would be cast to 1 and pass for
  // the supported version in check_recorded.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xffffffffULL)
    return fail("invalid type for `version`, expected an unsigned 32-bit number");
  j.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
  j.status = TRY(status_from_json(*TRY(required(value, "status"))));
  const Json& sources = *TRY(required(value, "sources"));
  if (!sources.is_array()) return fail("invalid type for `sources`, expected a sequence");
  for (const auto& s : sources) j.sources.push_back(TRY(source_from_json(s)));
  j.recovery = TRY(string_of(*TRY(required(value, "recovery")), "recovery"));
  j.active = TRY(optional_string(value, "active"));
  j.base = TRY(optional_string(value, "base"));
  const Json& had = *TRY(required(value, "had_database"));
  if (!had.is_boolean()) return fail("invalid type for `had_database`, expected a boolean");
  j.had_database = had.get<bool>();
  // The member is called "protected" in the file, which is a C++ keyword and so cannot be the
  // field's name.
  if (auto p = TRY(optional_string(value, "protected"))) j.protected_dir = fs::path(*p);
  return j;
}

// Identity and path-safety checks that depend only on the journal's text and the data
// root; the recovery path's link check is made on every read.
Status check_recorded(const Journal& j, const fs::path& data_root) {
  // The recovery folder must be a direct child of the data root with the expected name prefix.
  // With a data root of /d, /d/library-recovery-7 fits, while /d/x/library-recovery-7 is refused
  // because its parent is /d/x.
  const fs::path recovery = j.recovery;
  if (j.version != 1 || !same_components(j.status.root, data_root / "library") ||
      !recovery.has_parent_path() || !same_components(recovery.parent_path(), data_root) ||
      !recovery.has_filename() ||
      !to_valid_utf8(recovery.filename().native()).starts_with("library-recovery-"))
    return fail(kUnrecognised);
  for (const auto& s : j.sources) {
    if (!s.from.is_absolute() || !all_plain(s.relative)) return fail(kUnsafe);
    for (const auto& e : s.entries)
      if (!all_plain(e.path)) return fail(kUnsafe);
  }
  for (const auto& m : j.status.mappings) {
    // Containment alone does not rule out parent components: a path like root/../x starts with the
    // root's components yet leads out of it. Hence the separate check for "..".
    if (!m.from.is_absolute() || !lies_within(m.to, j.status.root) || has_parent_component(m.to))
      return fail(kUnsafe);
  }
  return {};
}

Status check_recovery_link(const Journal& j) {
  struct stat st {};
  // lstat examines the link itself, where stat would follow it. A recovery folder that does not
  // exist passes.
  if (::lstat(j.recovery.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(kUnsafe);
  return {};
}

// The last journal parsed, keyed by the identity of the file it came from.
struct CachedJournal {
  // Part of the key because check_recorded judges the journal against the data root, so a result
  // holds for that root only.
  fs::path data_root;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Holds the whole Result, so a journal that failed parsing or checking is remembered as well and
  // gives the same error without another parse.
  std::shared_ptr<const Result<Journal>> parsed;
};

// Guards g_cache. It is held only to compare and copy or to replace the entry, not while parsing,
// so two threads may parse the same file at once and the later one's result stays.
std::mutex g_cache_mutex;
CachedJournal g_cache;

// Reads and checks the journal, reusing the last parse while the file is unchanged; null
// when there is no journal. The journal is shared with the cache rather than copied, since
// its inventories can hold hundreds of thousands of entries and most callers only want
// the status.
Result<std::shared_ptr<const Journal>> read_checked(const fs::path& data_root) {
  const fs::path file = data_root / kJournalFile;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file means there is no journal. Any other failure to open, such as denied
    // permission, is reported as an error.
    if (errno == ENOENT) return std::shared_ptr<const Journal>();
    return fail("Read " + file.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // The key is taken from the open descriptor, not the path, so it describes the very file that is
  // read below even if another file is moved onto the path meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int saved = errno;
    ::close(fd);
    return fail("Read " + file.string() + ": " + std::strerror(saved));
  }
  std::shared_ptr<const Result<Journal>> parsed;
  {
    std::lock_guard lock(g_cache_mutex);
    if (g_cache.parsed && g_cache.data_root == data_root && g_cache.device == st.st_dev &&
        g_cache.inode == st.st_ino && g_cache.size == st.st_size &&
        g_cache.modified.tv_sec == st.st_mtim.tv_sec &&
        g_cache.modified.tv_nsec == st.st_mtim.tv_nsec)
      parsed = g_cache.parsed;
  }
  if (!parsed) {
    auto bytes = read_text(fd, file);
    // A failed read is returned without being cached, so the next call reads the file again.
    if (!bytes) {
      ::close(fd);
      return tl::unexpected(bytes.error());
    }
    // The lambda confines the early returns of TRY_STATUS and fail. A failure therefore lands in
    // result, is cached like a success, and the descriptor is still closed below.
    Result<Journal> result = [&]() -> Result<Journal> {
      auto journal = journal_from_text(*bytes);
      if (!journal)
        return fail("Library recovery record is unreadable: " + journal.error().message());
      TRY_STATUS(check_recorded(*journal, data_root));
      return journal;
    }();
    parsed = std::make_shared<const Result<Journal>>(std::move(result));
    std::lock_guard lock(g_cache_mutex);
    g_cache = CachedJournal{data_root, st.st_dev, st.st_ino, st.st_size, st.st_mtim, parsed};
  }
  ::close(fd);
  if (!*parsed) return tl::unexpected(parsed->error());
  // Not covered by the cached result, because the recovery folder can be replaced by a link
  // without any change to the journal file.
  TRY_STATUS(check_recovery_link(**parsed));
  // This pointer points at the Journal but shares ownership of the Result around it, so the
  // journal stays alive for the caller even after g_cache has been replaced.
  return std::shared_ptr<const Journal>(parsed, &**parsed);
}

std::string path_text(const fs::path& p) { return p.native(); }

}  // namespace

std::string_view phase_name(MigrationPhase phase) {
  return kPhaseNames[static_cast<std::size_t>(phase)];
}

Json to_json(const LibraryStatus& status) {
  Json mappings = Json::array();
  for (const auto& m : status.mappings) mappings.push_back(to_json(m));
  Json warnings = Json::array();
  for (const auto& w : status.warnings) warnings.push_back(w);
  Json out = Json::object();
  out["root"] = path_text(status.root);
  out["mappings"] = std::move(mappings);
  out["migration"] = std::string(phase_name(status.migration));
  out["warnings"] = std::move(warnings);
  return out;
}

Json to_json(const Journal& journal) {
  Json sources = Json::array();
  for (const auto& s : journal.sources) {
    Json entries = Json::array();
    for (const auto& e : s.entries) entries.push_back(to_json(e));
    Json source = Json::object();
    source["from"] = path_text(s.from);
    source["relative"] = path_text(s.relative);
    source["entries"] = std::move(entries);
    // Written as a two-element array, device first, which is the shape source_from_json expects.
    source["identity"] =
        s.identity ? Json::array({s.identity->first, s.identity->second}) : Json(nullptr);
    sources.push_back(std::move(source));
  }
  Json out = Json::object();
  out["version"] = journal.version;
  out["status"] = to_json(journal.status);
  out["sources"] = std::move(sources);
  out["recovery"] = path_text(journal.recovery);
  out["active"] = json::or_null(journal.active);
  out["base"] = json::or_null(journal.base);
  out["had_database"] = journal.had_database;
  out["protected"] =
      journal.protected_dir ? Json(path_text(*journal.protected_dir)) : Json(nullptr);
  return out;
}

Result<std::optional<std::string>> read_optional(const fs::path& path) {
  auto bytes = TRY(tep_core::read_small_file(path));
  // A missing file skips this check and is returned as nothing, while an empty file gives an empty
  // string.
  if (bytes && !is_valid_utf8(*bytes))
    return fail("Read " + path.string() + ": stream did not contain valid UTF-8");
  return bytes;
}

Result<std::optional<Journal>> read_journal(const env::Env& env) {
  auto journal = TRY(read_checked(env.data_dir()));
  if (!journal) return std::optional<Journal>();
  // Copies the whole journal, inventories included, so the caller can change it without touching
  // the cached one. Code that needs only the status should call status instead.
  return std::optional<Journal>(*journal);
}

Status save(const fs::path& data_root, const Journal& journal) {
  // Checked before writing, so a refusal leaves the existing journal file as it was.
  for (const auto& text : {journal.recovery.native(), journal.status.root.native()})
    if (!is_valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
  // The cache is not updated here. The next read_checked notices the new file by its inode, size
  // or modification time and parses it.
  return write_atomic(data_root / kJournalFile, json::dump_pretty(to_json(journal)));
}

Result<LibraryStatus> status(const env::Env& env) {
  auto journal = TRY(read_checked(env.data_dir()));
  if (journal) return journal->status;
  // The defaults supply NotNeeded and no mappings, so only the root has to be filled in.
  LibraryStatus s;
  s.root = root(env);
  return s;
}

Result<fs::path> mapped_path(const env::Env& env, std::string_view path) {
  const fs::path given{std::string(path)};
  if (has_parent_component(given)) return fail("Parent traversal is not allowed in library paths");
  // A journal that cannot be read or fails its checks makes the lookup fail too, instead of
  // handing back an untranslated path.
  auto s = TRY(status(env));
  // A path that no mapping covers is returned as given.
  if (auto mapped = map_path(given, s.mappings)) return *mapped;
  return given;
}

fs::path pointer(const fs::path& data_root, std::string_view name) {
  // The name must be relative, since joining an absolute path with this operator discards
  // everything to its left.
  return data_root / "runtime" / fs::path(std::string(name));
}

fs::path database_path(const env::Env& env) {
  return env.data_dir() / "runtime" / "xdg-data" / "opencode" / "opencode.db";
}

}  // namespace tep_core::library
