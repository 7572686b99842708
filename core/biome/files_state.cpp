/*
 * Stores each biome's sync state as a JSON file plus an append-only journal, validates file
 * manifests, and walks the project folder to hash, measure or clean it. `read_state` loads the
 * state file and replays the journal over it, while `fold_journal` and `save` write the state
 * whole and retire the journal. `allowed` is the path rule behind both manifest checks and scans.
 * `under`, `open_parent` and `scan` start from `open_root`, and each further folder is opened
 * relative to the descriptor of the one above it.
 */
#include "core/biome/files_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::biome_files {
namespace fs = std::filesystem;
namespace {

Status into_map(DigestMap& out, const strict::Node& node) {
  auto read = TRY(strict::read_string_map(node));
  out = DigestMap(read.begin(), read.end());
  return {};
}

// Empty components are kept so that callers can refuse them: "a//b" gives "a", "", "b", "a/" gives
// "a", "", and "" gives a single empty string. The result therefore has at least one element.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Decodes one UTF-8 code point at `k` (the text is valid UTF-8); advances `k`.
char32_t next_code_point(std::string_view text, std::size_t& k) {
  const auto b = static_cast<unsigned char>(text[k]);
  // The length comes from the lead byte alone, with no bounds check, so the text must have been
  // validated first. For "é" (C3 A9) the length is 2, and (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) gives
  // 0xE9.
  int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[k + i]) & 0x3F);
  k += length;
  return cp;
}

bool allowed_component(std::string_view c, bool first, bool more_follow) {
  // The limit counts bytes, not characters: "résumé.pdf" is 10 characters but 12 bytes. The empty
  // check must come first because `back()` and `front()` below need at least one character.
  if (c.empty() || c.size() > 255) return false;
  // Windows drops trailing spaces and dots, so "report." and "report" would be the same file
  // there.
  if (c.back() == ' ' || c.back() == '.') return false;
  // This also refuses "." and "..". The one exception needs both flags: ".quamor/x" passes, while
  // a bare ".quamor" and "docs/.quamor/x" do not.
  if (c.front() == '.' && !(first && more_follow && c == ".quamor")) return false;
  if (!is_valid_utf8(c)) return false;
  for (std::size_t k = 0; k < c.size();) {
    const char32_t cp = next_code_point(c, k);
    // The second range is U+007F to U+009F. Those from U+0080 take two bytes in UTF-8, which is
    // why decoded code points are tested rather than single bytes.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    switch (cp) {
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  if (is_windows_device(c)) return false;
  static constexpr std::array<std::string_view, 5> kRefused = {
      "opencode.json", "opencode.jsonc", "node_modules", "desktop.ini", "thumbs.db"};
  // Only the name being tested is lowered, so entries in `kRefused` must be written in lower case
  // to match.
  const std::string lower = to_lower_ascii(c);
  for (auto name : kRefused)
    if (lower == name) return false;
  return true;
}

tl::unexpected<Error> os_fail(int error) { return fail(os_error_text(error)); }

// Owns the directory stream. `closedir` also closes the descriptor given to `fdopendir`, so the
// walkers close that descriptor themselves only when `fdopendir` fails.
struct Dir {
  DIR* dir = nullptr;
  ~Dir() {
    if (dir) closedir(dir);
  }
};

}  // namespace

std::string state_text(const State& state) {
  Json out = Json::object();
  // Both sections start as empty objects so that they are written even for empty maps;
  // `parse_state` refuses a text without `synced`.
  out["synced"] = Json::object();
  for (const auto& [k, v] : state.synced) out["synced"][k] = v;
  out["exported"] = Json::object();
  for (const auto& [k, v] : state.exported) out["exported"][k] = v;
  return out.dump();
}

Result<State> parse_state(std::string_view text) {
  const strict::Node doc = TRY(strict::parse(text));
  State out;
  strict::StructReader reader("struct State", "struct State with 2 elements",
                              strict::UnknownMembers::Ignore);
  // A text without `exported` reads as an empty map, but one without `synced` is an error.
  reader
      .field("synced", strict::Presence::Required,
             [&](const strict::Node& n) { return into_map(out.synced, n); })
      .field("exported", strict::Presence::Defaulted,
             [&](const strict::Node& n) { return into_map(out.exported, n); });
  TRY_STATUS(reader.read(doc));
  // A digest map given a key twice would keep only one of the two versions silently.
  TRY_STATUS(strict::refuse_repeated_members(doc));
  return out;
}

