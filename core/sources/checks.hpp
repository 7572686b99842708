#pragma once
// The checks that identifiers and names from outside sources pass before the workbench
// keeps them: display names cut to one line, Notion ids in their canonical form, the slug
// and entry ids of a connected service, and the entry references of an eLabFTW instance.
// Pure functions: no file, no network, no shared state.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tep_core::biome_sources {

// The text without control characters (below U+0020 and U+007F to U+009F), trimmed of
// Unicode white space, else the fallback unchanged; at most its first 200 characters.
std::string one_line(std::string_view text, std::string_view fallback);
// The same for a text the caller gives up, kept without a copy when it is already one line.
std::string one_line(std::string&& text, std::string_view fallback);

// 32 hexadecimal digits, or the 36-character 8-4-4-4-12 form, in either case, as the
// lower-case 8-4-4-4-12 form; nothing for anything else (links included).
std::optional<std::string> notion_id(std::string_view text);

// 1 to 100 bytes, the first of a-z, 0-9 and "_", the others of a-z, 0-9, "_" and "-".
bool service_slug(std::string_view text);

// 1 to 2048 characters, none of them a control character.
bool service_id(std::string_view text);

// "items" or "experiments", "/", and 1 to 12 digits without a leading zero: the kind and
// the number.
std::optional<std::pair<std::string, std::string>> elab_entry(std::string_view text);

// The text without its control characters (below U+0020 and U+007F to U+009F) and
// without bytes that are not UTF-8.
std::string without_controls(std::string_view text);

}  // namespace tep_core::biome_sources
