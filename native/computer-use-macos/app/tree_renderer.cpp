/*
 * Writes an element tree as tab-indented, numbered lines and keeps a record for each number,
 * through which the element can be found again. render() walks depth first: it picks the children,
 * gathers the node's attributes through the reader, then elides the node or gives it a line and a
 * record, and goes on below. Lists show their visible rows, plain text groups shrink to a summary,
 * and runs of browser tabs are compacted, either before the children are rendered or afterwards by
 * editing the finished lines. The index counter, lines, records and focus are shared by the whole
 * recursion.
 */
#include "native/computer-use-macos/app/tree_renderer.hpp"

#include <algorithm>
#include <regex>

namespace tep_computer_use {

namespace {

// Touching edges do not count: a row starting at y 100 is outside a frame that spans 0 to 100,
// because 100 < 100 is false. An empty rectangle meets nothing.
bool intersects(const Rect& a, const Rect& b) {
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string join(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? separator : "") + texts[i];
  return out;
}

}  // namespace

std::vector<ElementRef> TreeRenderer::children_of(const ElementRef& element,
                                                  const std::string& role) {
  // These roles prefer AXRows; a missing or empty list falls through to AXChildren.
  if (role == "AXBrowser" || role == "AXList" || role == "AXOutline" || role == "AXTable") {
    auto rows = reader_.element_list(element, "AXRows");
    if (rows && !rows->empty()) {
      std::vector<ElementRef> chosen = *rows;
      if (auto frame = reader_.absolute_frame(element)) {
        std::vector<ElementRef> visible;
        for (const auto& row : *rows)
          if (auto row_frame = reader_.absolute_frame(row);
              row_frame && intersects(*row_frame, *frame))
            visible.push_back(row);
        // If no row meets the frame, or no frame can be read, all the rows stay, so the list does
        // not come out empty. The cap applies in both cases.
        if (!visible.empty()) chosen = std::move(visible);
      }
      if (chosen.size() > kMaxRows) chosen.resize(kMaxRows);
      return chosen;
    }
  }
  return reader_.element_list(element, "AXChildren").value_or(std::vector<ElementRef>{});
}

std::optional<std::string> TreeRenderer::value_of(const ElementRef& element,
                                                  const std::string& role) {
  // Comes before the value is read, so the content of a secure field does not reach the node's
  // value.
  if (reader_.is_secure_text_element(element, role)) return "[redacted]";
  if (auto text = reader_.string_attribute(element, "AXValue")) return text;
  // string_attribute gives nothing for numbers and booleans. This second question is answered from
  // the reader's cache.
  auto raw = reader_.copy_attribute(element, "AXValue");
  if (raw && raw->kind == AttributeValue::Kind::Number) return number_text(raw->number);
  if (raw && raw->kind == AttributeValue::Kind::Boolean) return raw->boolean ? "1" : "0";
  return std::nullopt;
}

RenderNode TreeRenderer::node_of(const ElementRef& element, const std::string& role,
                                 std::int64_t child_count,
                                 const std::vector<ElementRef>& ancestors) {
  RenderNode node;
  node.role = role;
  node.role_description = reader_.string_attribute(element, "AXRoleDescription");
  node.title = reader_.string_attribute(element, "AXTitle");
  node.label = reader_.string_attribute(element, "AXDescription");
  node.url = reader_.string_attribute(element, "AXURL");
  node.value = value_of(element, role);
  node.placeholder = reader_.string_attribute(element, "AXPlaceholderValue");
  if (!node.placeholder) node.placeholder = reader_.string_attribute(element, "AXPlaceholder");
  if (role == "AXLink") {
    auto texts = reader_.descendant_text_snippets(element, 2, 3);
    if (!texts.empty()) node.link_text = texts.front();
  }
  if (role == "AXRow" || role == "AXCell" || role == "AXOutlineRow") {
    auto texts = reader_.descendant_text_snippets(element, 6, 3);
    if (!texts.empty()) node.row_summary = join(texts, " ");
  }
  node.traits = reader_.traits_for(element, role);
  node.raw_actions = reader_.actions(element);
  node.child_count = child_count;
  node.web_area_depth = reader_.web_area_depth(role, ancestors);
  // Has to come after the title, label, traits and actions are filled in, since the test reads
  // them from `node`. Only an unnamed, inert group of plain text qualifies.
  if ((role == "AXGroup" || role == "AXUnknown") && !render::display_name(node) &&
      render::meaningful_actions(node.raw_actions, role).empty() && node.traits.empty() &&
      reader_.is_plain_text_subtree(element, 4)) {
    auto texts = reader_.descendant_text_snippets(element, 8, 4);
    const std::string joined = join(texts, " ");
    // "Total" and "42" become "Total 42". A single text, or a joined one of 221 bytes or more,
    // leaves the group to be rendered child by child.
    if (texts.size() >= 2 && joined.size() < 221) node.summary = joined;
  }
  return node;
}

void TreeRenderer::render(const ElementRef& element, std::int64_t depth,
                          const std::vector<ElementRef>& ancestors) {
  if (next_index_ > kMaxNodes - 1) {
    truncated_ = true;
    return;
  }
  if (depth > kMaxDepth) {
    truncated_ = true;
    max_depth_reached_ = true;
    return;
  }
  // Guards against a tree that loops back on itself. Only the path from the root is compared, so
  // an element reachable by two separate paths can appear twice.
  for (const auto& ancestor : ancestors)
    if (ancestor->same_as(*element)) return;
  const std::string role = reader_.string_attribute(element, "AXRole").value_or("AXUnknown");
  const auto children = children_of(element, role);
  const RenderNode node =
      node_of(element, role, static_cast<std::int64_t>(children.size()), ancestors);
  std::vector<ElementRef> below = ancestors;
  below.push_back(element);
  if (render::should_elide(node)) {
    // An elided node takes no index and no line, and its children move up to its depth. It still
    // joins `below`, so the loop check and the web area depth count it.
    for (const auto& child : children) render(child, depth, below);
    return;
  }
  const std::int64_t index = next_index_++;
  const std::string text = render::line(index, node);
  lines_.push_back(std::string(static_cast<std::size_t>(depth), '\t') + text);
  auto record = std::make_shared<ElementRecord>();
  record->index = index;
  record->element = element;
  // Frames are stored relative to the window: an element at (110, 220) in a window at (100, 200)
  // is recorded at (10, 20).
  if (auto frame = reader_.absolute_frame(element))
    record->local_frame =
        Rect{frame->x - window_bounds_.x, frame->y - window_bounds_.y, frame->width, frame->height};
  record->actions = node.raw_actions;
  const char separator[] = "\x1f";
  // Value and traits are left out, so typing into a field or selecting it does not change its
  // signature. The separator keeps neighbouring fields apart: title "ab" with no label differs
  // from title "a" with label "b".
  record->signature = node.role + separator + node.role_description.value_or("") + separator +
                      node.title.value_or("") + separator + node.label.value_or("") + separator +
                      node.link_text.value_or("") + separator + node.url.value_or("") + separator +
                      join(render::meaningful_actions(node.raw_actions, node.role), ",");
  records_[index] = std::move(record);
  if (focused_ && focused_->same_as(*element)) {
    focused_element_id_ = index;
    focused_summary_ = text;
  }
  // The summary already carries the texts from below, so rendering the children would repeat them.
  if (node.summary) return;
  if (render::should_suppress_children(node)) return;
  if (compact_browser_tabs_) {
    std::vector<RenderNode> light;
    for (const auto& child : children) {
      RenderNode n;
      n.role = reader_.string_attribute(child, "AXRole").value_or("AXUnknown");
      n.role_description = reader_.string_attribute(child, "AXRoleDescription");
      n.title = reader_.string_attribute(child, "AXTitle");
      n.label = reader_.string_attribute(child, "AXDescription");
      n.value = value_of(child, n.role);
      n.traits = reader_.traits_for(child, n.role);
      light.push_back(std::move(n));
    }
    if (auto compaction = render::tab_strip_compaction(node, light)) {
      // Omitted tabs are not rendered at all, so they use up no index and get no record.
      for (std::size_t i = 0; i < children.size(); ++i)
        if (compaction->retained_indexes.count(static_cast<std::int64_t>(i)))
          render(children[i], depth + 1, below);
      lines_.push_back(std::string(static_cast<std::size_t>(depth + 1), '\t') + "... " +
                       std::to_string(compaction->omitted_count) +
                       " inactive browser tabs omitted");
      return;
    }
  }
  // Marks where this node's descendants begin, so the compaction below leaves earlier lines alone.
  const std::size_t start_line = lines_.size();
  for (const auto& child : children) render(child, depth + 1, below);
  if (compact_browser_tabs_) compact_rendered_browser_tabs(node, start_line, depth + 1);
}

void TreeRenderer::compact_rendered_browser_tabs(const RenderNode& parent, std::size_t start_line,
                                                 std::int64_t depth) {
  if (render::role_text(parent) != "scroll area") return;
  const std::string indent(static_cast<std::size_t>(depth), '\t');
  // Matches "12 tab", "12 tab (selected)" and "12 tab, ...", but not "12 table".
  static const std::regex kTabLine(R"(^\d+ tab($| \(|,))");
  std::vector<std::size_t> tab_lines;
  for (std::size_t i = start_line; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (line.compare(0, indent.size(), indent) != 0) continue;
    const std::string rest = line.substr(indent.size());
    // One more tab character means a deeper descendant; only direct children are candidates.
    if (!rest.empty() && rest[0] == '\t') continue;
    if (std::regex_search(rest, kTabLine)) tab_lines.push_back(i);
  }
  if (tab_lines.size() < 10) return;
  auto selected = [&](std::size_t i) {
    return lines_[i].find("(selected") != std::string::npos ||
           lines_[i].find("Value: 1") != std::string::npos;
  };
  // Without a selected tab nothing is removed, as there would be none to keep in view.
  if (std::none_of(tab_lines.begin(), tab_lines.end(), selected)) return;
  const std::size_t first = tab_lines.front();
  int removed = 0;
  // Runs from the last line to the first, so that an erase does not shift the positions still to
  // be visited.
  for (auto it = tab_lines.rbegin(); it != tab_lines.rend(); ++it) {
    if (selected(*it)) continue;
    const std::string rest = lines_[*it].substr(indent.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string number = rest.substr(0, digits);
    if (!number.empty()) {
      const std::int64_t k = std::stoll(number);
      // The record goes with its line, so a number no longer shown finds no element. The remaining
      // numbers are not renumbered, which leaves gaps, and a focus on the removed tab is cleared.
      records_.erase(k);
      if (focused_element_id_ == k) {
        focused_element_id_.reset();
        focused_summary_.reset();
      }
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
    ++removed;
  }
  if (removed > 0)
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                  indent + "... " + std::to_string(removed) + " inactive browser tabs omitted");
}

}  // namespace tep_computer_use