fs::path journal_of(const fs::path& file) {
  fs::path out = file;
  // `+=` extends the file name itself, where `/=` would have made a path below it.
  out += ".journal";
  return out;
}

namespace {

// The length of the journal's complete lines: a crash may cut the last append short.
std::size_t whole_lines(std::string_view text) {
  // For a text of one whole record "{}" with its newline, followed by a cut "{\"sy", the answer is
  // 3. Without any newline it is 0, so nothing counts as recorded.
  const auto last = text.rfind('\n');
  return last == std::string_view::npos ? 0 : last + 1;
}

// A text sets the digest, null removes the path, and a record without this section leaves the map
// alone. A failure can leave the map partly changed; `read_state` then returns the error instead
// of the state.
Status apply_members(DigestMap& map, const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return {};
  if (!it->is_object())
    return fail("The biome file journal does not read: a record is not an object.");
  for (const auto& [path, value] : it->items()) {
    if (value.is_null())
      map.erase(path);
    else if (value.is_string())
      map[path] = value.get<std::string>();
    else
      return fail("The biome file journal does not read: a digest is not text.");
  }
  return {};
}

Status replay(State& state, std::string_view text) {
  text = text.substr(0, whole_lines(text));
  while (!text.empty()) {
    // After the cut above, the remaining text ends in a newline, so `find` succeeds on each turn.
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.empty()) continue;
    // A complete line that does not parse fails the whole replay; only an unfinished tail is
    // ignored.
    const Json record = TRY(json::parse(line));
    if (!record.is_object())
      return fail("The biome file journal does not read: a record is not an object.");
    TRY_STATUS(apply_members(state.synced, record, "synced"));
    TRY_STATUS(apply_members(state.exported, record, "exported"));
  }
  return {};
}

}  // namespace

Result<State> read_state(const fs::path& file) {
  const auto bytes = TRY(read_whole_file(file));
  State state;
  // Without a state file the journal is still replayed, over the empty state. That is the normal
  // case before the first fold, since appending does not create the state file.
  if (bytes) state = TRY(parse_state(*bytes));
  const auto journal = TRY(read_whole_file(journal_of(file)));
  if (journal) TRY_STATUS(replay(state, *journal));
  return state;
}

