/*
 * Turns path texts into checked workspace locations and moves bytes between those files and
 * memory. Two path routes exist: normalize_rel gives the relative text under which a file is
 * recorded, while store_path gives a location under `.tepwork` that may be opened. Appending and
 * reading lines fit together: append_lines repairs a missing final line feed before it writes, so
 * read_lines can split on line feeds alone. Nothing is kept between calls, and failures come back
 * as values.
 */
#include "core/provenance/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::provenance {

namespace fs = std::filesystem;

namespace {

// The components of a path text split at "/", empty ones and "." dropped.
std::vector<std::string> plain_components(std::string_view text) {
  // "/a//./b" gives "a" and "b". A ".." is kept, so normalize_rel can refuse it.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// One write may take only part of the bytes, so the written front is dropped and the loop goes on
// until none are left.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return fail(std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> normalize_rel(const fs::path& workspace, std::string_view path) {
  std::vector<std::string> rest;
  if (!path.empty() && path.front() == '/') {
    std::error_code a_error;
    std::error_code b_error;
    fs::path canonical_path = fs::canonical(fs::path(path), a_error);
    fs::path canonical_workspace = fs::canonical(workspace, b_error);
    // Both sides fall back to their plain text together, since a canonical path compared with an
    // unresolved one could differ through a link alone.
    std::string full = (a_error || b_error) ? std::string(path) : canonical_path.string();
    std::string root = (a_error || b_error) ? workspace.string() : canonical_workspace.string();
    std::vector<std::string> parts = plain_components(full);
    std::vector<std::string> prefix = plain_components(root);
    // Whole components are compared, not characters: "/work/ab" shares a text prefix with
    // "/work/a" but does not lie inside it.
    if (prefix.size() > parts.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin())) {
      return fail("path is outside the workspace");
    }
    rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
  } else {
    // A leading "." is refused; one between names is dropped, as a path parser does.
    std::string_view text = path;
    if (text == "." || text.starts_with("./")) return fail("path must stay inside the workspace");
    rest = plain_components(text);
  }
  if (rest.empty()) return fail("path must stay inside the workspace");
  std::string out;
  for (const auto& part : rest) {
    // This also covers the plain-text fallback above, where "/ws/../x" passes the prefix test for
    // "/ws" and leaves "..", "x".
    if (part == "..") return fail("path must stay inside the workspace");
    if (!out.empty()) out += '/';
    out += to_valid_utf8(part);
  }
  return out;
}

Result<fs::path> store_path(const fs::path& workspace, const fs::path& relative) {
  fs::path full = ".tepwork";
  std::optional<fs::path> name;
  for (const auto& part : relative) {
    if (part.empty()) continue;  // a trailing separator
    if (part == "/" || part == "." || part == ".." || part.has_root_directory()) {
      return fail("invalid scientific storage path");
    }
    full /= part;
    name = part;
  }
  // An empty path has no parts, so `name` is still unset here.
  if (relative.is_absolute() || !name) return fail("invalid scientific storage path");
  fs::path parent = TRY(workspace_files::write_parent(workspace, full));
  fs::path result = parent / *name;
  struct stat info {};
  // lstat looks at the entry itself, so a link in the last place is seen rather than followed. A
  // missing entry is a good answer, because callers also ask for files they are about to create.
  if (::lstat(result.c_str(), &info) != 0) {
    if (errno == ENOENT) return result;
    return fail(std::string("scientific storage unavailable: ") + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return fail("scientific storage must not use symbolic links");
  return result;
}

std::string content_hash(std::string_view text) {
  std::string data(text);
  data.push_back(static_cast<char>(0xff));
  std::uint64_t value = siphash13(data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, lowest four bits first: a value ending in 0x2f puts 'f' at
  // index 15 and '2' at index 14. Small values keep their leading zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[value & 0xf];
    value >>= 4;
  }
  return out;
}

std::string sha256_hash(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

std::optional<std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
  int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  UniqueFd owned(fd);
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    // The one byte past the limit tells a full file from one too large. With limit 10, a 12-byte
    // file yields 11 bytes and is refused, while a 10-byte file is followed by a read of 0 and
    // accepted.
    std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - out.size());
    ssize_t n = retry_eintr([&] { return ::read(fd, buffer, want); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

Status append_lines(const fs::path& file, std::string_view lines, std::string_view what) {
  int fd = retry_eintr([&] {
    // Reading is needed as well as appending, because the last byte is inspected below.
    return ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  });
  if (fd < 0) return fail(fmt::format("{} open failed: {}", what, std::strerror(errno)));
  UniqueFd owned(fd);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // Starting from a line feed means that a failed pread adds nothing.
    char last = '\n';
    if (retry_eintr([&] { return ::pread(fd, &last, 1, info.st_size - 1); }) == 1 && last != '\n') {
      bytes.push_back('\n');
    }
  }
  bytes.append(lines);
  if (auto written = write_all(fd, bytes); !written) {
    return fail(fmt::format("{} write failed: {}", what, written.error().message()));
  }
  if (::fsync(fd) != 0) {
    return fail(fmt::format("{} flush failed: {}", what, std::strerror(errno)));
  }
  return {};
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  auto text = read_whole_file(file);
  if (!text || !*text || !is_valid_utf8(**text)) return out;
  std::string_view rest = **text;
  // Blank lines are kept, but a final line feed adds no extra line: "a\r\n\nb\n" gives "a", "" and
  // "b".
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
  }
  return out;
}

}  // namespace tep_core::provenance
