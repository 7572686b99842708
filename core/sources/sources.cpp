/*
 * Keeps a project's links to outside sources as JSON files and rebuilds the list from disk on each
 * call. A stored file passes a bounded read, a UTF-8 check, a strict parse and clean(); one that
 * fails a step is skipped without an error. read() makes the list from what files() finds, while
 * add() and remove() change the folder and answer with the list as read() gives it. names() stands
 * apart and only judges the form of an entry id.
 */
#include "core/sources/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/compute/science_tools.hpp"
#include "core/connectors/google_drive.hpp"
#include "core/sources/checks.hpp"
#include "core/sources/elabftw.hpp"

#include <boost/url/parse.hpp>

namespace tep_core::biome_sources {

namespace fs = std::filesystem;

namespace {

// A longer file is cut here, not refused for its size; a record cut in the middle then fails the
// strict parse and is skipped.
constexpr std::size_t kFileLimit = 4096;

// One level below the project: created when asked, refused when it is anything but a real
// folder (a symbolic link to a folder included, so the files never land elsewhere).
Result<bool> ensure_level(const fs::path& path, Create create) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(os_error_text(errno));
    if (create == Create::No) return false;
    // EEXIST is accepted because another process may create the folder after the first lstat. The
    // second lstat then checks what really stands there.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return fail(kNotAFolder);
  return true;
}

// The first 4096 bytes of a regular file, never following a link; nothing when it cannot
// be read.
std::optional<std::string> head_of(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is checked on
  // the open descriptor, so the object checked is the object read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(kFileLimit, '\0');
  std::size_t got = 0;
  while (got < kFileLimit) {
    const ssize_t n =
        retry_eintr([&] { return ::read(fd.get(), bytes.data() + got, kFileLimit - got); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<Source> read_file_source(const fs::path& path) {
  auto bytes = head_of(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto node = strict::parse(*bytes);
  if (!node) return std::nullopt;
  auto source = read_source(*node);
  if (!source) return std::nullopt;
  return clean(std::move(*source));
}

}  // namespace

// Bytes are compared as they stand, so both sides must already be in the form clean() gives: a
// Notion id without dashes does not match its stored, dashed form.
bool same_source(const Source& a, const Source& b) {
  return a.kind == b.kind && a.identity == b.identity;
}

std::optional<Source> clean(Source source) {
  switch (source.kind) {
    case Kind::GoogleDrive:
      if (!google_drive::valid_id(source.identity)) return std::nullopt;
      source.name = one_line(source.name, "Google Drive");
      return source;
    case Kind::Elabftw: {
      auto normalised = compute::instance_url(source.identity);
      if (!normalised) return std::nullopt;
      auto url = boost::urls::parse_absolute_uri(*normalised);
      if (!url || url->host().empty()) return std::nullopt;
      source.identity = std::move(*normalised);
      source.name = one_line(source.name, std::string(url->host()));
      return source;
    }
    // The id is rewritten to one canonical spelling, so two spellings of the same id share one
    // identity and one file name.
    case Kind::Notion: {
      auto id = notion_id(source.identity);
      if (!id) return std::nullopt;
      source.identity = std::move(*id);
      source.name = one_line(source.name, "Notion");
      return source;
    }
    case Kind::Service:
      if (!service_slug(source.identity)) return std::nullopt;
      source.name = one_line(source.name, source.identity);
      return source;
  }
  return std::nullopt;
}

// Hashing keeps characters such as the slashes of an instance address out of the file name. Drive
// id "abc" gives "google-drive-ba7816bf8f01cfea414140de5dae2223.json", whatever the source is
// called.
std::string file_name(const Source& source) {
  return std::string(kind_word(source.kind)) + "-" + sha256_hex(source.identity).substr(0, 32) +
         ".json";
}

std::string file_text(const Source& source) { return json::dump_pretty(to_json(source)) + "\n"; }

// Links in the project path itself are resolved first, so the link check applies to the two levels
// below it. They go in this order because mkdir makes one level at a time.
Result<std::optional<fs::path>> sources_dir(const fs::path& project, Create create) {
  std::error_code error;
  const fs::path root = fs::canonical(project, error);
  if (error) return fail(os_error_text(error));
  const fs::path quamor = root / ".quamor";
  if (!TRY(ensure_level(quamor, create))) return std::optional<fs::path>();
  const fs::path folder = quamor / "sources";
  if (!TRY(ensure_level(folder, create))) return std::optional<fs::path>();
  return std::optional<fs::path>(folder);
}

Result<std::vector<std::pair<fs::path, Source>>> files(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(os_error_text(error));
  std::vector<std::pair<fs::path, Source>> out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(os_error_text(error));
    const fs::path& path = it->path();
    // The extension is exactly "json"; a name that is only a leading dot has none.
    if (path.extension() != ".json") continue;
    if (auto source = read_file_source(path)) out.emplace_back(path, std::move(*source));
  }
  // A failed increment() turns the iterator into the end iterator, so the loop stops before its
  // own check. Without this line a half-read folder would pass as complete.
  if (error) return fail(os_error_text(error));
  // Directory order is unspecified; sorting fixes which of several duplicate files read() keeps.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first.native() < b.first.native();
  });
  return out;
}

Result<std::vector<Source>> read(const fs::path& project) {
  const auto folder = TRY(sources_dir(project, Create::No));
  if (!folder) return std::vector<Source>();
  std::vector<Source> kept;
  for (auto& [path, source] : TRY(files(*folder))) {
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const Source& other) { return same_source(other, source); });
    if (!seen) kept.push_back(std::move(source));
  }
  std::vector<std::pair<std::string, Source>> keyed;
  keyed.reserve(kept.size());
  for (auto& source : kept) keyed.emplace_back(lower_full(source.name), std::move(source));
  // The sort is stable, so names that differ only in case stay in file-name order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Source> out;
  for (auto& [key, source] : keyed) {
    // The cut comes after sorting: with 25 distinct sources on disk, the last five by name stay in
    // the folder but are not listed.
    if (out.size() == kMaxSources) break;
    out.push_back(std::move(source));
  }
  return out;
}

