#pragma once
// The outside sources linked to a biome: one small JSON file per source in the project's
// `.quamor/sources` folder. The record itself (`Source`, its JSON form and reader) is
// core/biome's; here it is cleaned, stored, listed, found and removed.
//
// Every operation reads the folder again: there is no cache and no index. Identity is the
// kind and the byte-equal identity value; the name never takes part in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/biome/records.hpp"

namespace tep_core::biome_sources {

inline constexpr std::size_t kMaxSources = 20;
inline constexpr char kNotAFolder[] = "The biome's .quamor/sources is not a folder.";
inline constexpr char kUnreadable[] = "This is not a source Quamor can read.";
inline constexpr char kTooMany[] = "A biome links 20 sources at most.";

enum class Create { No, Yes };

// The checked and normalised source, or nothing when it is not a readable source.
std::optional<Source> clean(Source source);

// Same kind and byte-equal identity value.
bool same_source(const Source& a, const Source& b);

// The source's file name: "{kind}-{first 32 hex digits of SHA-256(identity)}.json".
std::string file_name(const Source& source);
// The pretty JSON form with a final line feed.
std::string file_text(const Source& source);

// `.quamor/sources` in the canonical project folder; nothing without `create` when it is
// missing.
[[nodiscard]] Result<std::optional<std::filesystem::path>> sources_dir(
    const std::filesystem::path& project, Create create);
// Every readable, cleanable source file of the folder in file-name order.
[[nodiscard]] Result<std::vector<std::pair<std::filesystem::path, Source>>> files(
    const std::filesystem::path& folder);

// The linked sources: de-duplicated, sorted by lower-cased name, at most 20.
[[nodiscard]] Result<std::vector<Source>> read(const std::filesystem::path& project);
// Links a source; an eLabFTW source takes the instance of the connection `credential`
// names ("elabMissing" without one).
[[nodiscard]] Result<std::vector<Source>> add(const std::filesystem::path& project, Source source,
                                              const std::optional<std::string>& credential);
// Unlinks every file of the source's identity.
[[nodiscard]] Result<std::vector<Source>> remove(const std::filesystem::path& project,
                                                 const Source& source);
// The stored source of the same identity, with its stored name.
[[nodiscard]] Result<std::optional<Source>> linked(const std::filesystem::path& project,
                                                   const Source& source);
// Whether `entry` is a document (folder off) or a folder (folder on) of the source.
bool names(const Source& source, std::string_view entry, bool folder);

}  // namespace tep_core::biome_sources
