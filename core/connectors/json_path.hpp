#pragma once
// Lenient reads of Google's JSON answers for the converters: a missing key, a value that
// is not an object or one of another type reads as absent, never as an error.
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace tep_core::connectors {

// The member `key` of `value` when `value` is an object holding it, else null.
inline const Json& member(const Json& value, std::string_view key) {
  static const Json kNull = nullptr;
  if (!value.is_object()) return kNull;
  const auto found = value.find(key);
  return found == value.end() ? kNull : *found;
}

// The member `key` when it is a string, else nothing.
inline const std::string* string_at(const Json& value, std::string_view key) {
  const Json& found = member(value, key);
  return found.is_string() ? &found.get_ref<const std::string&>() : nullptr;
}

// Every occurrence of `from` in `text` replaced by `to`.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace tep_core::connectors
