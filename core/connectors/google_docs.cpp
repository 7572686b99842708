/*
 * Reads pointer files into document ids, and turns a document's JSON into Markdown by two ways
 * that meet in assemble. doc_to_markdown hands it a parsed document; doc_text_to_markdown first
 * drives StreamingReader over the raw text, which leaves a skeleton with numbered marks and a list
 * of finished Blocks. Either way assemble walks the tabs or the body in document order, gathers
 * Blocks and joins them with newlines. Both ways turn an element into a Block through
 * collect_element, so a change to the rules there reaches both. fetch_markdown downloads the text
 * and takes the second way.
 */
#include "core/connectors/google_docs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/json_path.hpp"

namespace tep_core::google_docs {

namespace {

// The accepted characters have no special meaning in a URL path, which is why fetch_markdown can
// put an id into its address without escaping it. The ranges are spelled out, so the locale has no
// say in what counts as a letter.
bool valid_doc_id(const std::string& id) {
  if (id.size() < 10 || id.size() > 200) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<GdocRef> read_gdoc(const std::filesystem::path& path) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  // One byte past the limit tells a file that is too large from one that fits.
  std::string bytes;
  char buffer[8192];
  // The condition still holds at exactly 65536 bytes, so one more read runs: it returns 0 for a
  // file that fits and at least 1 for a larger one. At most 65536 + 8192 bytes are ever held,
  // whatever the file's size.
  while (bytes.size() <= kPointerLimit) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kPointerLimit) return std::nullopt;
  auto value = json::parse(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = value->find("doc_id");
  // The order matters: the iterator may be read only once it is known not to be the end, and get
  // throws for a value that is not a string.
  if (id == value->end() || !id->is_string() || !valid_doc_id(id->get<std::string>()))
    return std::nullopt;
  GdocRef out{id->get<std::string>(), std::nullopt};
  const auto email = value->find("email");
  // An address that is missing, empty or of another type does not refuse the file; the reference
  // just goes without one.
  if (email != value->end() && email->is_string() && !email->get<std::string>().empty())
    out.email = email->get<std::string>();
  return out;
}

}  // namespace tep_core::google_docs

namespace tep_core::google_docs {

namespace {

using connectors::member;
using connectors::replace_all;
using connectors::string_at;

// One piece of the output, held without the newlines that part it from its neighbours. assemble
// adds those, and reads list_item to choose between one and two.
struct Block {
  std::string text;
  bool list_item = false;
};

// Leading white space, core and trailing white space of a run, split on Unicode white
// space so that the marks hug the words.
std::string marked_run(const std::string& content, const Json& style) {
  // Expects content with at least one character that is not white space; text_run sees to that.
  // The core is the end of tail_trimmed, and tail_trimmed the start of content, so the differences
  // in size give the cut points: " Hi " splits into " ", "Hi" and " ".
  const std::string tail_trimmed = trim_white_space_end(content);
  const std::string core = trim_white_space_start(tail_trimmed);
  const std::string leading = tail_trimmed.substr(0, tail_trimmed.size() - core.size());
  const std::string trailing = content.substr(tail_trimmed.size());
  std::string marked = core;
  // The marks nest from the inside out, italic, bold, then link: "Hi" becomes "*Hi*", "***Hi***"
  // and "[***Hi***](url)". Only the JSON boolean true switches a mark on; a null or a string
  // compares unequal to it.
  if (member(style, "italic") == true) marked = "*" + marked + "*";
  if (member(style, "bold") == true) marked = "**" + marked + "**";
  if (const std::string* url = string_at(member(style, "link"), "url"))
    marked = "[" + marked + "](" + *url + ")";
  return leading + marked + trailing;
}

std::string text_run(const Json& element) {
  const Json& run = member(element, "textRun");
  const std::string* content = string_at(run, "content");
  if (content == nullptr) return {};
  // A blank run is kept, since it may be the space between two words, but gets no marks: around an
  // empty core, bold alone would leave "****" in the text.
  if (is_blank(*content)) return *content;
  return marked_run(*content, member(run, "textStyle"));
}

// Joins the runs and chips of a paragraph in order. A chip that lacks the strings it needs falls
// back to text_run, which gives nothing unless the element also holds a "textRun". Newlines at the
// end are cut because the callers set their own separators, so "today\vnow\n" comes out as two
// lines with no newline after them.
std::string paragraph_text(const Json& paragraph) {
  std::string text;
  const Json& elements = member(paragraph, "elements");
  if (elements.is_array()) {
    for (const Json& element : elements) {
      if (element.is_object() && element.contains("person")) {
        const Json& properties = member(member(element, "person"), "personProperties");
        if (const std::string* name = string_at(properties, "name")) {
          text += *name;
          continue;
        }
        if (const std::string* email = string_at(properties, "email")) {
          text += *email;
          continue;
        }
        text += text_run(element);
      } else if (element.is_object() && element.contains("richLink")) {
        const Json& properties = member(member(element, "richLink"), "richLinkProperties");
        if (const std::string* uri = string_at(properties, "uri")) {
          const std::string* title = string_at(properties, "title");
          // An empty title would make a link with no words to show, so the address then serves as
          // its own label.
          const std::string& label = title != nullptr && !title->empty() ? *title : *uri;
          text += "[" + label + "](" + *uri + ")";
          continue;
        }
        text += text_run(element);
      } else if (element.is_object() && element.contains("dateElement")) {
        const Json& properties = member(member(element, "dateElement"), "dateElementProperties");
        if (const std::string* shown = string_at(properties, "displayText")) {
          text += *shown;
          continue;
        }
        text += text_run(element);
      } else {
        text += text_run(element);
      }
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\v')) text.pop_back();
  // A vertical tab is the line break inside a paragraph.
  for (char& c : text)
    if (c == '\v') c = '\n';
  return text;
}

// The heading level of a named style, or 0 for a plain paragraph.
int heading_level(const Json& paragraph) {
  const std::string* style = string_at(member(paragraph, "paragraphStyle"), "namedStyleType");
  if (style == nullptr) return 0;
  if (*style == "TITLE") return 1;
  constexpr std::string_view kPrefix = "HEADING_";
  if (style->rfind(kPrefix, 0) != 0) return 0;
  std::string_view digits = std::string_view(*style).substr(kPrefix.size());
  // One plus sign is let through, so "HEADING_+3" is level 3, while a minus sign fails the digit
  // check below and makes the paragraph plain.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen: number * 10 + digit fits exactly when number is at
    // most (UINT64_MAX - digit) / 10. Twenty nines fail at the last digit and give a plain
    // paragraph, not the deepest heading.
    if (number > (UINT64_MAX - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  // Markdown has six heading levels, so 7 becomes 6. 0 becomes 1, because a result of 0 is kept
  // for "no heading".
  return static_cast<int>(std::clamp<std::uint64_t>(number, 1, 6));
}

// Builds the rows first and writes them afterwards, since the widest row is known only at the end
// and sets the column count for all of them. Gives nothing when there are no rows or no row has a
// cell.
std::optional<std::string> table_text(const Json& table) {
  const Json& rows_value = member(table, "tableRows");
  if (!rows_value.is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  std::size_t width = 0;
  for (const Json& row : rows_value) {
    std::vector<std::string> cells;
    const Json& cell_values = member(row, "tableCells");
    if (cell_values.is_array()) {
      for (const Json& cell : cell_values) {
        std::string text;
        const Json& content = member(cell, "content");
        if (content.is_array()) {
          for (const Json& element : content) {
            // Only paragraphs count inside a cell, so a table within a cell is left out. The
            // pieces are joined by a space, as a cell must stay on one line.
            if (!element.is_object() || !element.contains("paragraph")) continue;
            const std::string piece = paragraph_text(element["paragraph"]);
            if (is_blank(piece)) continue;
            if (!text.empty()) text += ' ';
            text += piece;
          }
        }
        // A bare "|" would start a new column and a line break would end the row, so neither may
        // stay in a cell as it is.
        replace_all(text, "|", "\\|");
        for (char& c : text)
          if (c == '\n' || c == '\v') c = ' ';
        cells.push_back(std::move(text));
      }
    }
    width = std::max(width, cells.size());
    rows.push_back(std::move(cells));
  }
  if (rows.empty() || width == 0) return std::nullopt;
  // Takes its cells by value because it pads them to the full width: {"only"} at width 2 becomes
  // {"only", ""} and prints as "| only |  |".
  const auto line = [width](std::vector<std::string> cells) {
    cells.resize(width);
    std::string out = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += " | ";
      out += cells[i];
    }
    return out + " |";
  };
  // A Markdown table needs a header and a separator line, so the first row always serves as the
  // header.
  std::string out = line(rows.front());
  out += "\n" + line(std::vector<std::string>(width, "---"));
  for (std::size_t i = 1; i < rows.size(); ++i) out += "\n" + line(rows[i]);
  return out;
}

// One structural element of a body's content: a paragraph (a list item, a heading or plain
// text) or a table; anything else gives nothing.
void collect_element(const Json& element, std::vector<Block>& blocks) {
  if (!element.is_object()) return;
  if (element.contains("paragraph")) {
    const Json& paragraph = element["paragraph"];
    std::string text = paragraph_text(paragraph);
    // Leaving here keeps blank paragraphs from adding empty list items, bare heading marks or
    // extra blank lines.
    if (is_blank(text)) return;
    // The bullet is looked at before the style, so a list item with a heading style stays a list
    // item.
    if (paragraph.is_object() && paragraph.contains("bullet")) {
      const Json& level = member(paragraph["bullet"], "nestingLevel");
      std::size_t nesting = 0;
      // The parser stores a number without a minus sign as unsigned, while a Json built from a C++
      // int is signed; both are read here. A negative level, or one that is no integer, counts as
      // 0.
      if (level.is_number_unsigned())
        nesting = level.get<std::size_t>();
      else if (level.is_number_integer() && level.get<std::int64_t>() >= 0)
        nesting = static_cast<std::size_t>(level.get<std::int64_t>());
      std::string indent;
      for (std::size_t i = 0; i < nesting; ++i) indent += "  ";
      blocks.push_back({indent + "- " + text, true});
      return;
    }
    const int level = heading_level(paragraph);
    if (level > 0) {
      blocks.push_back({std::string(static_cast<std::size_t>(level), '#') + " " + text, false});
    } else {
      blocks.push_back({std::move(text), false});
    }
  } else if (element.contains("table")) {
    if (auto table = table_text(element["table"])) blocks.push_back({std::move(*table), false});
  }
}

// Elements already converted while the text was read (below): a body's content then holds,
// in each converted element's place, a binary value whose subtype indexes this list. No JSON
// text gives a binary value, so nothing read can be taken for one.
using ReadElements = std::vector<std::optional<Block>>;

void collect_body(const Json& body, std::vector<Block>& blocks, ReadElements* converted) {
  const Json& content = member(body, "content");
  if (!content.is_array()) return;
  for (const Json& element : content) {
    // With a null list no marks are expected, and a binary value falls through to collect_element,
    // which ignores it as no object. With a list, the mark's subtype picks the Block; an empty
    // slot stands for an element that gave nothing.
    if (converted != nullptr && element.is_binary()) {
      const std::uint64_t index = element.get_binary().subtype();
      if (index < converted->size() && (*converted)[index]) blocks.push_back(*(*converted)[index]);
      continue;
    }
    collect_element(element, blocks);
  }
}

// Writes a tab's heading, then its own body, then its children one level deeper, so the text
// follows the tab tree from top to bottom. Depth 0 gives "##" and depth 1 "###". The caller must
// pass an array, since the loop does not check.
void collect_tabs(const Json& tabs, std::size_t depth, bool headings, std::vector<Block>& blocks,
                  ReadElements* converted) {
  for (const Json& tab : tabs) {
    if (headings) {
      const std::string* title = string_at(member(tab, "tabProperties"), "title");
      blocks.push_back(
          {std::string(depth + 2, '#') + " " + (title != nullptr ? *title : "Untitled"), false});
    }
    collect_body(member(member(tab, "documentTab"), "body"), blocks, converted);
    const Json& children = member(tab, "childTabs");
    if (children.is_array()) collect_tabs(children, depth + 1, headings, blocks, converted);
  }
}

Converted assemble(const Json& document, ReadElements* converted) {
  Converted out;
  if (const std::string* title = string_at(document, "title")) out.title = *title;
  std::vector<Block> blocks;
  const Json& tabs = member(document, "tabs");
  // Tabs win over the top-level body, which is read only when "tabs" is missing, empty or no
  // array.
  if (tabs.is_array() && !tabs.empty()) {
    const Json& children = member(tabs[0], "childTabs");
    // A single tab without children needs no heading to tell it from others; one child is enough
    // to give every tab a heading, the parent included.
    const bool lone = tabs.size() == 1 && !(children.is_array() && !children.empty());
    collect_tabs(tabs, 0, !lone, blocks, converted);
  } else {
    collect_body(member(document, "body"), blocks, converted);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Neighbouring list items are parted by one newline so that they stay one tight list; any
    // other pair gets a blank line between them.
    if (i > 0) out.markdown += blocks[i].list_item && blocks[i - 1].list_item ? "\n" : "\n\n";
    out.markdown += blocks[i].text;
  }
  if (!out.markdown.empty()) out.markdown += '\n';
  return out;
}

// Reads a document's text into its skeleton: every value is built as the parser would build
// it, except each structural element of a body's content (at "body"."content", at the top or
// in a tab's "documentTab", in tabs nested to any depth), which is built alone, converted and
// dropped, leaving its index in its place. A large document is almost all such elements, so
// the whole parsed document never exists at once.
class StreamingReader {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  using String = Json::string_t;

  StreamingReader() : skeleton_(root_, false) {}

  Json& root() { return root_; }
  ReadElements& converted() { return converted_; }

  bool null() {
    return value([](Dom& d) { return d.null(); });
  }
  bool boolean(bool v) {
    return value([v](Dom& d) { return d.boolean(v); });
  }
  bool number_integer(Json::number_integer_t v) {
    return value([v](Dom& d) { return d.number_integer(v); });
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return value([v](Dom& d) { return d.number_unsigned(v); });
  }
  bool number_float(Json::number_float_t v, const String& text) {
    return value([v, &text](Dom& d) { return d.number_float(v, text); });
  }
  bool string(String& v) {
    return value([&v](Dom& d) { return d.string(v); });
  }
  bool binary(Json::binary_t& v) {
    return value([&v](Dom& d) { return d.binary(v); });
  }

  // Inside an element the object is just one more level to count. Otherwise its role decides: an
  // object standing directly in a content array opens a tree of its own. No role is pushed for it,
  // so the stack still ends in kContent when the next sibling starts.
  bool start_object(std::size_t size) {
    if (element_) {
      ++element_depth_;
      return element_->start_object(size);
    }
    const Role role = child_role();
    if (role == Role::kElement) {
      element_value_ = Json();
      element_.emplace(element_value_, false);
      element_depth_ = 1;
      return element_->start_object(size);
    }
    roles_.push_back(role);
    return skeleton_.start_object(size);
  }
  // The name is kept until the member's value starts, when child_role reads it. Names inside an
  // element are not kept, as no roles are worked out there.
  bool key(String& name) {
    if (element_) return element_->key(name);
    key_ = name;
    return skeleton_.key(name);
  }
  bool end_object() {
    if (element_) {
      const bool ok = element_->end_object();
      if (--element_depth_ > 0) return ok;
      // The builder refers to element_value_, so it goes before that value is converted and
      // cleared. Clearing it frees the element's tree before the next one is read.
      element_.reset();
      std::vector<Block> blocks;
      collect_element(element_value_, blocks);
      element_value_ = Json();
      Json::binary_t mark;
      // The subtype is the list's size before the push, and a slot is pushed even for an element
      // that gave nothing, so marks and slots stay in step. The number runs through the whole
      // document, not one body. collect_element adds at most one Block, so the front is all there
      // is.
      mark.set_subtype(converted_.size());
      converted_.push_back(blocks.empty() ? std::nullopt : std::optional<Block>(blocks.front()));
      return ok && skeleton_.binary(mark);
    }
    roles_.pop_back();
    return skeleton_.end_object();
  }
  bool start_array(std::size_t size) {
    if (element_) {
      ++element_depth_;
      return element_->start_array(size);
    }
    // An array standing directly in a content array gets the role kElement but stays in the
    // skeleton, where collect_element later passes over it.
    roles_.push_back(child_role());
    return skeleton_.start_array(size);
  }
  bool end_array() {
    if (element_) {
      // The count cannot reach 0 here, because an element begins with an object and so only
      // end_object can close it.
      --element_depth_;
      return element_->end_array();
    }
    roles_.pop_back();
    return skeleton_.end_array();
  }
  // Returning false makes sax_parse report failure, which doc_text_to_markdown turns into an empty
  // result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Where a value stands in a document, as far as finding its bodies' elements needs.
  enum class Role { kRoot, kTabs, kTab, kDocumentTab, kBody, kContent, kElement, kOther };

  // The role of the value that starts now, from its container's role and, in an object, the
  // member's name.
  Role child_role() const {
    if (roles_.empty()) return Role::kRoot;
    switch (roles_.back()) {
      case Role::kRoot:
        if (key_ == "tabs") return Role::kTabs;
        if (key_ == "body") return Role::kBody;
        return Role::kOther;
      case Role::kTabs:
        return Role::kTab;
      case Role::kTab:
        if (key_ == "childTabs") return Role::kTabs;
        if (key_ == "documentTab") return Role::kDocumentTab;
        return Role::kOther;
      case Role::kDocumentTab:
        return key_ == "body" ? Role::kBody : Role::kOther;
      case Role::kBody:
        return key_ == "content" ? Role::kContent : Role::kOther;
      // Roles do not tell arrays from objects. If "content" is an object, its object members are
      // converted too, but collect_body then finds no array and gives nothing, just as for a
      // parsed document.
      case Role::kContent:
        return Role::kElement;
      // Whatever lies under kOther stays kOther, so a "body" at some other place in the document
      // is built whole and never converted.
      default:
        return Role::kOther;
    }
  }

  template <typename Event>
  bool value(Event event) {
    return element_ ? event(*element_) : event(skeleton_);
  }

  Json root_;
  // Writes into root_ through a reference, so a reader must stay where it was made; a copy's
  // builder would still fill the first one's root.
  Dom skeleton_;
  // The roles of the containers now open in the skeleton, outermost first; each start pushes one
  // and the matching end pops it.
  std::vector<Role> roles_;
  String key_;
  Json element_value_;
  // Holds a builder exactly while an element is being read, and so also tells the event methods
  // which tree to feed.
  std::optional<Dom> element_;
  int element_depth_ = 0;
  ReadElements converted_;
};

}  // namespace

Converted doc_to_markdown(const Json& document) { return assemble(document, nullptr); }

std::optional<Converted> doc_text_to_markdown(std::string_view text) {
  // The same refusal as the reader's, before anything is built.
  if (json::nests_too_deeply(text)) return std::nullopt;
  StreamingReader reader;
  bool ok = false;
  // Elements are converted in the middle of the parse, so an exception from either step, a failed
  // allocation included, ends here as "no result".
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return assemble(reader.root(), &reader.converted());
}

cloud::CloudResult<Converted> fetch_markdown(std::string_view base, std::string_view token,
                                             std::string_view doc_id) {
  // The query asks for the tab tree, which is what assemble looks for first.
  const std::string url =
      std::string(base) + "/v1/documents/" + std::string(doc_id) + "?includeTabsContent=true";
  auto bytes = google_api::get_bytes(url, token, google_api::kJsonLimit, google_api::kJsonTimeout);
  // A failed request keeps its own error, so the caller can tell it from the one for an unreadable
  // answer below.
  if (!bytes) return cloud::fail_cloud(std::move(bytes).error());
  // Read as it is converted, so that a large document is never held parsed whole; a body
  // that is not JSON counts as a lost connection, as for every other answer.
  auto converted = doc_text_to_markdown(*bytes);
  if (!converted) return cloud::fail_cloud(google_api::unreachable());
  return std::move(*converted);
}

}  // namespace tep_core::google_docs
