#pragma once
// Conversion of the engine's newer HTTP payloads into the shapes the web interface was
// written against, for the local gateway. Pure functions: no input or output, no state,
// and no failures; odd input degrades to defaults.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::engine_config::payloads {

// The value under "data" of an object that has that key; anything else unchanged.
Json data(Json value);
// The first line of "/data/message" (or, when that pointer is missing, "message").
std::optional<std::string> error_text(const Json& value);
// id, title, parentID, time, metadata, model and the location's directory.
Json session(const Json& engine_session);
// One interface message: {"info": {...}, "parts": [...]}.
Json message(const Json& id, std::string_view role, const Json* created, const Json* completed,
             Json parts);
// A session's whole message history, oldest first.
std::vector<Json> messages(const std::vector<Json>& items);
// A session's history from both route families: the `/api` family's messages (already
// converted by `messages`) and the root family's rows ({"info","parts"}, the interface's
// own shape, kept to what it reads), in the order they were made.
std::vector<Json> with_root_messages(std::vector<Json> api, const std::vector<Json>& root);
Json permission(const Json& request);
Json question(const Json& request);
// {"providerID", "id", "variant"} of "provider/model", or nothing when malformed.
std::optional<Json> model_ref(std::string_view reference,
                              const std::optional<std::string>& variant);

}  // namespace tep_core::engine_config::payloads
