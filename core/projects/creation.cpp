/*
 * Turns a project name into a claimed project folder with its first document. folder_slug makes
 * the folder name, create_in claims it with mkdir and writes fresh metadata, and folder_for looks
 * for a free name without claiming it. create_project runs these under the library's write
 * admission, seeds and commits the new folder, and hands the result to the links only after that
 * admission has ended.
 */
#include "core/projects/creation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/runtime/harness.hpp"

namespace tep_core::project {
namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and its length, or the byte
// itself with length 1 when it is not valid.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The bounds test makes a sequence cut off at the end of the text fall through to the one-byte
  // answer instead of reading past it.
  auto cont = [&](std::size_t k) {
    return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) return {c, 1};
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused. "é" is C3 A9:
  // (0x03 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(1))
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)), 2};
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2))
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                  (text[i + 2] & 0x3F)),
            3};
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) |
                                  ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F)),
            4};
  // Length 1, never 0, keeps the callers' loops moving over invalid input.
  return {c, 1};
}

bool only_full_stops(std::string_view piece) {
  return piece.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [code_point, length] = decode(text, i);
    units += code_point > 0xFFFF ? 2 : 1;
    i += length;
  }
  return units;
}

// Replaces, splits at hyphens, drops empty pieces, cuts, then strips outer full stops: "a -- b"
// becomes "a----b", then "a-b".
std::string folder_slug(std::string_view name) {
  const std::string trimmed = trim_white_space(name);
  // White space and the nine characters no file system takes become hyphens.
  std::string replaced;
  for (std::size_t i = 0; i < trimmed.size();) {
    auto [code_point, length] = decode(trimmed, i);
    static constexpr std::string_view kRefused = "/\\:*?\"<>|";
    // The range test must come before the cast: U+012F cut to one byte would be 0x2F, the slash.
    if (is_white_space(code_point) ||
        (code_point < 0x80 && kRefused.find(static_cast<char>(code_point)) != std::string::npos))
      replaced += '-';
    else
      replaced.append(trimmed, i, length);
    i += length;
  }
  std::string joined;
  std::size_t start = 0;
  while (start <= replaced.size()) {
    std::size_t end = replaced.find('-', start);
    if (end == std::string::npos) end = replaced.size();
    std::string_view piece(replaced.data() + start, end - start);
    // A piece of full stops alone is dropped, so "x-.-y" gives "x-y", while "x.-y" keeps its "x."
    // piece.
    if (!piece.empty() && !only_full_stops(piece)) {
      if (!joined.empty()) joined += '-';
      joined += piece;
    }
    start = end + 1;
  }
  if (joined.size() > 200) {
    // The limit counts bytes. joined[cut] is the first byte dropped; while it continues a
    // character the cut moves back, so a three-byte character starting at byte 199 goes whole and
    // 199 bytes stay.
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
    joined.resize(cut);
  }
  // Stripping comes last and also covers an empty result, so the name is never empty and never
  // begins with a dot.
  const auto first = joined.find_first_not_of('.');
  if (first == std::string::npos) return "project";
  const auto last = joined.find_last_not_of('.');
  return joined.substr(first, last - first + 1);
}

std::optional<fs::path> folder_for(const fs::path& parent, std::string_view slug,
                                   const fs::path& current) {
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate =
        parent / (n == 1 ? std::string(slug) : std::string(slug) + "-" + std::to_string(n));
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as taken.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    // A project whose slug still leads to its own folder keeps that folder instead of moving to
    // the next number.
    if (same_dir(candidate, current)) return candidate;
  }
  return std::nullopt;
}

// The name is stored as given; trimming is the caller's part.
ProjectMeta new_meta(std::string name) {
  ProjectMeta meta;
  meta.id = random_hex(8);
  meta.name = std::move(name);
  meta.created_at = now_ms();
  meta.version = 1;
  return meta;
}

Result<std::pair<fs::path, ProjectMeta>> create_in(const fs::path& parent, std::string_view name) {
  std::string trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail("project name is empty");
  const std::string slug = folder_slug(trimmed);
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(os_error_text(error));
  fs::path folder;
  for (int n = 1;; ++n) {
    folder = parent / (n == 1 ? slug : slug + "-" + std::to_string(n));
    // mkdir tests and claims in one step. Only EEXIST leads to the next number, and at 99 that
    // error is returned.
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    const int e = errno;
    if (e != EEXIST || n == 99) return fail(os_error_text(e));
  }
  ProjectMeta meta = new_meta(std::move(trimmed));
  TRY_STATUS(write_meta(folder, meta));
  return std::pair{folder, std::move(meta)};
}

Result<ProjectInfo> create_project(const env::Env& env, std::string_view name) {
  const auto links = env.links<Links>();
  // Declared outside the block so that it outlives the admission.
  ProjectInfo info;
  {
    auto* library = TRY(env.library());
    auto admission = TRY(library->try_write());
    // The trimmed name is measured, before any folder exists, so outer spaces do not count and a
    // refusal leaves nothing behind.
    if (utf16_length(trim_white_space(name)) > kNameLimit)
      return fail("Biome names can contain at most 200 characters");
    const fs::path base = TRY(env::base_workspace_dir(env));
    auto [folder, meta] = TRY(create_in(base / "projects", name));
    // Seeding precedes the commit, so files it puts in the folder are there for the first
    // snapshot.
    harness::seed_harness(env, folder);
    links->commit_best_effort(folder, "Initialize project");
    info = info_of(meta, folder);
  }
  // The cloud link takes its own admissions inside the cloud operation's commit.
  return links->link_created(env, std::move(info));
}

}  // namespace tep_core::project
