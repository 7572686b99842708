#pragma once
// The engine database and the library's move: its schema check, its list of conversations,
// and the rewrite of every stored folder path under an old library root (conversations
// moved by a private engine server of the verified version, the other columns in SQL).
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/env/env.hpp"
#include "core/library/migration_sources.hpp"
#include "core/library/tree_copy.hpp"

namespace tep_core::library {

// The engine version the relocation and the exports were verified against.
inline constexpr const char* kVerifiedEngineVersion = "1.18.32";

// The schema fingerprint of a database created by the verified engine version.
extern const char* const kSchemaFingerprint;

// The fingerprint of an open database's tables (name, NUL, CREATE text, newline per table
// in name order, SHA-256 in lower-case hex).
[[nodiscard]] Result<std::string> schema_fingerprint(sqlite::Database& db);

// Nothing when the database has the verified layout; else the refusal sentence.
[[nodiscard]] Status check_schema(sqlite::Database& db);

// The engine's conversations under `data_root`, ascending by id; none without a database.
[[nodiscard]] Result<Conversations> sessions(const std::filesystem::path& data_root);

// The engine program: the resource folder's "opencode", else the one beside the executable.
std::optional<std::filesystem::path> engine_program(const env::Env& env);

// Gives a private engine process its whole environment: emptied, then PATH, HOME and
// USERPROFILE = `home`, XDG_DATA_HOME = `data_home`, XDG config, cache and state folders
// under `xdg_base`, its temporary folder `xdg_base`/tmp (made here), and the switches that
// keep the engine to itself.
process::Command& private_engine_env(process::Command& command, const std::filesystem::path& home,
                                     const std::filesystem::path& xdg_base,
                                     const std::filesystem::path& data_home);

// Rewrites the engine database's stored folders through `mappings`. Blocks for the whole
// private engine run; the caller holds library maintenance and has no engine running.
[[nodiscard]] Status relocate_store(const env::Env& env, const std::vector<PathMapping>& mappings);

}  // namespace tep_core::library