Result<std::vector<Source>> add(const fs::path& project, Source source,
                                const std::optional<std::string>& credential) {
  // The identity the caller sent is discarded here; the stored connection decides the instance.
  if (source.kind == Kind::Elabftw) {
    if (!credential) return fail(elabftw::kMissing);
    source.identity = TRY(elabftw::connection(*credential)).instance;
  }
  auto cleaned = clean(std::move(source));
  if (!cleaned) return fail(kUnreadable);
  auto linked_now = TRY(read(project));
  // Duplicates are looked for before the limit, so linking a listed source again succeeds even
  // when 20 are linked.
  for (const auto& other : linked_now)
    if (same_source(other, *cleaned)) return linked_now;
  if (linked_now.size() >= kMaxSources) return fail(kTooMany);
  // The folder is created only after the checks above, so a refused source leaves no empty folder
  // behind.
  const auto folder = TRY(sources_dir(project, Create::Yes));
  TRY_STATUS(write_atomic(*folder / file_name(*cleaned), file_text(*cleaned)));
  return read(project);
}

Result<std::vector<Source>> remove(const fs::path& project, const Source& source) {
  const auto folder = TRY(sources_dir(project, Create::No));
  if (folder) {
    // Works on files() and not on read(), so duplicates and sources beyond the first 20 are
    // deleted too. A file already gone counts as removed.
    for (const auto& [path, stored] : TRY(files(*folder))) {
      if (!same_source(stored, source)) continue;
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    }
  }
  return read(project);
}

// Searches the capped list, so a stored source beyond the 20th counts as not linked.
Result<std::optional<Source>> linked(const fs::path& project, const Source& source) {
  for (auto& stored : TRY(read(project)))
    if (same_source(stored, source)) return std::optional<Source>(std::move(stored));
  return std::optional<Source>();
}

bool names(const Source& source, std::string_view entry, bool folder) {
  switch (source.kind) {
    case Kind::GoogleDrive:
      return google_drive::valid_id(entry);
    case Kind::Elabftw:
      if (folder) return entry == "items" || entry == "experiments";
      return elab_entry(entry).has_value();
    case Kind::Notion: {
      // A Notion folder is either the linked root, written as its bare identity, or a page id
      // followed by "/". A bare id of another page is a document only.
      if (folder) {
        if (entry == source.identity) return true;
        if (entry.empty() || entry.back() != '/') return false;
        entry.remove_suffix(1);
      }
      // Comparing with the canonical form refuses ids that are valid but spelled otherwise, such
      // as without dashes or in upper case.
      const auto canonical = notion_id(entry);
      return canonical && *canonical == entry;
    }
    case Kind::Service:
      return service_id(entry);
  }
  return false;
}

}  // namespace tep_core::biome_sources
