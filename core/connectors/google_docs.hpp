#pragma once
// Google pointer files: the small JSON files (.gdoc, .gsheet, .gslides) that stand on disk
// for an online Google document, read into the document's id and account address; and the
// conversion of a Google Docs document, with all of its tabs, into Markdown.
//
// The conversion keeps tabs, headings, nested bulleted lists, bold, italic, links, person,
// rich-link and date chips, and tables; everything else (images, drawings, footnotes, page
// breaks, tables of contents, equations) is left out. No Markdown character is escaped,
// except "|" inside table cells.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.hpp"
#include "core/cloud/http_core.hpp"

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

// A converted document: its title (not written into the text) and its Markdown.
struct Converted {
  std::string title;
  std::string markdown;

  bool operator==(const Converted&) const = default;
};

// The document as Markdown; absent keys and values of other types give empty pieces.
Converted doc_to_markdown(const Json& document);

// The same conversion read straight from the document's text, each structural element of a
// body converted as soon as it is read and then dropped, so that memory stays near the size
// of the text; nothing when the text is not JSON (or nests deeper than the reader allows).
// Gives what `doc_to_markdown` gives for the parsed text.
std::optional<Converted> doc_text_to_markdown(std::string_view text);

// GET `base`/v1/documents/{id}?includeTabsContent=true and its conversion. The id was
// checked by the caller and goes into the path unchanged.
[[nodiscard]] cloud::CloudResult<Converted> fetch_markdown(std::string_view base,
                                                           std::string_view token,
                                                           std::string_view doc_id);

}  // namespace tep_core::google_docs
