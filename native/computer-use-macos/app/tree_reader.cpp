/*
 * Answers questions about elements from a per-element cache and turns to the accessibility backend
 * only for what is not there yet. cached() is the centre: it finds the entry through cache(), lets
 * advertises() rule out names the element does not offer, and reads the value once. The typed
 * getters convert what it returns, and the subtree walks are built on those getters, so walking
 * one subtree again costs no new attribute reads. Entries are not refreshed, so a reader keeps
 * showing the state it first read.
 */
#include "native/computer-use-macos/app/tree_reader.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "native/computer-use-macos/core/constants.hpp"
#include "native/computer-use-macos/core/render_node.hpp"

namespace tep_computer_use {

// 3.0 gives "3" and 0.5 goes through the JSON writer. The 1e15 bound keeps the cast within the
// range of int64, and the finite test keeps infinities and NaN away from it.
std::string number_text(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15)
    return std::to_string(static_cast<std::int64_t>(value));
  return tep_core::json::dump(tep_core::Json(value));
}

// Needs a non-null element, since its hash is asked for directly. Elements with equal hashes share
// a chain of indexes into `entries_`, and same_as decides between them, so two different handles
// to one element reach the same entry.
TreeReader::Cache& TreeReader::cache(const ElementRef& element) {
  if (element.get() == last_element_) return *last_entry_;
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  auto [first, inserted] = first_of_hash_.try_emplace(element->identity_hash(), kEnd);
  std::size_t* link = &first->second;
  while (*link != kEnd) {
    Cache& existing = entries_[*link];
    if (existing.element->same_as(*element)) {
      // The entry holds its own element alive, so that address cannot come to name another.
      last_element_ = existing.element.get();
      last_entry_ = &existing;
      return existing;
    }
    link = &next_in_chain_[*link];
  }
  *link = entries_.size();
  // A deque does not move its elements when it grows at the end, so `last_entry_` and the Cache
  // references callers hold stay valid.
  Cache& made = entries_.emplace_back();
  // This push may move the vector that `link` points into, so the new index had to be stored
  // through `link` first.
  next_in_chain_.push_back(kEnd);
  made.element = element;
  // Room for the questions a render asks of one element, so the list is not moved as it grows.
  made.attributes.reserve(16);
  last_element_ = element.get();
  last_entry_ = &made;
  return made;
}

namespace {

// The names differ in length or in a letter after the "AX": a tag of those tells most of
// them apart without comparing the text.
std::uint32_t tag_of(std::string_view name) {
  if (name.empty()) return 0;
  // "AXTitle" has length 7, third letter T (0x54) and last letter e (0x65), which gives 0x075465;
  // "AXValue" gives 0x075665. Different names can share a tag, so callers compare the name as well
  // once the tags match.
  return static_cast<std::uint32_t>(name.size()) << 16 ^
         static_cast<std::uint32_t>(
             static_cast<unsigned char>(name[std::min<std::size_t>(2, name.size() - 1)]))
             << 8 ^
         static_cast<unsigned char>(name.back());
}

}  // namespace

bool TreeReader::advertises(Cache& entry, std::string_view name) {
  // The flag is separate from `advertised` because the backend may return no list at all; without
  // it that answer would be asked for again on each new attribute. supports_attribute then gets a
  // null pointer and decides what an unknown list means.
  if (!entry.loaded_names) {
    entry.loaded_names = true;
    entry.advertised = accessibility_.attribute_names(entry.element);
  }
  const render::AttributeNames* advertised = entry.advertised ? &*entry.advertised : nullptr;
  return render::supports_attribute(name, advertised);
}

void TreeReader::seed(const ElementRef& element, std::string_view name,
                      const AttributeRead& answer) {
  if (!element) return;
  Cache& entry = cache(element);
  const std::uint32_t tag = tag_of(name);
  for (const auto& known : entry.attributes)
    if (known.tag == tag && known.name == name) return;
  std::optional<AttributeValue> value;
  // Applies the same test as cached(): a name the element does not advertise is stored as absent
  // even when `answer` holds a value, so a seeded render and an unseeded one agree.
  if (advertises(entry, name) && answer.status == AttributeRead::Status::Found)
    value = answer.value;
  entry.attributes.push_back({tag, std::string(name), std::move(value)});
}

