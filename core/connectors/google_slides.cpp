/*
 * Turns a presentation's JSON into a flat list of text blocks and joins them with blank lines into
 * Markdown. Slides are taken in order: a numbered heading, then the blocks of the page elements,
 * then the notes. Every read goes through the lenient helpers, so a part that is absent or of
 * another type adds no text and does not stop the conversion.
 */
#include "core/connectors/google_slides.hpp"

#include <string>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/json_path.hpp"

namespace tep_core::google_slides {

namespace {

using connectors::member;
using connectors::replace_all;
using connectors::string_at;

// The runs are joined without a separator and trimmed only at the end, so spaces between runs
// survive. Elements without a text run add nothing.
std::string shape_text(const Json& text) {
  std::string out;
  const Json& elements = member(text, "textElements");
  if (elements.is_array()) {
    for (const Json& element : elements)
      if (const std::string* content = string_at(member(element, "textRun"), "content"))
        out += *content;
  }
  for (char& c : out)
    if (c == '\v') c = '\n';
  return trim_white_space(out);
}

std::string table_line(const std::vector<std::string>& cells) {
  std::string out = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += " | ";
    out += cells[i];
  }
  return out + " |";
}

// Adds no block, one, or several for a group, whose children are visited in order and to any
// depth. Group, table and shape are tried in that order and the first match ends the search.
void element_blocks(const Json& element, std::vector<std::string>& blocks) {
  const Json& children = member(member(element, "elementGroup"), "children");
  if (children.is_array()) {
    for (const Json& child : children) element_blocks(child, blocks);
    return;
  }
  const Json& rows = member(member(element, "table"), "tableRows");
  if (rows.is_array()) {
    // The code below takes the first row with front(), which needs at least one row.
    if (rows.empty()) return;
    std::vector<std::vector<std::string>> cells;
    for (const Json& row : rows) {
      std::vector<std::string> line;
      const Json& row_cells = member(row, "tableCells");
      if (row_cells.is_array()) {
        for (const Json& cell : row_cells) {
          std::string text = shape_text(member(cell, "text"));
          // A Markdown table row must stay on one line, so the line feeds that shape_text kept
          // become spaces here.
          for (char& c : text)
            if (c == '\n') c = ' ';
          replace_all(text, "|", "\\|");
          line.push_back(std::move(text));
        }
      }
      cells.push_back(std::move(line));
    }
    // Rows keep their own number of cells; the separator follows the first row.
    std::string out = table_line(cells.front()) + "\n|";
    // Two cells in the first row give "| --- | --- |".
    for (std::size_t i = 0; i < cells.front().size(); ++i) out += " --- |";
    for (std::size_t i = 1; i < cells.size(); ++i) out += "\n" + table_line(cells[i]);
    blocks.push_back(std::move(out));
    return;
  }
  std::string text = shape_text(member(member(element, "shape"), "text"));
  if (!text.empty()) blocks.push_back(std::move(text));
}

// The notes page can hold several shapes; the one whose objectId equals speakerNotesObjectId has
// the notes. The first match decides, even when its text is empty.
std::string speaker_notes(const Json& slide) {
  const Json& notes = member(member(slide, "slideProperties"), "notesPage");
  const std::string* id = string_at(member(notes, "notesProperties"), "speakerNotesObjectId");
  const Json& elements = member(notes, "pageElements");
  if (id == nullptr || !elements.is_array() || elements.empty()) return {};
  for (const Json& element : elements) {
    const std::string* object_id = string_at(element, "objectId");
    if (object_id != nullptr && *object_id == *id)
      return shape_text(member(member(element, "shape"), "text"));
  }
  return {};
}

}  // namespace

Converted slides_to_markdown(const Json& presentation) {
  Converted out;
  if (const std::string* title = string_at(presentation, "title")) out.title = *title;
  std::vector<std::string> blocks;
  // Only the heading uses the trimmed title; out.title keeps its spaces.
  const std::string trimmed = trim_white_space(out.title);
  if (!trimmed.empty()) blocks.push_back("# " + trimmed);
  const Json& slides = member(presentation, "slides");
  if (slides.is_array()) {
    std::size_t number = 0;
    for (const Json& slide : slides) {
      // Each entry is counted and gets its heading, also when it has no text, so the numbers match
      // the places in the deck.
      blocks.push_back("## Slide " + std::to_string(++number));
      const Json& elements = member(slide, "pageElements");
      if (elements.is_array())
        for (const Json& element : elements) element_blocks(element, blocks);
      const std::string notes = speaker_notes(slide);
      if (!notes.empty()) blocks.push_back("Notes: " + notes);
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out.markdown += "\n\n";
    out.markdown += blocks[i];
  }
  // An empty result stays empty instead of becoming a lone line feed.
  if (!out.markdown.empty()) out.markdown += '\n';
  return out;
}

cloud::CloudResult<Converted> fetch_markdown(std::string_view base, std::string_view token,
                                             std::string_view presentation_id) {
  const std::string url = std::string(base) + "/v1/presentations/" + std::string(presentation_id);
  auto presentation = google_api::get_json(url, token);
  if (!presentation) return cloud::fail_cloud(std::move(presentation).error());
  return slides_to_markdown(*presentation);
}

}  // namespace tep_core::google_slides
