#pragma once
// The engine configuration document: the lenient reader, the one serialised form, the
// edit contract shared by every edit, and the two general merges.
//
// Every edit of the engine configuration is a pure function from the file's text to new
// text, or to nothing when nothing needs to change, so a caller writes the file only
// where it differs and an unreadable file is never rewritten.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tep_core::engine_config {

// The result of an edit: the whole new text, or nothing for "no change".
using EditResult = std::optional<std::string>;

// Reads the configuration leniently: a UTF-8 byte order mark is dropped, blank text is
// an empty object, and when strict JSON fails, comments (// and /* */) outside strings
// and a comma directly before a closing bracket are removed and the text read again.
// Anything but an object is refused with "config is not a JSON object".
[[nodiscard]] Result<Json> parse_config(std::string_view text);

// Copies the string literal that starts at `start` (an opening double quote) into
// `out`, escapes copied as pairs, and returns the position after the closing quote (or
// the end of the text when the literal is not closed).
std::size_t copy_string_literal(std::string_view text, std::size_t start, std::string& out);

// The one serialised form of the configuration file (the project's pretty writer).
std::string serialise(const Json& document);

// The standard-error line of an edit that meets unreadable text.
void report_unreadable(const Error& error);

// parse_config, writing the unreadable line on failure.
std::optional<Json> parse_or_report(std::string_view text);

// Deep merge of a JSON object patch into the document; re-serialises even when nothing
// changed. Errors: "a config patch must be a JSON object", or "the OpenCode config could
// not be parsed, so it was left untouched" (after the unreadable line).
[[nodiscard]] Result<std::string> patch_config(std::string_view text, const Json& patch);

// Merges `patch` into `target` in place: objects key by key, anything else replaced.
void merge(Json& target, const Json& patch);

// The settings of a custom model provider.
struct ProviderSettings {
  std::string provider_id;
  std::string api_key;
  std::string default_model;
  std::vector<std::string> model_ids;
  std::optional<std::string> base_url;
  std::optional<std::string> package_name;
};

// Writes a custom model provider into the document; re-serialises even when nothing
// changed. Error: "invalid existing config: {error}".
[[nodiscard]] Result<std::string> merge_config(std::string_view text,
                                               const ProviderSettings& settings);

// Small helpers every edit shares.
//
// The member `key` of `object` taken as an object: created (appended) when missing and
// replaced by an empty object in place when it holds anything else.
Json& take_object(Json& object, const std::string& key);
// The same for an array.
Json& take_array(Json& object, const std::string& key);
// The member when `object` is an object holding `key`, else nullptr (the project's one
// lookup, named here so that every edit reads it the same way).
using json::member;
// True when `object` holds `key` with exactly the string `value`.
bool holds_string(const Json& object, const std::string& key, std::string_view value);
// Every backslash replaced by a slash.
std::string forward_slashes(std::string_view path);

}  // namespace tep_core::engine_config