// The result points into the entry's vector, which a later push for the same element may move.
// Copy what is needed before asking that element another question.
const AttributeValue* TreeReader::cached(const ElementRef& element, std::string_view name) {
  if (!element) return nullptr;
  Cache& entry = cache(element);
  const std::uint32_t tag = tag_of(name);
  for (const auto& known : entry.attributes)
    if (known.tag == tag && known.name == name) return known.value ? &*known.value : nullptr;
  // Absence is recorded without a read, so an unadvertised name costs no round trip now or later.
  if (!advertises(entry, name)) {
    entry.attributes.push_back({tag, std::string(name), std::nullopt});
    return nullptr;
  }
  std::string key(name);
  auto read = accessibility_.read(element, key);
  std::optional<AttributeValue> value;
  // Any status but Found is stored as absent too, so a failed read is not tried again by this
  // reader.
  if (read.status == AttributeRead::Status::Found) value = std::move(read.value);
  entry.attributes.push_back({tag, std::move(key), std::move(value)});
  const auto& stored = entry.attributes.back().value;
  return stored ? &*stored : nullptr;
}

std::optional<AttributeValue> TreeReader::copy_attribute(const ElementRef& element,
                                                         std::string_view name) {
  const AttributeValue* value = cached(element, name);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> TreeReader::string_attribute(const ElementRef& element,
                                                        std::string_view name) {
  const AttributeValue* value = cached(element, name);
  if (!value) return std::nullopt;
  // Other kinds, numbers and booleans among them, give nothing here; a caller that wants those
  // takes copy_attribute or bool_attribute.
  if (value->kind == AttributeValue::Kind::Url) return value->text;
  if (value->kind != AttributeValue::Kind::Text) return std::nullopt;
  std::string trimmed = tep_core::trim(value->text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The reference stays good for the life of the reader: the list is filled once and its entry does
// not move.
const std::vector<std::string>& TreeReader::actions(const ElementRef& element) {
  Cache& entry = cache(element);
  if (!entry.actions) entry.actions = accessibility_.action_names(element);
  return *entry.actions;
}

std::optional<bool> TreeReader::bool_attribute(const ElementRef& element, std::string_view name) {
  const AttributeValue* value = cached(element, name);
  if (!value) return std::nullopt;
  if (value->kind == AttributeValue::Kind::Boolean) return value->boolean;
  // A number such as 2 is neither true nor false and gives nothing.
  if (value->kind == AttributeValue::Kind::Number && (value->number == 0 || value->number == 1))
    return value->number == 1;
  return std::nullopt;
}

// A missing attribute adds no trait: an empty optional equals neither true nor false, so an
// element without AXEnabled is not called disabled.
std::vector<std::string> TreeReader::traits_for(const ElementRef& element,
                                                const std::string& role) {
  std::vector<std::string> traits;
  if (bool_attribute(element, "AXSelected") == true) traits.push_back("selected");
  if (bool_attribute(element, "AXExpanded") == true) traits.push_back("expanded");
  if (bool_attribute(element, "AXEnabled") == false) traits.push_back("disabled");
  // Settability is a separate call to the backend, so it is made only for the roles in the list,
  // and once per element.
  if (std::find(kValueSettableRoles.begin(), kValueSettableRoles.end(), role) !=
      kValueSettableRoles.end()) {
    Cache& entry = cache(element);
    if (!entry.value_settable)
      entry.value_settable = accessibility_.is_settable(element, "AXValue");
    if (*entry.value_settable) traits.push_back("settable");
  }
  return traits;
}

// Counts the steps up to a web area, with `ancestors` ordered from the outermost down. For window,
// web area, group the match is at index 1 of 3, so the result is 2. The search starts at the
// outside, so with nested web areas the outermost ancestor counts, but an element that is itself a
// web area gives 0.
std::optional<std::int64_t> TreeReader::web_area_depth(const std::string& role,
                                                       const std::vector<ElementRef>& ancestors) {
  if (role == "AXWebArea") return 0;
  for (std::size_t i = 0; i < ancestors.size(); ++i)
    if (string_attribute(ancestors[i], "AXRole") == "AXWebArea")
      return static_cast<std::int64_t>(ancestors.size() - i);
  return std::nullopt;
}

std::optional<Rect> TreeReader::absolute_frame(const ElementRef& element) {
  const AttributeValue* position = cached(element, "AXPosition");
  if (!position || position->kind != AttributeValue::Kind::Point) {
    (void)cached(element, "AXSize");  // read all the same, as the frame's other half
    return std::nullopt;
  }
  const Rect origin = position->rect;  // copied: the next read may move the cached values
  const AttributeValue* size = cached(element, "AXSize");
  if (!size || size->kind != AttributeValue::Kind::Size) return std::nullopt;
  return Rect{origin.x, origin.y, size->rect.width, size->rect.height};
}

bool TreeReader::is_secure_text_element(const ElementRef& element, const std::string& role) {
  // The role is tested first, so other roles cost none of the reads below.
  if (!render::should_probe_secure_text_metadata(role)) return false;
  auto placeholder = string_attribute(element, "AXPlaceholderValue");
  if (!placeholder) placeholder = string_attribute(element, "AXPlaceholder");
  // All the hints become one lowercase string, so a match in any of them is enough: a title "Your
  // Password" marks the field even when its subrole says nothing.
  const std::string joined = role + " " + string_attribute(element, "AXSubrole").value_or("") +
                             " " + string_attribute(element, "AXTitle").value_or("") + " " +
                             string_attribute(element, "AXDescription").value_or("") + " " +
                             placeholder.value_or("");
  const std::string lower = tep_core::to_lower_ascii(joined);
  for (const char* word : {"secure", "password", "passcode", "verification code", "one-time code"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::optional<std::vector<ElementRef>> TreeReader::element_list(const ElementRef& element,
                                                                std::string_view name) {
  const AttributeValue* value = cached(element, name);
  if (!value || value->kind != AttributeValue::Kind::Elements) return std::nullopt;
  return value->elements;
}

void TreeReader::collect_snippets(const ElementRef& element, std::int64_t depth, std::int64_t limit,
                                  std::int64_t max_depth, std::vector<std::string>& out,
                                  std::set<std::string>& seen) {
  // The starting element is at depth 0, so a `max_depth` of 3 still takes in its
  // great-grandchildren.
  if (static_cast<std::int64_t>(out.size()) >= limit || depth > max_depth) return;
  const std::string role = string_attribute(element, "AXRole").value_or("");
  if (role == "AXStaticText" || role == "AXLink") {
    // One element can give several snippets: a link titled "Home" and described as "Home page"
    // gives two, while equal texts give one.
    for (const char* name : {"AXValue", "AXTitle", "AXDescription"}) {
      auto text = string_attribute(element, name);
      if (!text) continue;
      std::string snippet = render::sanitize(*text);
      if (snippet.size() > 80) snippet = snippet.substr(0, 80) + "...";
      // Duplicates are judged after the cut, so two long texts with the same first 80 bytes count
      // as one.
      if (snippet.empty() || !seen.insert(snippet).second) continue;
      out.push_back(snippet);
      if (static_cast<std::int64_t>(out.size()) >= limit) return;
    }
  }
  if (auto children = element_list(element, "AXChildren"))
    for (const auto& child : *children) {
      collect_snippets(child, depth + 1, limit, max_depth, out, seen);
      if (static_cast<std::int64_t>(out.size()) >= limit) return;
    }
}

std::vector<std::string> TreeReader::descendant_text_snippets(const ElementRef& element,
                                                              std::int64_t limit,
                                                              std::int64_t max_depth) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  collect_snippets(element, 0, limit, max_depth, out, seen);
  return out;
}

// Tells whether the subtree holds only plain roles without meaningful actions. The first element
// that fails ends the walk, which saves reads. `found_text` may be set even when the result is
// false, so it counts only together with true.
bool TreeReader::visit_plain(const ElementRef& element, std::int64_t depth, std::int64_t max_depth,
                             bool& found_text) {
  // A subtree deeper than the limit is refused as a whole, not judged by its upper part.
  if (depth > max_depth) return false;
  const std::string role = string_attribute(element, "AXRole").value_or("AXUnknown");
  static const std::set<std::string> kPlain = {"AXGroup", "AXUnknown", "AXStaticText", "AXLink",
                                               "AXImage"};
  if (!kPlain.count(role)) return false;
  if (role == "AXStaticText" || role == "AXLink") found_text = true;
  if (!render::meaningful_actions(actions(element), role).empty()) return false;
  if (auto children = element_list(element, "AXChildren"))
    for (const auto& child : *children)
      if (!visit_plain(child, depth + 1, max_depth, found_text)) return false;
  return true;
}

bool TreeReader::is_plain_text_subtree(const ElementRef& element, std::int64_t max_depth) {
  bool found_text = false;
  // The order matters: the walk on the left sets `found_text` before the right side reads it. A
  // subtree of only images or empty groups gives false.
  return visit_plain(element, 0, max_depth, found_text) && found_text;
}

}  // namespace tep_computer_use
