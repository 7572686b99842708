#pragma once
// What the tree renderer learned about one accessibility element, and the text-only rules
// that turn it into one numbered line and shape the tree: names and role words, which
// actions are worth listing and how they read, which unnamed containers are skipped, whose
// children are not printed, and which tabs of a long browser tab strip are dropped.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tep_computer_use {

struct RenderNode {
  std::string role = "AXUnknown";
  std::optional<std::string> role_description;
  std::optional<std::string> title;
  std::optional<std::string> label;
  std::optional<std::string> link_text;
  std::optional<std::string> value;
  std::optional<std::string> placeholder;
  std::optional<std::string> url;
  std::vector<std::string> traits;  // "selected", "expanded", "disabled", "settable"
  std::vector<std::string> raw_actions;
  std::int64_t child_count = 0;
  std::optional<std::string> summary;
  std::optional<std::string> row_summary;
  std::optional<std::int64_t> web_area_depth;
  bool operator==(const RenderNode&) const = default;
};

struct TabStripCompaction {
  std::set<std::int64_t> retained_indexes;
  std::int64_t omitted_count = 0;
  bool operator==(const TabStripCompaction&) const = default;
};

namespace render {

// Line breaks become spaces; nothing is trimmed.
std::string sanitize(std::string_view text);
std::string role_text(const RenderNode& node);
std::optional<std::string> display_name(const RenderNode& node);
std::vector<std::string> meaningful_actions(const std::vector<std::string>& actions,
                                            std::string_view role);
std::string pretty_action(std::string_view action);
// The element's line, without indentation.
std::string line(std::int64_t index, const RenderNode& node);
bool should_elide(const RenderNode& node);
bool should_suppress_children(const RenderNode& node);
bool should_suppress_children(std::string_view role, const std::optional<std::string>& name);
std::optional<TabStripCompaction> tab_strip_compaction(const RenderNode& parent,
                                                       const std::vector<RenderNode>& children);
bool should_probe_secure_text_metadata(std::string_view role);
// The attribute names an element advertises, as the backend listed them: a handful per
// element, searched in order, cost less than a set built for each of a thousand elements.
using AttributeNames = std::vector<std::string>;
bool supports_attribute(std::string_view attribute, const AttributeNames* names);

}  // namespace render
}  // namespace tep_computer_use
