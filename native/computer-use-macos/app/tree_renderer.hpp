#pragma once
// Turns one window's accessibility tree into numbered, indented lines and the table that
// maps each number back to its live element. Lists are cut to their visible rows, plain
// text containers are summarised in one line, and in web browsers long tab strips are
// reduced to their selected tabs. The walk stops at 1200 numbered elements and depth 63.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/computer-use-macos/app/tree_reader.hpp"
#include "native/computer-use-macos/core/render_node.hpp"

namespace tep_computer_use {

struct ElementRecord {
  std::int64_t index = 0;
  ElementRef element;
  std::optional<Rect> local_frame;  // relative to the window's origin
  std::vector<std::string> actions;
  std::string signature;
};

class TreeRenderer {
 public:
  static constexpr std::int64_t kMaxNodes = 1200;
  static constexpr std::int64_t kMaxDepth = 63;
  static constexpr std::size_t kMaxRows = 20;

  TreeRenderer(Accessibility& accessibility, Rect window_bounds, ElementRef focused,
               bool compact_browser_tabs)
      : reader_(accessibility),
        window_bounds_(window_bounds),
        focused_(std::move(focused)),
        compact_browser_tabs_(compact_browser_tabs) {}

  void render(const ElementRef& element, std::int64_t depth,
              const std::vector<ElementRef>& ancestors);

  const std::vector<std::string>& lines() const { return lines_; }
  const std::map<std::int64_t, std::shared_ptr<ElementRecord>>& records() const { return records_; }
  // The records, moved out: the render is done with them.
  std::map<std::int64_t, std::shared_ptr<ElementRecord>> take_records() {
    return std::move(records_);
  }
  const std::optional<std::string>& focused_summary() const { return focused_summary_; }
  std::optional<std::int64_t> focused_element_id() const { return focused_element_id_; }
  bool truncated() const { return truncated_; }
  bool max_depth_reached() const { return max_depth_reached_; }
  // The render's reader, whose cached answers later reads of the same render can share.
  TreeReader& reader() { return reader_; }

 private:
  std::vector<ElementRef> children_of(const ElementRef& element, const std::string& role);
  RenderNode node_of(const ElementRef& element, const std::string& role, std::int64_t child_count,
                     const std::vector<ElementRef>& ancestors);
  std::optional<std::string> value_of(const ElementRef& element, const std::string& role);
  void compact_rendered_browser_tabs(const RenderNode& parent, std::size_t start_line,
                                     std::int64_t depth);

  TreeReader reader_;
  Rect window_bounds_;
  ElementRef focused_;
  bool compact_browser_tabs_;
  std::vector<std::string> lines_;
  std::map<std::int64_t, std::shared_ptr<ElementRecord>> records_;
  std::optional<std::string> focused_summary_;
  std::optional<std::int64_t> focused_element_id_;
  bool truncated_ = false;
  bool max_depth_reached_ = false;
  std::int64_t next_index_ = 0;
};

}  // namespace tep_computer_use
