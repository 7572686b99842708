#include "native/computer-use-macos/core/render_node.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/text.hpp"

namespace tep_computer_use::render {

namespace {

using tep_core::to_lower_ascii;

constexpr std::array<std::string_view, 10> kCompactControlRoles = {
    "AXButton",   "AXCheckBox",    "AXComboBox",    "AXDisclosureTriangle", "AXHeading",
    "AXMenuItem", "AXPopUpButton", "AXRadioButton", "AXStaticText",         "AXTab"};

constexpr std::array<std::string_view, 7> kRoutineActions = {
    "AXPress",   "AXShowDefaultUI", "AXShowAlternateUI", "AXShowMenu", "AXScrollToVisible",
    "AXConfirm", "AXRaise"};

template <class List, class Item>
bool contains(const List& list, const Item& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The clean text when it is present and not empty after cleaning.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string clean = sanitize(*text);
  if (clean.empty()) return std::nullopt;
  return clean;
}

std::string split_camel_case(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z' && !out.empty()) out += ' ';
    out += c;
  }
  return out;
}

bool is_decimal_int64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::int64_t value;
  std::string_view parse = text.front() == '+' ? text.substr(1) : text;
  auto [end, error] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
  return error == std::errc() && end == parse.data() + parse.size();
}

std::string escape_link_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '[')
      out += "\\[";
    else if (c == ']')
      out += "\\]";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> value_segment(const std::string& role_word,
                                         const std::optional<std::string>& name,
                                         const std::optional<std::string>& value) {
  auto clean = present(value);
  if (!clean) return std::nullopt;
  if (name && *name == *clean) return std::nullopt;
  if (role_word == "heading" && is_decimal_int64(*clean)) return std::nullopt;
  const bool plain = role_word == "text" || role_word == "text entry area" ||
                     role_word == "scroll bar" || role_word == "value indicator";
  return (plain ? " " : ", Value: ") + *clean;
}

bool is_browser_tab_strip_container(const RenderNode& node) {
  if (role_text(node) == "scroll area") return true;
  for (const auto* text : {&node.role_description, &node.title, &node.label})
    if (*text && to_lower_ascii(sanitize(**text)) == "tab bar") return true;
  return false;
}

}  // namespace

