#pragma once
// The retained outcome of every agent turn and its store, acp-turns.json.
//
// The store is the list of turns in insertion order, one entry per (agent, conversation),
// written whole as one compact JSON array whenever it changes. It is read once when the
// host is created and checked strictly there: a damaged store is kept for recovery rather
// than silently replaced.
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::acp {

inline constexpr std::size_t kMaxTurns = 10000;
inline constexpr std::uintmax_t kMaxStoreBytes = 16777216;

struct Turn {
  std::string agent_id;
  std::string session_id;
  std::string generation;
  std::string state;  // "running", "completed", "failed" or "unknown"

  bool operator==(const Turn&) const = default;
};

// The file name of the store inside the application data folder.
std::filesystem::path turns_path(const std::filesystem::path& data_dir);

// The compact JSON array of the list.
Json turns_to_json(const std::vector<Turn>& turns);

// Reads the store's text: one JSON array of objects with exactly-once string members
// agentId, sessionId, generation and state (other members ignored). Fails with
// "ACP recovery metadata is unreadable; keep it for recovery".
[[nodiscard]] Result<std::vector<Turn>> parse_turns(std::string_view text);

// The validity rules of a loaded store; fails with
// "Invalid ACP recovery metadata; keep it for recovery".
[[nodiscard]] Status validate_turns(const std::vector<Turn>& turns);

// Loads the store of `data_dir` (a missing file is an empty list), validates it and turns
// every "running" entry into "unknown". Does not write.
[[nodiscard]] Result<std::vector<Turn>> load_turns(const std::filesystem::path& data_dir);

// Writes the list atomically and restricts the file to its owner.
[[nodiscard]] Status save_turns(const std::filesystem::path& data_dir,
                                const std::vector<Turn>& turns);

// The list with (agent, session) recorded: an existing entry of the pair is replaced in
// place, a new one appended. Fails with the retention-limit sentence when a new pair
// would exceed kMaxTurns. The input is not changed.
[[nodiscard]] Result<std::vector<Turn>> with_turn(const std::vector<Turn>& turns, Turn turn);

}  // namespace tep_core::acp
