// The workspace file tools. See files.hpp for why every act goes through descriptors.
#include "core/agent_tools/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/agent_tools/utf8.hpp"
#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace fs = std::filesystem;

namespace tep_core::acp_tools::files {
namespace {

using strict::Presence;

// Both list limits stop the walk: this one counts entries that are reported, the next one counts
// entries that are looked at, so a folder full of skipped links or odd files still ends after 2000
// of them.
constexpr std::size_t kListEntries = 200;
constexpr std::size_t kListItems = 2000;
constexpr std::size_t kSearchPaths = 2000;
// Compared before each path and not during a read, so the last file may carry the total past 8 MiB
// by up to the size of one readable file.
constexpr std::size_t kSearchBytes = 8'388'608;
constexpr std::size_t kSearchMatches = 100;

// Keeps empty segments, which `relative` needs to refuse them: "a//b" gives "a", "", "b" and "a/"
// gives "a", "". An empty path gives one empty segment, never an empty vector.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// Compares only the part before the first dot, without trailing spaces and in upper case, so
// "nul.txt" becomes "NUL" and "com1 .log" becomes "COM1" and both are refused. "COM0", "COM10" and
// "console" pass.
bool device_name(std::string_view segment) {
  std::string stem(segment.substr(0, segment.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  if (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) {
    // Exactly one digit from 1 to 9, or one of three two-byte sequences, must follow the prefix; a
    // longer rest makes it an ordinary name.
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

// A directory walked to beneath the root: the descriptor of the last folder reached and the
// name below it (empty for the root itself), plus the relative text.
struct Walked {
  UniqueFd parent;  // O_PATH descriptor of the folder holding `name`
  std::string name;
  std::string rel;
  // Metadata as it was during the walk. The entry can be replaced afterwards, which is why `bytes`
  // looks again at the descriptor it opens.
  struct stat st {};
};

Result<UniqueFd> open_root(const fs::path& canonical) {
  UniqueFd fd(workspace_files::detail::open_dir_nofollow(canonical));
  if (!fd) return fail("Workspace unavailable");
  return fd;
}

// Walks `rel` (already a plain relative path) from the root descriptor, refusing links at
// every step; the entry's own metadata is in `st`.
Result<Walked> existing(int root, const std::string& rel) {
  // For "a/b/c" the loop opens "a" and "b" in turn and returns "b" as the parent with "c" as the
  // name. An empty `rel` fails, because fstatat finds no entry with an empty name, so listing and
  // searching handle the root themselves.
  const auto parts = split(rel);
  // The walk replaces and closes `current` at each step; a duplicate keeps the caller's root
  // descriptor open.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail("Workspace path unavailable");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    struct stat st {};
    if (::fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("Workspace path unavailable");
    if (S_ISLNK(st.st_mode)) return fail("Workspace symlinks are not allowed");
    // The last segment is not opened, only described, so it may be a file, a folder or something
    // else. The parent stays open in the result, and later calls act inside that same folder even
    // if its path is renamed meanwhile.
    if (i + 1 == parts.size()) return Walked{std::move(current), parts[i], rel, st};
    // The entry can change between the check above and this open. O_NOFOLLOW together with
    // O_DIRECTORY makes the open fail if a link has taken its place.
    UniqueFd next(
        ::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP) return fail("Workspace symlinks are not allowed");
      return fail("Workspace path unavailable");
    }
    current = std::move(next);
  }
  return fail("Workspace path unavailable");
}

// The whole content of a regular file of at most 1 MiB, opened without following a link
// and without blocking, and checked on the opened descriptor.
Result<std::string> bytes(const Walked& w) {
  // Refusing by the walk's metadata first means that pipes, devices and large files are normally
  // not opened at all.
  if (!S_ISREG(w.st.st_mode) || static_cast<std::uint64_t>(w.st.st_size) > kReadableLimit)
    return fail("Use a regular workspace file no larger than 1 MiB");
  // Without O_NONBLOCK, a pipe swapped in since the walk would block this open until some writer
  // appeared.
  UniqueFd fd(
      ::openat(w.parent.get(), w.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return fail("Use a regular workspace file no larger than 1 MiB");
    return fail("Could not read workspace file");
  }
  struct stat st {};
  // The name may now lead to another file than the one walked to, so type and size are checked
  // again on what was really opened.
  if (::fstat(fd.get(), &st) != 0) return fail("Could not read workspace file");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kReadableLimit)
    return fail("Use a regular workspace file no larger than 1 MiB");
  // Sized by the file itself, with one byte more to see a file that grew since: a small
  // file does not pay for filling the whole limit.
  std::string out;
  // A 10-byte file gets an 11-byte buffer: the first read brings 10, the next brings 0 and ends
  // the loop with `got` below the buffer size. A full buffer is the sign that the file grew.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Could not read workspace file");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that grew is read on to the limit, so that only one over it is refused.
  while (got == out.size() && got <= kReadableLimit) {
    out.resize(std::min<std::size_t>(out.size() * 2, kReadableLimit + 1));
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Could not read workspace file");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kReadableLimit)
    return fail("File grew beyond the read limit; retry with a smaller file");
  out.resize(got);
  return out;
}

// File names on Linux are plain bytes, while JSON text must be valid UTF-8. The result is for
// answers and comparisons only; entries are opened by their raw names.
std::string lossy(std::string_view text) { return to_valid_utf8(text); }

std::string joined(const std::string& folder, const std::string& name) {
  // The root is the empty string, so its children get no leading slash, which `relative` would
  // refuse when a client sends the path back.
  return folder.empty() ? name : folder + "/" + name;
}

// Opens a folder for reading its entries: the root (empty `rel`) or a walked folder.
Result<UniqueFd> open_listing(int root, const std::string& rel, const char* refusal) {
  if (rel.empty()) {
    // Opening "." gives a separate descriptor with its own read position, so the directory stream
    // can use it up and close it while `root` stays usable.
    UniqueFd fd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(refusal);
    return fd;
  }
  auto w = TRY(existing(root, rel));
  // The walk yields only the parent, so the folder itself is opened here, for reading. If the
  // entry is a file, O_DIRECTORY makes this fail with the caller's refusal text.
  UniqueFd fd(
      ::openat(w.parent.get(), w.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(refusal);
  return fd;
}

// The names a folder descriptor yields, in the system's order; false on a read error.
template <class F>
bool each_entry(UniqueFd fd, F&& visit) {
  // The stream takes over the descriptor, and closedir below closes it.
  DIR* dir = ::fdopendir(fd.release());
  if (!dir) return false;
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because `visit` makes system calls that may set it.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // A visitor that stops early still leaves the result true, so callers record their reason for
    // stopping in variables of their own.
    if (!visit(::dirfd(dir), std::string(name))) break;
  }
  ::closedir(dir);
  return ok;
}

struct ReadArgs {
  std::string path;
  // Unset means the defaults of `read_file`: offset 0 and a limit of kSliceLimit.
  std::optional<std::uint64_t> offset, limit;
};

Status read_u64_opt(std::optional<std::uint64_t>& out, const strict::Node& node) {
  // An explicit null counts as an absent member and leaves `out` unset.
  if (node.kind == strict::Kind::Null) return {};
  out = TRY(strict::read_u64(node));
  return {};
}

Result<std::string> read_file(int root, const Json& arguments) {
  ReadArgs args;
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  reader.field("path", Presence::Required, strict::to(args.path))
      .field("offset", Presence::Optional,
             [&](const strict::Node& n) { return read_u64_opt(args.offset, n); })
      .field("limit", Presence::Optional,
             [&](const strict::Node& n) { return read_u64_opt(args.limit, n); });
  if (!reader.read(strict::from_json(arguments)))
    return fail("Provide path and optional byte offset/limit");
  auto rel = TRY(relative(args.path));
  auto walked = TRY(existing(root, rel));
  // The whole file is read for each slice, since both the UTF-8 check and the returned hash cover
  // all of it. That hash is what a later write or deletion has to present.
  auto content = TRY(bytes(walked));
  if (!is_valid_utf8(content))
    return fail("This file is not UTF-8 text; use an image or document viewer");
  const std::uint64_t limit = args.limit.value_or(kSliceLimit);
  const std::uint64_t offset = args.offset.value_or(0);
  const std::uint64_t length = content.size();
  // An offset equal to the length is allowed and gives empty text with a null next_offset, which
  // also makes an empty file readable. An offset inside a multi-byte character is refused.
  if (limit == 0 || limit > kSliceLimit || offset > length ||
      (offset < length && utf8::continuation(static_cast<unsigned char>(content[offset]))))
    return fail("Invalid byte range; continue using the returned next_offset");
  // The sum cannot overflow, because the checks above bound the limit by kSliceLimit and the
  // offset by the file length. The loop below then moves the end back to a character start: for
  // "a" followed by a two-byte character, offset 0 and limit 2 give "a" and next_offset 1.
  std::uint64_t end = std::min(offset + limit, length);
  while (end < length && end > offset &&
         utf8::continuation(static_cast<unsigned char>(content[end])))
    --end;
  // With the same text, offset 1 and limit 1 would give an empty slice whose next_offset is again
  // 1, and a client following it would never advance.
  if (offset < length && end == offset)
    return fail("The byte limit is too small for the next UTF-8 character");
  Json answer = {{"path", args.path},
                 {"text", content.substr(offset, end - offset)},
                 {"sha256", sha256_hex(content)},
                 {"byte_size", length},
                 {"next_offset", end < length ? Json(end) : Json(nullptr)}};
  return json::dump(answer);
}

Result<std::string> list_files(int root, const Json& arguments) {
  std::optional<std::string> path;
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  reader.field("path", Presence::Optional, strict::to(path));
  if (!reader.read(strict::from_json(arguments))) return fail("Provide an optional directory path");
  std::string rel;
  if (path && !path->empty()) rel = TRY(relative(*path));
  auto fd = TRY(open_listing(root, rel, "Workspace directory unavailable"));
  Json entries = Json::array();
  std::vector<std::pair<std::string, std::string>> found;
  bool truncated = false;
  std::size_t items = 0;
  std::optional<std::string> error;
  const bool ok = each_entry(std::move(fd), [&](int dirfd, const std::string& name) {
    // Tested on arrival of a further entry, so a folder with exactly 200 reportable entries is not
    // marked truncated. The cut follows the system's order, before sorting, so a truncated answer
    // does not hold the first 200 names of the alphabet.
    if (items >= kListItems || found.size() >= kListEntries) {
      truncated = true;
      return false;
    }
    ++items;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = "Could not inspect workspace entry";
      return false;
    }
    const std::string child = joined(rel, name);
    // The check uses the path from the root, not just the name, so listing ".git" itself gives no
    // entries. What is dropped here has already been counted in `items`.
    if (S_ISLNK(st.st_mode) || reserved(child)) return true;
    if (S_ISREG(st.st_mode)) found.emplace_back(lossy(child), "file");
    if (S_ISDIR(st.st_mode)) found.emplace_back(lossy(child), "directory");
    return true;
  });
  // Checked before `ok`, because a visitor that stops on an error still makes `each_entry` return
  // true.
  if (error) return fail(*error);
  if (!ok) return fail("Could not list workspace entry");
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [p, kind] : found) entries.push_back(Json{{"path", p}, {"kind", kind}});
  return json::dump(Json{{"entries", std::move(entries)}, {"truncated", truncated}});
}

Result<std::string> search_files(int root, const Json& arguments) {
  std::optional<std::string> path;
  std::string query;
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  reader.field("path", Presence::Optional, strict::to(path))
      .field("query", Presence::Required, strict::to(query));
  if (!reader.read(strict::from_json(arguments)))
    return fail("Provide a literal query and optional path");
  if (query.empty() || query.size() > 1024) return fail("query must contain 1 to 1024 bytes");
  std::string start;
  if (path && !path->empty()) {
    // Walking the start once here turns a bad path into an error; inside the loop it would only
    // raise the skipped count.
    start = TRY(relative(*path));
    (void)TRY(existing(root, start));
  }
  // Paths still to visit, relative to the root. The last one pushed is taken first, so the search
  // goes depth first and matches come in no sorted order.
  std::vector<std::string> stack{start};
  std::size_t examined = 0, read_bytes = 0, skipped = 0;
  bool truncated = false;
  Json matches = Json::array();
  while (!stack.empty()) {
    // Reached only while a path is still waiting, so truncated here means that something was left
    // unexamined.
    if (examined > kSearchPaths - 1 || read_bytes > kSearchBytes - 1 ||
        matches.size() > kSearchMatches - 1) {
      truncated = true;
      break;
    }
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    ++examined;
    if (reserved(rel)) {
      ++skipped;
      continue;
    }
    struct stat st {};
    std::optional<Walked> walked;
    if (rel.empty()) {
      if (::fstat(root, &st) != 0) {
        ++skipped;
        continue;
      }
    } else {
      // Each path is walked again from the root, so no folder descriptors have to stay open while
      // the stack is worked off, and a link put in place since the listing is refused.
      auto w = existing(root, rel);
      if (!w) {
        // Gone since it was listed, or a link: counted, never entered.
        ++skipped;
        continue;
      }
      st = w->st;
      walked = std::move(*w);
    }
    if (S_ISDIR(st.st_mode)) {
      auto fd = open_listing(root, rel, "Could not search workspace directory");
      if (!fd) return fail("Could not search workspace directory");
      bool stop_folder = false;
      const bool ok = each_entry(std::move(*fd), [&](int, const std::string& name) {
        // Waiting and examined paths together stay within 2000. With only the root examined, 1999
        // names are accepted and the next one marks the search truncated.
        if (stack.size() + examined > kSearchPaths - 1) {
          truncated = true;
          stop_folder = true;
          return false;
        }
        stack.push_back(joined(rel, name));
        return true;
      });
      if (!ok && !stop_folder) ++skipped;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      ++skipped;
      continue;
    }
    // `walked` is set here: only the empty path leaves it unset, and that is the root folder,
    // handled by the branch above. Files over the read limit and special files fail here and count
    // as skipped.
    auto content = bytes(*walked);
    if (!content) {
      ++skipped;
      continue;
    }
    // Counted before the UTF-8 check, so binary files use up the byte budget too.
    read_bytes += content->size();
    if (!is_valid_utf8(*content)) {
      ++skipped;
      continue;
    }
    const std::string shown = lossy(rel);
    std::size_t at = 0, line_number = 0;
    const std::string& text = *content;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      std::string_view line = std::string_view(text).substr(
          at, end == std::string::npos ? std::string::npos : end - at);
      if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_number;
      // Gives one match per line however often the query occurs in it. Lines never contain their
      // newline, so a query with a newline in it finds nothing.
      if (line.find(query) != std::string_view::npos) {
        // Only a 101st match marks the answer truncated at this point; exactly 100 with nothing
        // left to search counts as complete.
        if (matches.size() == kSearchMatches) {
          truncated = true;
          break;
        }
        matches.push_back(
            Json{{"path", shown}, {"line", line_number}, {"text", utf8::cut(line, 500)}});
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  // Despite its name, skipped_files also counts reserved folders and entries that vanished or
  // could not be read.
  return json::dump(
      Json{{"matches", std::move(matches)}, {"truncated", truncated}, {"skipped_files", skipped}});
}

struct WriteArgs {
  std::string path;
  // Optional so that an absent member differs from an empty string: writing an empty file is
  // allowed, while a deletion must not carry content at all.
  std::optional<std::string> content;
  std::string expected;
};

// Upper-case digits are refused because the hash is later compared as text.
bool lower_hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<std::string> write_or_delete(int root, const fs::path& root_path, bool write,
                                    const Json& arguments) {
  WriteArgs args;
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  reader.field("path", Presence::Required, strict::to(args.path))
      .field("content", Presence::Optional, strict::to(args.content))
      .field("expected_sha256", Presence::Required, strict::to(args.expected));
  if (!reader.read(strict::from_json(arguments)))
    return fail("Provide path, expected_sha256, and content for a write");
  auto rel = TRY(relative(args.path));
  // Comes before any access to the disk, for creation, replacement and deletion alike.
  if (reserved(rel))
    return fail("Agent and git configuration paths cannot be changed by this tool");
  if (write ? (!args.content || args.content->size() > kWriteLimit) : args.content.has_value())
    return fail("Writes require at most 48 KiB of content; deletions take no content");
  // The literal word stands for "no such file yet" and takes the creation path; any other value
  // must be a hash and needs an existing file.
  if (args.expected == "missing") {
    if (!write) return fail("Deletion requires the existing file's SHA-256");
    auto parent = TRY(workspace_files::open_write_parent(root_path, rel));
    const auto slash = rel.rfind('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fail("Invalid filename");
    // O_EXCL makes the test for absence and the creation one step, so a file or link that appeared
    // in the meantime is refused and not overwritten.
    UniqueFd fd(::openat(parent.fd.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return fail("File already exists or cannot be created; read it before replacing it");
    std::size_t sent = 0;
    const std::string& content = *args.content;
    while (sent < content.size()) {
      // One call may take only part of the data, so the loop goes on from `sent`. A failure leaves
      // the partly written file in place, which is why the message asks to inspect it.
      const ssize_t n = ::write(fd.get(), content.data() + sent, content.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("The new file could not be fully saved; inspect it before retrying");
      sent += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
      return fail("The new file could not be fully saved; inspect it before retrying");
    return json::dump(
        Json{{"path", args.path}, {"written", true}, {"sha256", sha256_hex(content)}});
  }
  if (!lower_hex64(args.expected))
    return fail("expected_sha256 must be the hash from read_file, or missing for a new file");
  auto walked = TRY(existing(root, rel));
  // `bytes` applies its limit here too, so a file over 1 MiB can be neither replaced nor deleted.
  auto current = TRY(bytes(walked));
  // The hash covers the content as it is now, so an edit made since the client's read stops the
  // call before anything is changed.
  if (sha256_hex(current) != args.expected)
    return fail("File changed since it was read; read it again before editing");
  if (!write) {
    if (::unlinkat(walked.parent.get(), walked.name.c_str(), 0) != 0)
      return fail("Could not delete workspace file");
    return json::dump(Json{{"path", args.path}, {"deleted", true}});
  }
  TRY_STATUS(write_atomic_at(walked.parent.get(), walked.name, *args.content));
  // The hash is that of the new content, so a client can use it for its next edit without reading
  // the file again.
  return json::dump(
      Json{{"path", args.path}, {"written", true}, {"sha256", sha256_hex(*args.content)}});
}

}  // namespace

// Returns the path unchanged or refuses it; nothing is normalised, so "a/./b" is an error and not
// "a/b". It looks only at the text; links and existence are left to `existing`.
Result<std::string> relative(std::string_view path) {
  const auto refuse = [] { return fail("Use a plain workspace-relative path"); };
  if (path.empty() || path.size() > 4096) return refuse();
  for (std::size_t at = 0; at < path.size();) {
    const auto lead = static_cast<unsigned char>(path[at]);
    const std::size_t before = at;
    // `decode` moves `at` past the character, so the difference from `before` is its length in
    // bytes, and the punctuation test below applies to one-byte characters only.
    const char32_t cp = utf8::decode(path, at);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return refuse();
    if (at - before == 1 &&
        std::string_view("<>:\"\\|?*").find(static_cast<char>(lead)) != std::string_view::npos)
      return refuse();
  }
  if (path.front() == '/') return refuse();
  for (const auto& segment : split(path)) {
    // The test for a trailing dot also catches the segment ".", and the empty test catches "a//b"
    // and "a/". Since each segment is checked, "docs/nul.txt" is refused as well.
    if (segment.empty() || segment.back() == ' ' || segment.back() == '.' || segment == ".." ||
        device_name(segment))
      return refuse();
  }
  return std::string(path);
}

// True if a segment at any depth matches, in any letter case: "sub/.Git/config" is reserved, while
// ".gitignore" is not, because whole segments are compared. The empty path is not reserved, which
// lets a search start at the root.
bool reserved(std::string_view relative_path) {
  for (const auto& part : split(relative_path)) {
    const std::string lower = to_lower_ascii(lossy(part));
    if (lower == ".git" || lower == ".codex" || lower == ".claude" || lower == ".agents")
      return true;
  }
  return false;
}

std::vector<Json> tools(const ToolPolicy& policy) {
  // JSON Schema counts characters in maxLength while the tools count bytes, so text with
  // multi-byte characters can satisfy the schema and still be refused by the call.
  const Json path = Json{{"type", "string"}, {"maxLength", 4096}};
  const Json hash = Json{{"type", "string"}, {"pattern", "^(missing|[a-f0-9]{64})$"}};
  struct Row {
    const char* name;
    const char* kind;
    bool writes;
    const char* description;
    Json properties;
    std::vector<std::string> required;
  };
  // The limits are written out in these descriptions and schemas, so a change to the constants has
  // to be repeated here or clients are told the wrong bounds.
  const Row rows[] = {
      {"read_file",
       "read",
       false,
       "Read a workspace UTF-8 file (up to 1 MiB) in bounded byte slices. Use next_offset to "
       "continue. Returns the full-file SHA-256 needed for writes.",
       Json{{"path", path},
            {"offset", Json{{"type", "integer"}, {"minimum", 0}}},
            {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 32768}}}},
       {"path"}},
      {"list_files",
       "glob",
       false,
       "List up to 200 direct entries of a workspace directory. Omit path for the workspace "
       "root. Symlinks and agent configuration directories are excluded; truncated means "
       "incomplete.",
       Json{{"path", path}},
       {}},
      {"search_files",
       "grep",
       false,
       "Find literal text in workspace UTF-8 files. Bounded to 2000 entries, 8 MiB and 100 "
       "matches. Symlinks and agent configuration directories are excluded. Reports skipped "
       "files and incomplete coverage.",
       Json{{"path", path},
            {"query", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}}}},
       {"query"}},
      {"write_file",
       "edit",
       true,
       "Create or replace a workspace text file (up to 48 KiB). expected_sha256 must be the hash "
       "from read_file, or missing for a new file. Refuses changed files, symlinks and agent "
       "configuration paths. Requires approval in Manual mode.",
       Json{{"path", path},
            {"content", Json{{"type", "string"}, {"maxLength", 49152}}},
            {"expected_sha256", hash}},
       {"path", "content", "expected_sha256"}},
      {"delete_file",
       "edit",
       true,
       "Delete one workspace file only if its SHA-256 still matches. Refuses directories, "
       "symlinks and agent configuration paths. Requires approval in Manual mode.",
       Json{{"path", path}, {"expected_sha256", hash}},
       {"path", "expected_sha256"}},
  };
  std::vector<Json> out;
  for (const auto& row : rows) {
    // Filters by kind, not by name: both changing tools share "edit" and so appear or disappear
    // together.
    if (!policy.allows(row.kind)) continue;
    out.push_back(Json{{"name", row.name},
                       {"description", row.description},
                       {"annotations", Json{{"readOnlyHint", !row.writes},
                                            {"destructiveHint", row.writes},
                                            {"idempotentHint", false},
                                            {"openWorldHint", false}}},
                       {"inputSchema", Json{{"type", "object"},
                                            {"properties", row.properties},
                                            {"required", Json(row.required)},
                                            {"additionalProperties", false}}}});
  }
  return out;
}

Result<std::string> call(const fs::path& root, std::string_view tool, const Json& arguments) {
  // The root is resolved once per call; everything below it is walked from its descriptor.
  auto canonical = workspace_files::detail::canonical(root);
  if (!canonical) return fail("Workspace unavailable");
  // Stays open until the call returns, so the plain descriptor number handed to the tools remains
  // valid throughout.
  auto fd = open_root(*canonical);
  if (!fd) return fail("Workspace unavailable");
  if (tool == "read_file") return read_file(fd->get(), arguments);
  if (tool == "list_files") return list_files(fd->get(), arguments);
  if (tool == "search_files") return search_files(fd->get(), arguments);
  // Writes also get the resolved path, because creating a file opens its parent folder from that
  // path and not from the descriptor.
  if (tool == "write_file") return write_or_delete(fd->get(), *canonical, true, arguments);
  if (tool == "delete_file") return write_or_delete(fd->get(), *canonical, false, arguments);
  return fail("Unknown file tool");
}

}  // namespace tep_core::acp_tools::files
