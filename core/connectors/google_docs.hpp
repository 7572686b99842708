#pragma once
// Google pointer files: the small JSON files (.gdoc, .gsheet, .gslides) that stand on disk
// for an online Google document, read into the document's id and account address.
#include <filesystem>
#include <optional>
#include <string>

namespace tep_core::google_docs {

// The largest pointer file read; a larger file is no pointer.
inline constexpr std::size_t kPointerLimit = 65536;

// What a pointer file names: the document id (10 to 200 ASCII letters, digits, "-" and
// "_") and, when the file gives one, the Google account's address (never empty).
struct GdocRef {
  std::string doc_id;
  std::optional<std::string> email;

  bool operator==(const GdocRef&) const = default;
};

// The pointer file at `path`, or nothing for every problem (unreadable, too large, not
// JSON, a bad or missing id); callers word their own message.
std::optional<GdocRef> read_gdoc(const std::filesystem::path& path);

}  // namespace tep_core::google_docs
