/*
 * Writes small text files under names derived from free titles. Handoffs and exports share one
 * path: the picked folder is checked, safe_file_stem turns the title into a usable name, and
 * write_new_markdown creates the first free numbered file. The session marker is different: it has
 * one fixed name, is replaced in place and needs a library write admission, which the other two do
 * not take.
 */
#include "core/runtime/notes.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <unicode/utf8.h>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/runtime/workspace.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStemCharacters = 80;
constexpr int kMaxNumber = 999;

// The ranges are the C0 controls, then DEL with the C1 controls. The lower bound matters because
// U8_NEXT reports malformed bytes as a negative value.
bool is_replaced(UChar32 c) {
  if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// The first `count` code points of a valid UTF-8 text.
bool is_reserved_device_name(std::string_view stem) {
  if (stem.size() >= 16) return false;
  const std::string lower = to_lower_ascii(stem);
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  for (auto name : kPlain) {
    if (lower == name) return true;
  }
  // Only the digits 1 to 9 make a device name, so "com1" is reserved while "COM0" and "LPT10" are
  // not.
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt"))) {
    return lower[3] >= '1' && lower[3] <= '9';
  }
  return false;
}

// The error_code overload turns a missing or unreachable path into false instead of an exception.
// A link to a folder counts as a folder.
bool is_folder(std::string_view text) {
  std::error_code ec;
  return !text.empty() && fs::is_directory(fs::path(std::string(text)), ec);
}

}  // namespace

Status mark_session(const env::Env& env, std::string_view session_id) {
  auto* coordinator = TRY(env.library());
  // Comes before the blank check, so even a blank identifier is refused while the library admits
  // no writes.
  auto admission = TRY(coordinator->try_write());
  const std::string id = trim_white_space(session_id);
  if (id.empty()) return {};
  const fs::path folder = TRY(workspace_dir(env)) / ".tepwork";
  TRY_STATUS(ensure_dirs(folder));
  // Replaced through an exclusively created temporary sibling, never through a fixed
  // temporary name an agent could have planted as a link.
  return write_atomic(folder / "session.txt", id);
}

// Repairs the encoding, replaces characters, trims, cuts and only then looks at special names.
// Control characters are replaced before trimming, so " \t " becomes "-" and not an empty stem.
std::string safe_file_stem(std::string_view title) {
  const std::string valid = to_valid_utf8(title);
  std::string replaced;
  const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  for (int32_t offset = 0; offset < length;) {
    const int32_t start = offset;
    UChar32 c;
    // Advances `offset` past one code point, so start to offset spans its bytes: 2 for "é".
    // Copying that span keeps multibyte characters whole.
    U8_NEXT(bytes, offset, length, c);
    if (is_replaced(c)) {
      replaced += '-';
    } else {
      replaced.append(valid, static_cast<std::size_t>(start),
                      static_cast<std::size_t>(offset - start));
    }
  }
  std::string stem = trim_white_space(replaced);
  while (stem.ends_with('.')) stem.pop_back();
  // The outer trim removes a space left at the end by the 80-character cut. Full stops are dropped
  // in one pass only: "a . ." becomes "a . " and then "a .".
  stem = trim_white_space(first_characters(trim_white_space(stem), kStemCharacters));
  if (stem.empty()) return "conversation";
  if (is_reserved_device_name(stem)) stem += '-';
  return stem;
}

// Tries the plain name, then " (2)" up to " (999)". The folder must already exist.
Result<fs::path> write_new_markdown(const fs::path& folder, std::string_view stem,
                                    std::string_view contents) {
  for (int number = 1; number <= kMaxNumber; ++number) {
    const std::string name = number == 1
                                 ? std::string(stem) + ".md"
                                 : std::string(stem) + " (" + std::to_string(number) + ").md";
    const fs::path path = folder / name;
    // O_CREAT with O_EXCL checks and creates in one step, so a file that appears meanwhile is not
    // overwritten. A link at that name, even a dangling one, also gives EEXIST.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      // Only a taken name moves on to the next number; other errors, such as a missing folder,
      // would repeat and end the call at once.
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    if (auto written = write_all(fd.get(), contents); !written) {
      fd.reset();
      ::unlink(path.c_str());
      return fail(written.error());
    }
    return path;
  }
  return fail("too many files with that name");
}

namespace {

// A folder the person picked: any existing folder, but named by an absolute path, since a
// relative one would depend on where the application happened to be started.
Status check_picked_folder(std::string_view folder) {
  // Checked before the folder test, so an empty text is reported as not absolute.
  if (!fs::path(std::string(folder)).is_absolute())
    return fail("The folder " + echo_cut(folder) + " is not an absolute path; choose a folder.");
  if (!is_folder(folder)) return fail(echo_cut(folder) + " is not a folder");
  return {};
}

}  // namespace

// The "x.md" in the path handed to write_parent is a placeholder, since that call works out a
// file's parent folder; the real name is chosen afterwards.
Result<std::string> write_handoff(std::string_view workspace, std::string_view name,
                                  std::string_view contents) {
  TRY_STATUS(check_picked_folder(workspace));
  const std::string stem = safe_file_stem(name);
  // The folders are walked one by one without following a link, and must stay inside.
  const fs::path folder =
      TRY(workspace_files::write_parent(fs::path(std::string(workspace)), ".quamor/handoffs/x.md"));
  const fs::path file = TRY(write_new_markdown(folder, stem, contents));
  // Uses the name actually created, which may carry a number the title did not have.
  return ".quamor/handoffs/" + workspace_files::native_path(file.filename());
}

// Writes straight into the picked folder, without the link-refusing walk that write_handoff does
// below the workspace.
Result<std::string> write_export_file(std::string_view folder, std::string_view name,
                                      std::string_view contents) {
  TRY_STATUS(check_picked_folder(folder));
  const fs::path file =
      TRY(write_new_markdown(fs::path(std::string(folder)), safe_file_stem(name), contents));
  return workspace_files::native_path(file);
}

}  // namespace tep_core::runtime
