/*
 * Turns configuration text into a JSON document, changes it in memory and serialises it again.
 * parse_config tries strict JSON first and falls back to two cleaning passes, which share
 * copy_string_literal so that neither alters the inside of a string. patch_config and merge_config
 * both start from an empty object on blank text and answer an error, never text, when parsing
 * fails, so their callers have nothing to write. Comments and the original layout do not survive a
 * round trip.
 */
#include "core/engine_config/document.hpp"

#include <cstdio>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::engine_config {

namespace {

// Answers a view into the same buffer, so the caller's text must outlive it.
std::string_view drop_bom(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  return text;
}

std::string strip_comments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = copy_string_literal(s, i, out);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // The end is searched from the second byte after the opening slash, so "/*/" does
      // not close itself.
      const std::size_t end = s.find("*/", i + 2);
      // An unclosed block comment swallows the rest of the text; whatever was left open before it
      // then fails in the parser.
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const std::size_t end = s.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      i = end;  // The line feed itself is kept.
    } else {
      // A lone slash also lands here and is kept, so the parser rejects it.
      out += c;
      ++i;
    }
  }
  return out;
}

// Drops one comma per closing bracket: "[1, 2, ]" becomes "[1, 2 ]", while "[1,,]" becomes "[1,]"
// and is still refused by the parser.
std::string strip_trailing_commas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = copy_string_literal(s, i, out);
      continue;
    }
    if (c == ',') {
      std::size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
      if (j < s.size() && (s[j] == ']' || s[j] == '}')) {
        ++i;  // Dropped; the blanks after it are copied by the loop.
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Needs start to be inside the text. Scanning bytes is enough for UTF-8, since no byte of a
// multi-byte character equals a quote or a backslash.
std::size_t copy_string_literal(std::string_view text, std::size_t start, std::string& out) {
  out += text[start];
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < text.size()) out += text[i + 1];
      // Skipping the pair keeps an escaped quote from ending the literal. If the backslash is the
      // last byte, i passes the end, which is why the final return uses the text's size.
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (c == '"') return i;
  }
  return text.size();
}

Result<Json> parse_config(std::string_view raw) {
  const std::string_view text = drop_bom(raw);
  // Tested after the byte order mark is dropped, so a file holding only the mark counts as empty.
  if (is_blank(text)) return Json::object();
  auto strict = json::parse(text);
  Json value;
  if (strict) {
    value = std::move(*strict);
  } else {
    const std::string cleaned = strip_trailing_commas(strip_comments(text));
    value = TRY(json::parse(cleaned));
  }
  if (!value.is_object()) return fail("config is not a JSON object");
  return value;
}

std::string serialise(const Json& document) { return json::dump_pretty(document); }

void report_unreadable(const Error& error) {
  const std::string line =
      "opencode config is unreadable and was left untouched: " + error.message() +
      " \xE2\x80\x94 no app setting can be applied until it parses\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<Json> parse_or_report(std::string_view text) {
  auto parsed = parse_config(text);
  if (!parsed) {
    report_unreadable(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// For example {"a":{"b":1,"c":2}} merged with {"a":{"b":[3]}} gives {"a":{"b":[3],"c":2}}. Arrays
// are replaced whole, and null is stored like any other value.
void merge(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    if (it != target.end() && it->is_object() && value.is_object()) {
      merge(*it, value);
    } else {
      target[key] = value;
    }
  }
}

Result<std::string> patch_config(std::string_view text, const Json& patch) {
  // Without this check merge would replace the whole document with the patch.
  if (!patch.is_object()) return fail("a config patch must be a JSON object");
  Json document = Json::object();
  if (!is_blank(text)) {
    auto parsed = parse_or_report(text);
    if (!parsed) return fail("the OpenCode config could not be parsed, so it was left untouched");
    document = std::move(*parsed);
  }
  merge(document, patch);
  return serialise(document);
}

// Unlike patch_config, this puts the parser's message into the error and prints nothing. Empty
// settings leave existing values alone.
Result<std::string> merge_config(std::string_view text, const ProviderSettings& settings) {
  Json document = Json::object();
  if (!is_blank(text)) {
    auto parsed = parse_config(text);
    if (!parsed) return fail("invalid existing config: " + parsed.error().message());
    document = std::move(*parsed);
  }
  if (!settings.default_model.empty()) document["model"] = settings.default_model;
  if (!settings.provider_id.empty()) {
    Json& entry = take_object(take_object(document, "provider"), settings.provider_id);
    // Last used before entry gains further members below, so the reference need not survive those
    // insertions.
    Json& options = take_object(entry, "options");
    if (!settings.api_key.empty()) options["apiKey"] = settings.api_key;
    if (settings.base_url && !settings.base_url->empty()) options["baseURL"] = *settings.base_url;
    if (!settings.model_ids.empty()) {
      if (!entry.contains("name")) entry["name"] = settings.provider_id;
      // A given package overrides the stored one; the default is written only when there is none.
      if (settings.package_name) {
        entry["npm"] = *settings.package_name;
      } else if (!entry.contains("npm")) {
        entry["npm"] = "@ai-sdk/openai-compatible";
      }
      Json& models = take_object(entry, "models");
      for (const auto& id : settings.model_ids) {
        // A model already present keeps its own settings, and a repeated id is added once.
        if (!models.contains(id)) models[id] = Json{{"name", id}};
      }
    }
  }
  return serialise(document);
}

Json& take_object(Json& object, const std::string& key) {
  // Indexing inserts null for a missing key, so the type check below covers both a missing member
  // and one of the wrong type.
  Json& value = object[key];
  if (!value.is_object()) value = Json::object();
  return value;
}

Json& take_array(Json& object, const std::string& key) {
  Json& value = object[key];
  if (!value.is_array()) value = Json::array();
  return value;
}

bool holds_string(const Json& object, const std::string& key, std::string_view value) {
  const Json* m = member(object, key);
  // The type check must come before get_ref, which throws on a value that is not a string.
  return m && m->is_string() && m->get_ref<const std::string&>() == value;
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace tep_core::engine_config
