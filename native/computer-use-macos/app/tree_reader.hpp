#pragma once
// The reader of one render: every attribute value it asked for (the answer that there is
// none included), the advertised attribute names, the action names and whether the value
// is settable are cached per element, so each distinct question reaches the application
// once per render. Reading another process's tree is a round trip per attribute.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/core/render_node.hpp"

namespace tep_computer_use {

class TreeReader {
 public:
  explicit TreeReader(Accessibility& accessibility) : accessibility_(accessibility) {}

  std::optional<AttributeValue> copy_attribute(const ElementRef& element, std::string_view name);
  // A text, trimmed, absent when empty; a URL gives its absolute string as it is.
  std::optional<std::string> string_attribute(const ElementRef& element, std::string_view name);
  const std::vector<std::string>& actions(const ElementRef& element);
  // "selected", "expanded", "disabled", "settable", in that order.
  std::vector<std::string> traits_for(const ElementRef& element, const std::string& role);
  std::optional<std::int64_t> web_area_depth(const std::string& role,
                                             const std::vector<ElementRef>& ancestors);
  std::optional<Rect> absolute_frame(const ElementRef& element);
  bool is_secure_text_element(const ElementRef& element, const std::string& role);
  std::vector<std::string> descendant_text_snippets(const ElementRef& element, std::int64_t limit,
                                                    std::int64_t max_depth);
  bool is_plain_text_subtree(const ElementRef& element, std::int64_t max_depth);
  // An attribute that holds a list of elements (children, rows), else nothing.
  std::optional<std::vector<ElementRef>> element_list(const ElementRef& element,
                                                      std::string_view name);
  // A boolean, or a number equal to 0 or 1.
  std::optional<bool> bool_attribute(const ElementRef& element, std::string_view name);
  // Takes `answer`, read a moment ago, as the answer to `name` of `element`, unless this
  // render has one already.
  void seed(const ElementRef& element, std::string_view name, const AttributeRead& answer);

 private:
  struct Cache {
    ElementRef element;
    bool loaded_names = false;
    std::optional<render::AttributeNames> advertised;
    // A handful of attributes per element: a flat list searched in order costs less than a
    // tree of nodes, each allocated, in a render of a thousand elements.
    struct Answer {
      std::uint32_t tag;  // of the name, compared before the name itself
      std::string name;
      std::optional<AttributeValue> value;
    };
    std::vector<Answer> attributes;
    std::optional<std::vector<std::string>> actions;
    std::optional<bool> value_settable;
  };
  // The element's entry, made on first use. The entries live in one deque, found by the
  // identity's hash through a chain of indexes, and the last entry asked for is answered
  // first: a render asks a dozen questions of one element in a row.
  Cache& cache(const ElementRef& element);
  // The cached value (read on first use); nothing when the element has none. Valid until
  // the next read of the same element.
  const AttributeValue* cached(const ElementRef& element, std::string_view name);
  // Whether the element advertises `name` (its names are asked for once).
  bool advertises(Cache& entry, std::string_view name);
  void collect_snippets(const ElementRef& element, std::int64_t depth, std::int64_t limit,
                        std::int64_t max_depth, std::vector<std::string>& out,
                        std::set<std::string>& seen);
  bool visit_plain(const ElementRef& element, std::int64_t depth, std::int64_t max_depth,
                   bool& found_text);

  Accessibility& accessibility_;
  std::deque<Cache> entries_;
  std::vector<std::size_t> next_in_chain_;  // per entry: the next entry of the same hash, or npos
  std::unordered_map<std::size_t, std::size_t> first_of_hash_;
  const Element* last_element_ = nullptr;
  Cache* last_entry_ = nullptr;
};

// The decimal text of a number value: integral values without a fraction.
std::string number_text(double value);

}  // namespace tep_computer_use
