/*
 * Imports a Google pointer file by exporting the document it names and passing the result on as an
 * ordinary file. import_gdoc_impl reads the pointer, gets a Google token, checks the account,
 * exports, writes a private temporary file and returns what import_file_impl answers for it. A
 * failure before the temporary folder is made returns at once. Token and exporter come in through
 * GdocSeams, so a caller can replace both.
 */
#include "core/cloud_import/gdoc_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud_import/import_types.hpp"
#include "core/cloud_import/texts.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/google_sheets.hpp"
#include "core/connectors/google_slides.hpp"

namespace tep_core::cloud_import {

// Sheets keep their workbook bytes, while Docs and Slides both arrive as Markdown and share the
// code after the fetch. The content may therefore be binary and must not be treated as text.
cloud::CloudResult<Exported> export_with_google(ExportKind kind, const std::string& token,
                                                const std::string& doc_id) {
  const auto at = google_api::endpoints();
  if (kind == ExportKind::Sheets) {
    auto workbook = google_sheets::fetch_xlsx(at.sheets, token, doc_id);
    if (!workbook) return cloud::fail_cloud(std::move(workbook).error());
    return Exported{std::move(workbook->title), std::move(workbook->bytes)};
  }
  auto converted = kind == ExportKind::Docs
                       ? google_docs::fetch_markdown(at.docs, token, doc_id)
                       : google_slides::fetch_markdown(at.slides, token, doc_id);
  if (!converted) return cloud::fail_cloud(std::move(converted).error());
  return Exported{std::move(converted->title), std::move(converted->markdown)};
}

namespace fs = std::filesystem;
using cloud::SweepError;

namespace {

// Stands both for a pointer file that can't be read and for a temporary copy that can't be
// written.
SweepError unreadable() { return SweepError::make(0, "file_unreadable", text::kFileUnreadable); }

ImportDone failed(SweepError error) { return ImportDone{Outcome::Fail, std::nullopt, error}; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_bytes(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would fall
  // inside a character, so it moves back: "aé" is 3 bytes, and a limit of 2 gives "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Unicode white space and dots off both ends.
std::string trim_white_space_and_dots(std::string text) {
  // Removing dots can uncover white space and the reverse, so both repeat until nothing changes: "
  // . a . " becomes " a " and then "a".
  for (;;) {
    std::string trimmed = trim_white_space(text);
    std::size_t begin = 0;
    std::size_t end = trimmed.size();
    while (begin < end && trimmed[begin] == '.') ++begin;
    while (end > begin && trimmed[end - 1] == '.') --end;
    trimmed = trimmed.substr(begin, end - begin);
    if (trimmed == text) return text;
    text = std::move(trimmed);
  }
}

// Writes one code point as one to four bytes: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The seam's folder wins, then TMPDIR unless it is unset or empty, then /tmp.
fs::path temp_root(const GdocSeams& seams) {
  if (!seams.temp_root.empty()) return seams.temp_root;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

}  // namespace

// Makes a single path component from a title, using the stem when the title is blank. Separators
// become '_', so "a/b" with "md" gives "a_b.md" and can't point into another folder.
std::string temp_name(std::string_view title, std::string_view stem, std::string_view extension) {
  std::string base = trim_white_space(title);
  if (base.empty()) base = std::string(stem);
  std::string replaced;
  for (const char32_t c : code_points(base)) {
    const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '/' || c == '\\' ||
                     c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|';
    if (bad) {
      replaced.push_back('_');
    } else {
      append_utf8(replaced, c);
    }
  }
  // Leaves room for the dot and extension so the whole name stays within 120 bytes: "xlsx" gives
  // 115 + 1 + 4. Trimming comes after the cut, which may itself leave a space or dot at the end. A
  // title of dots alone ends up as "document".
  const std::size_t room = extension.size() < 119 ? 119 - extension.size() : 0;
  std::string name = trim_white_space_and_dots(cut_bytes(std::move(replaced), room));
  if (name.empty()) name = "document";
  return name + "." + std::string(extension);
}

ImportDone import_gdoc_impl(std::string_view base_url, std::string_view token, const fs::path& path,
                            std::string_view project_id,
                            const std::optional<std::string>& folder_id, const JobCallback& on_job,
                            const cloud::Operation* operation, const GdocSeams& seams,
                            const Pause& pause) {
  const auto pointer = google_docs::read_gdoc(path);
  if (!pointer) return failed(unreadable());
  auto google = seams.access_token();
  if (!google) return failed(google.error());
  // Checked before the export, so a wrong account gets its own error, with the expected address in
  // scope. A pointer without an email skips the check.
  if (pointer->email && !equal_ignoring_ascii_case(*pointer->email, google->email)) {
    SweepError wrong = SweepError::make(0, "google_wrong_account", text::kWrongGoogleAccount);
    wrong.scope = *pointer->email;
    return failed(wrong);
  }

  const std::string ext = path.extension().string();
  // substr(1) drops the dot but would throw on an empty string, hence the test. Any extension
  // other than gslides or gsheet is exported as a Docs document.
  const std::string kind_text = to_lower_ascii(ext.empty() ? ext : ext.substr(1));
  const ExportKind kind = kind_text == "gslides"  ? ExportKind::Slides
                          : kind_text == "gsheet" ? ExportKind::Sheets
                                                  : ExportKind::Docs;
  const char* extension = kind == ExportKind::Sheets ? "xlsx" : "md";
  auto exported = seams.export_document(kind, google->token, pointer->doc_id);
  if (!exported) return failed(exported.error());

  const std::string name =
      temp_name(exported->title, to_valid_utf8(path.stem().string()), extension);
  // A random name keeps simultaneous imports apart; the folder is the owner's alone.
  const fs::path folder = temp_root(seams) / ("quamor-gdoc-" + random_hex(8));
  // Both branches set done instead of returning, so the folder is removed on either path, and only
  // after import_file_impl has finished with the file.
  ImportDone done;
  if (!ensure_dirs(folder, FileMode::Private) ||
      !write_atomic(folder / name, exported->content, FileMode::Private)) {
    done = failed(unreadable());
  } else {
    done = import_file_impl(base_url, token, folder / name, project_id, folder_id, on_job,
                            operation, pause);
  }
  // A failed removal is ignored and leaves the import's result as it was.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return done;
}

ImportDone import_gdoc_guarded(const cloud::Operation& operation, std::string_view base_url,
                               std::string_view token, const fs::path& path,
                               std::string_view project_id,
                               const std::optional<std::string>& folder_id,
                               const JobCallback& on_job, const GdocSeams& seams,
                               const Pause& pause) {
  return import_gdoc_impl(base_url, token, path, project_id, folder_id, on_job, &operation, seams,
                          pause);
}

}  // namespace tep_core::cloud_import