Status fold_journal(const fs::path& file, const std::function<void()>& written) {
  const fs::path journal = journal_of(file);
  std::error_code ec;
  // `symlink_status` looks at the name itself, so a link whose target is gone still counts as a
  // journal.
  if (!fs::exists(fs::symlink_status(journal, ec))) return {};
  const State state = TRY(read_state(file));
  // The state must be written before the journal is unlinked. In the other order, a crash in
  // between would lose the steps that only the journal held.
  TRY_STATUS(write_atomic(file, state_text(state), FileMode::Private));
  if (written) written();
  // A journal left behind by a crash here is replayed over a state that already holds it.
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

Status save(const State& state, const fs::path& file) {
  // Folding has to read the old state and journal, so a damaged journal makes the save fail too,
  // and the new state is not written.
  TRY_STATUS(fold_journal(file));
  return write_atomic(file, state_text(state), FileMode::Private);
}

// Called by `append` when there is no descriptor yet, so the clean-up of a cut tail happens once
// per object. `fd_` is set only at the end, so after a failure the next append starts over.
Status StateJournal::open() {
  TRY_STATUS(ensure_dirs(file_.parent_path(), FileMode::Private));
  const fs::path path = journal_of(file_);
  UniqueFd fd(retry_eintr([&] {
    // Read access is needed to inspect the tail, and `O_APPEND` makes each write land at the
    // current end, also after the truncation below.
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd) return os_fail(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_fail(errno);
  // `O_NOFOLLOW` refuses only links. The size, truncation and replay logic needs a regular file,
  // not a pipe or device of that name.
  if (!S_ISREG(info.st_mode)) return fail("The biome file journal is not a regular file.");
  if (info.st_size > 0) {
    // A line a crash cut short would run into the next record: it is dropped first, as
    // the reader ignores it anyway.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const auto got = retry_eintr([&] { return ::pread(fd.get(), text.data(), text.size(), 0); });
    if (got < 0) return os_fail(errno);
    text.resize(static_cast<std::size_t>(got));
    const std::size_t keep = whole_lines(text);
    // With 40 bytes and the last newline at offset 29, `keep` is 30 and the 10 bytes of the cut
    // record go, so the next record starts on its own line.
    if (keep != text.size() && ::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0)
      return os_fail(errno);
  }
  // The journal's name must survive a crash as well as its records.
  UniqueFd dir(retry_eintr(
      [&] { return ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (dir) ::fsync(dir.get());
  fd_ = std::move(fd);
  return {};
}

Status StateJournal::append(const State& state, const std::vector<std::string>& synced,
                            const std::vector<std::string>& exported) {
  // A step that changed nothing writes no record and does not create the journal.
  if (synced.empty() && exported.empty()) return {};
  if (!fd_) TRY_STATUS(open());
  Json record = Json::object();
  // Values are looked up in the maps at the time of the call, so the caller must change `state`
  // before appending. A path already erased from the map becomes null, which replay turns into an
  // erase.
  auto members = [](const DigestMap& map, const std::vector<std::string>& paths) {
    Json out = Json::object();
    for (const auto& p : paths) {
      const auto it = map.find(p);
      out[p] = it == map.end() ? Json(nullptr) : Json(it->second);
    }
    return out;
  };
  if (!synced.empty()) record["synced"] = members(state.synced, synced);
  if (!exported.empty()) record["exported"] = members(state.exported, exported);
  TRY_STATUS(write_all(fd_.get(), json::to_line(record)));
  // `fdatasync` also flushes the grown file size, without which the appended bytes could not be
  // read back after a crash.
  if (::fdatasync(fd_.get()) != 0) return os_fail(errno);
  return {};
}

namespace {
// Reads only the shape: both members must be present, and others are ignored. Whether the path is
// allowed and the digest is hexadecimal is left to `checked`.
Result<Entry> read_entry(const strict::Node& node) {
  Entry out;
  strict::StructReader reader("struct Entry", "struct Entry with 2 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("path", strict::Presence::Required, strict::to(out.path))
      .field("sha256", strict::Presence::Required, strict::to(out.sha256));
  TRY_STATUS(reader.read(node));
  return out;
}
}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  const strict::Node doc = TRY(strict::parse(text));
  Manifest out;
  strict::StructReader reader("struct Manifest", "struct Manifest with 2 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("writable", strict::Presence::Required, strict::to(out.writable))
      .field("files", strict::Presence::Required, [&](const strict::Node& n) -> Status {
        if (n.kind != strict::Kind::Array) return fail(strict::invalid_type(n, "a sequence"));
        // The first entry that does not read ends the loop with its error, and no partial manifest
        // is returned.
        for (const auto& e : n.elements) out.files.push_back(TRY(read_entry(e)));
        return {};
      });
  TRY_STATUS(reader.read(doc));
  return out;
}

// Reads one entry standing as the whole document. Like `parse_manifest`, it does not apply the
// path or digest rules.
Result<Entry> parse_entry(std::string_view text) {
  const strict::Node doc = TRY(strict::parse(text));
  return read_entry(doc);
}

// Turns a parsed manifest into a map, all or nothing: one bad entry refuses the whole list. The
// manifest is taken by value so that its strings can be moved out.
Result<Checked> checked(Manifest manifest) {
  Checked out;
  out.writable = manifest.writable;
  for (auto& entry : manifest.files) {
    bool hex = entry.sha256.size() == 64;
    for (char c : entry.sha256)
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    // The repeat check has to come before `emplace`, which would quietly keep the first of two
    // equal paths. Digests in upper case pass and keep their case.
    if (!hex || !allowed(entry.path) || out.files.count(entry.path))
      return fail("Invalid biome file manifest");
    out.files.emplace(std::move(entry.path), std::move(entry.sha256));
  }
  return out;
}

// The whole path may have 1024 bytes, separators included. The index tells each component whether
// it is first and whether more follow, which decides the `.quamor` exception; an empty path fails
// as one empty component.
bool allowed(std::string_view path) {
  if (path.size() > 1024) return false;
  const auto parts = split(path);
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (!allowed_component(parts[k], k == 0, k + 1 < parts.size())) return false;
  return true;
}

Result<UniqueFd> open_root(const fs::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // These errors mean that the last component is a link, is not a folder, or is gone; other
    // errors keep the system's own text.
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return fail("Biome folder changed");
    return fail(os_error_text(errno));
  }
  std::error_code ec;
  // `O_NOFOLLOW` covers only the last component, so the comparison catches links higher up.
  // Callers must therefore pass the root in canonical form already, without "..", links or a
  // trailing slash.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec || canonical != root) return fail("Biome folder changed");
  return fd;
}

// Descends with `current` holding the folder reached so far, and `shown` builds the matching path
// for messages only. The result is a path rather than a descriptor, and nothing is created.
Result<fs::path> under(const fs::path& root, std::string_view path) {
  UniqueFd current = TRY(open_root(root));
  fs::path shown = root;
  const auto parts = split(path);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& c = parts[k];
    if (c.empty() || c == "." || c == "..") return fail("Biome folder changed");
    shown /= c;
    struct stat st {};
    if (fstatat(current.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;
      return fail(os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode) || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
      return fail(fmt::format("Cannot share {}", shown.string()));
    if (!S_ISDIR(st.st_mode)) {
      // A regular file may only come last: for "a.txt/b" with a file "a.txt" the answer is the
      // system's "not a directory" text.
      if (k + 1 < parts.size()) return fail(os_error_text(ENOTDIR));
      break;
    }
    UniqueFd next(
        openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // The entry was a real folder at the check above, so these errors mean it was replaced in
      // between. The message is the same as for a link found by the check.
      if (errno == ELOOP || errno == ENOTDIR)
        return fail(fmt::format("Cannot share {}", shown.string()));
      return fail(os_error_text(errno));
    }
    current = std::move(next);
  }
  return root / fs::path(std::string(path));
}

Result<Parent> open_parent(const fs::path& root, std::string_view path, bool create) {
  UniqueFd current = TRY(open_root(root));
  auto parts = split(path);
  if (parts.empty() || parts.back().empty()) return fail("Invalid biome path");
  fs::path shown = root;
  // The loop stops before the last component: for "a/b/c.txt" it opens "a", then "b", and returns
  // the descriptor of "b" with the name "c.txt", which need not exist.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    const std::string& c = parts[k];
    if (c.empty() || c == "." || c == "..") return fail("Biome folder changed");
    shown /= c;
    UniqueFd next(
        openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create) {
      // `EEXIST` is accepted because another process may have made the folder since the failed
      // open. The open that follows decides whether it is a real folder.
      if (mkdirat(current.get(), c.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(os_error_text(errno));
      next = UniqueFd(
          openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR)
        return fail(fmt::format("Cannot share {}", shown.string()));
      return fail(os_error_text(errno));
    }
    current = std::move(next);
  }
  return Parent{std::move(current), parts.back()};
}

// Reads from the descriptor's current offset to the end in 64 KiB blocks, so a fresh descriptor is
// needed for a digest of the whole file. The caller keeps ownership of `fd`.
Result<std::string> digest_fd(int fd) {
  Sha256 hasher;
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

Result<std::string> digest(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(os_error_text(errno));
  return digest_fd(fd.get());
}

namespace {

// Lists one folder held open; `prefix` is its path relative to the root ("" or "a/b/").
Status scan_at(int folder, const std::string& prefix, DigestMap& map) {
  // Opening "." gives the listing its own descriptor and read position. `fdopendir` takes that one
  // over, and `folder` stays usable for `fstatat` and `openat`.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return os_fail(errno);
  Dir dir{fdopendir(listing)};
  if (!dir.dir) {
    // The error is saved first because `close` may overwrite `errno`.
    const int error = errno;
    ::close(listing);
    return os_fail(error);
  }
  while (true) {
    // `readdir` returns null both at the end and on failure, and only a changed `errno` tells them
    // apart, so it is cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir.dir);
    if (!entry) {
      if (errno != 0) return os_fail(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    if (!is_valid_utf8(rel)) continue;
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_fail(errno);
    const bool ok = allowed(rel);
    // A bare ".quamor" is not allowed, yet the folder must be entered because paths below it can
    // be. The check inside the regular-file branch keeps a plain file of that name out.
    if (rel != ".quamor" && !ok) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      if (!ok) continue;
      // `O_NONBLOCK` keeps the open from waiting for a writer if the file was replaced by a pipe
      // after the check.
      UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!file) return os_fail(errno);
      map[rel] = TRY(digest_fd(file.get()));
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return os_fail(errno);
      TRY_STATUS(scan_at(sub.get(), rel + "/", map));
    }
  }
  return {};
}

// Unlike `scan_at`, this carries on past errors: a folder that cannot be opened adds 0, an entry
// that cannot be examined is skipped, and the rest still counts.
std::uint64_t size_at(int folder, const std::string& prefix) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  Dir dir{fdopendir(listing)};
  if (!dir.dir) {
    ::close(listing);
    return 0;
  }
  std::uint64_t total = 0;
  while (const dirent* entry = readdir(dir.dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The folders above were allowed on the way down, so only this entry's own name is
    // judged: the same answer as `allowed` on the whole path, without splitting and
    // checking every component again for each file.
    const bool within =
        prefix.size() + name.size() <= 1024 && allowed_component(name, prefix.empty(), false);
    // The same exception as in `scan_at`: the folder is entered, while a regular file of that name
    // fails `within` and adds nothing.
    const bool quamor = prefix.empty() && name == ".quamor";
    if (!within && !quamor) continue;
    struct stat st {};
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) total += size_at(sub.get(), prefix + std::string(name) + "/");
    } else if (S_ISREG(st.st_mode) && within) {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

void clear_at(int folder, int depth) {
  // Depth is bounded so a pathological tree cannot exhaust descriptors or the stack.
  if (depth > 256) return;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  Dir dir{fdopendir(listing)};
  if (!dir.dir) {
    ::close(listing);
    return;
  }
  // Names are collected before anything is removed, because what `readdir` reports for entries
  // removed during a listing is unspecified.
  std::vector<std::string> doomed;
  std::vector<std::string> folders;
  while (const dirent* entry = readdir(dir.dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links are not followed, so a link with a temporary's name is not a regular file here. The
    // walk does not ask `allowed`, so it also enters hidden folders and "node_modules".
    if (S_ISREG(st.st_mode) && is_download_name(name))
      doomed.push_back(name);
    else if (S_ISDIR(st.st_mode))
      folders.push_back(name);
  }
  for (const auto& name : doomed) unlinkat(folder, name.c_str(), 0);
  for (const auto& name : folders) {
    UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) clear_at(sub.get(), depth + 1);
  }
}

}  // namespace

Status scan(const fs::path& root, const fs::path& folder, DigestMap& map) {
  UniqueFd top = TRY(open_root(root));
  std::string prefix;
  if (folder != root) {
    // This compares the path texts only; a folder outside the root shows up as a leading "..".
    const fs::path rel = folder.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return fail("Biome folder changed");
    prefix = rel.generic_string();
    // `open_parent` opens everything except the last component, so a dummy "x" makes it open the
    // folder itself: "docs/a/x" opens "docs", then "a", and does not look for "x".
    auto parent = TRY(open_parent(root, prefix + "/x", false));
    top = std::move(parent.folder);
    prefix += "/";
  }
  return scan_at(top.get(), prefix, map);
}

std::uint64_t local_size(const fs::path& folder) {
  // Opened without `open_root`, so this folder may itself be a link or not be in canonical form.
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return 0;
  return size_at(top.get(), "");
}

Status remember_export(const fs::path& project, const fs::path& biome,
                       const std::function<bool(const std::string&)>& keep) {
  std::error_code ec;
  // `open_root` refuses any other spelling of the root, so the path is resolved before scanning.
  const fs::path root = fs::canonical(project, ec);
  if (ec) return fail(os_error_text(ec));
  DigestMap map;
  TRY_STATUS(scan(root, root, map));
  std::erase_if(map, [&](const auto& kv) { return !keep(kv.first); });
  // `synced` starts out empty, and `save` deals with a journal left from earlier use.
  return save(State{{}, std::move(map)}, biome / "files.json");
}

bool is_download_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".quamor-sync-";
  // 13 prefix characters and 24 digits make 37 in all. The match is exact because `clear_at`
  // deletes the regular files whose names it accepts.
  if (name.size() != kPrefix.size() + 24 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// 12 random bytes give 24 digits, the count `is_download_name` expects; otherwise the clean-up
// would miss the file. The leading dot makes `allowed` refuse the name, so scans leave out
// unfinished downloads.
std::string download_name() { return ".quamor-sync-" + random_hex(12); }

void clear_download_files(const fs::path& root) {
  UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top) clear_at(top.get(), 0);
}

}  // namespace tep_core::biome_files
