#pragma once
// What the brain reading needs of a source: `walk` lists one folder, handing its readable
// documents over a page at a time and answering its sub-folders; `document` turns one
// document into the request sent to the biome's brain. Drive and eLabFTW documents are
// read here and travel as text (4 MiB of request at most); a Notion page or a service's
// document is only named, and the cloud reads it itself.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/biome/records.hpp"
#include "core/env/env.hpp"
#include "core/sources/browse.hpp"

namespace tep_core::biome_sources {

inline constexpr std::size_t kRequestLimit = 4194304;
inline constexpr char kTooLarge[] =
    "This document holds more than 4 MB of text: the brain cannot take it.";

// Takes one page of readable documents; answers whether the walk goes on.
using Batch = std::function<bool(std::vector<Entry>)>;
// A name (empty for the folder as a whole) and the reason it could not be listed.
using Note = std::function<void(const std::string& name, const std::string& reason)>;

[[nodiscard]] Faulted<std::vector<Entry>> walk(const env::Env& env, const Source& source,
                                               const std::string& folder, const Batch& batch,
                                               const Note& note);

[[nodiscard]] Faulted<Json> document(const Source& source, const std::string& id,
                                     const std::string& name,
                                     const std::optional<std::string>& credential);

// The "addSource" request of a document read here, or the size refusal.
[[nodiscard]] Faulted<Json> source_request(std::string_view source, const std::string& id,
                                           const std::string& place, const Json& read);

}  // namespace tep_core::biome_sources