std::string sanitize(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string role_text(const RenderNode& node) {
  const std::string& role = node.role;
  if (role == "AXGroup" || role == "AXUnknown") return "container";
  if (role == "AXLink") return "link";
  if (role == "AXWebArea") return present(node.role_description).value_or("html content");
  if (role == "AXMenuBarItem") return "";
  if (auto description = present(node.role_description)) return to_lower_ascii(*description);
  if (role.rfind("AX", 0) == 0) return to_lower_ascii(split_camel_case(role.substr(2)));
  return role;
}

std::optional<std::string> display_name(const RenderNode& node) {
  if (auto title = present(node.title)) return title;
  const std::string& role = node.role;
  if (role == "AXLink") {
    auto url = present(node.url);
    const std::optional<std::string>* first = nullptr;
    for (const auto* text : {&node.link_text, &node.label, &node.value})
      if (*text) {
        first = text;
        break;
      }
    if (url && first)
      if (auto text = present(*first)) return "[" + escape_link_text(*text) + "](" + *url + ")";
  }
  if (role == "AXWebArea") {
    if (auto label = present(node.label)) return label;
    return present(node.value);
  }
  if (role == "AXRow" || role == "AXCell" || role == "AXOutlineRow")
    if (auto row = present(node.row_summary)) return row;
  return present(node.label);
}

std::vector<std::string> meaningful_actions(const std::vector<std::string>& actions,
                                            std::string_view role) {
  const bool menu = role == "AXMenu" || role == "AXMenuItem";
  const bool page_scroll_area = role == "AXScrollArea" && (contains(actions, "AXScrollUpByPage") ||
                                                           contains(actions, "AXScrollDownByPage"));
  std::vector<std::string> kept;
  for (const auto& action : actions) {
    if (contains(kRoutineActions, action)) continue;
    if (menu && (action == "AXCancel" || action == "AXPick")) continue;
    if (page_scroll_area && (action == "AXScrollLeftByPage" || action == "AXScrollRightByPage"))
      continue;
    kept.push_back(action);
  }
  return kept;
}

std::string pretty_action(std::string_view action) {
  if (action == "AXZoomWindow") return "zoom the window";
  std::string text(action.rfind("AX", 0) == 0 ? action.substr(2) : action);
  for (std::size_t at; (at = text.find("ByPage")) != std::string::npos;) text.erase(at, 6);
  return to_lower_ascii(split_camel_case(text));
}

std::string line(std::int64_t index, const RenderNode& node) {
  std::string out = std::to_string(index);
  const std::string role_word = role_text(node);
  if (!role_word.empty()) out += " " + role_word;
  if (!node.traits.empty()) {
    out += " (";
    for (std::size_t i = 0; i < node.traits.size(); ++i) out += (i ? ", " : "") + node.traits[i];
    out += ")";
  }
  const auto name = display_name(node);
  if (name) out += " " + *name;
  if (node.role != "AXLink")
    if (auto label = present(node.label); label && (!name || *label != *name))
      out += ", Description: " + *label;
  if (auto segment = value_segment(role_word, name, node.value)) out += *segment;
  if (auto placeholder = present(node.placeholder)) {
    const bool same =
        (name && *placeholder == *name) || (node.value && *placeholder == *node.value);
    if (!same) {
      const bool has_value = node.value && !sanitize(*node.value).empty();
      out += (name || has_value ? ", Placeholder: " : " Placeholder: ") + *placeholder;
    }
  }
  auto summary = present(node.summary);
  if (summary && (!name || *summary != *name)) {
    out += ", Text: " + *summary;
  } else if (auto row = present(node.row_summary); row && (!name || *row != *name)) {
    out += ", Text: " + *row;
  }
  const auto actions = meaningful_actions(node.raw_actions, node.role);
  if (!actions.empty()) {
    out += ", Secondary Actions: ";
    for (std::size_t i = 0; i < actions.size(); ++i)
      out += (i ? ", " : "") + pretty_action(actions[i]);
  }
  return out;
}

bool should_elide(const RenderNode& node) {
  if (node.role != "AXGroup" && node.role != "AXUnknown") return false;
  if (display_name(node) || !node.traits.empty()) return false;
  if (!meaningful_actions(node.raw_actions, node.role).empty()) return false;
  if (present(node.summary)) return false;
  return !node.web_area_depth || node.child_count < 2;
}

bool should_suppress_children(const RenderNode& node) {
  if (node.role == "AXMenuBarItem") return true;
  const auto name = display_name(node);
  if (node.role == "AXLink" && name && name->rfind("[", 0) == 0) return true;
  const bool shows_text = name || present(node.value) || present(node.summary);
  return shows_text && contains(kCompactControlRoles, node.role);
}

bool should_suppress_children(std::string_view role, const std::optional<std::string>& name) {
  RenderNode node;
  node.role = std::string(role);
  node.title = name;
  return should_suppress_children(node);
}

std::optional<TabStripCompaction> tab_strip_compaction(const RenderNode& parent,
                                                       const std::vector<RenderNode>& children) {
  if (!is_browser_tab_strip_container(parent)) return std::nullopt;
  std::vector<std::int64_t> tabs, selected;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    const bool tab =
        child.role == "AXTab" ||
        (child.role_description && to_lower_ascii(sanitize(*child.role_description)) == "tab");
    if (!tab) continue;
    tabs.push_back(static_cast<std::int64_t>(i));
    if (contains(child.traits, "selected") || (child.value && sanitize(*child.value) == "1"))
      selected.push_back(static_cast<std::int64_t>(i));
  }
  if (tabs.size() < 10 || selected.empty() || selected.size() == tabs.size()) return std::nullopt;
  TabStripCompaction out;
  for (std::size_t i = 0; i < children.size(); ++i)
    if (!contains(tabs, static_cast<std::int64_t>(i)))
      out.retained_indexes.insert(static_cast<std::int64_t>(i));
  out.retained_indexes.insert(selected.begin(), selected.end());
  out.omitted_count = static_cast<std::int64_t>(tabs.size() - selected.size());
  return out;
}

bool should_probe_secure_text_metadata(std::string_view role) {
  const std::string lower = to_lower_ascii(role);
  for (const char* part : {"text", "field", "password", "search", "combo"})
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

bool supports_attribute(std::string_view attribute, const AttributeNames* names) {
  return !names || std::find(names->begin(), names->end(), attribute) != names->end();
}

}  // namespace tep_computer_use::render
