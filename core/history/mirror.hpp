#pragma once
// The conversation mirror: the engine's conversations kept as plain `{id}.json` files in a
// folder the person chooses, and the conversation hash that tells whether a copy changed.
// The engine is reached through the engine client of core/engine_api.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::history {

// The one session id rule of the workbench (it lives below the library, which checks the
// same ids).
using env::valid_session_id;

// The mirror copy of one conversation: {"info": the engine's list row of it, "events": its
// event log in the replay's shape, ordered by seq}, written with two-space indentation in
// received member order. The engine keeps the conversation as that event sequence, and a
// replay of it is the only road back in, so the copy holds the sequence itself. The caller
// checks the id.
[[nodiscard]] Result<std::string> export_json(const env::Env& env, const std::string& id);

// 16 lower-case hexadecimal digits over the compact, key-sorted form of the conversation:
// its events (or, in copies written before the engine kept event logs, its messages) and
// of "info" only "id" and "title"; bytes that are not JSON are hashed as they are.
std::string conversation_hash(std::string_view bytes);

// One conversation's serialisation: held by every export and import (merge included) of
// that id from its first step to its end, so two of them never interleave their engine
// calls or share a temporary file. Taken after the library admission.
class SessionLock {
 public:
  explicit SessionLock(std::string id);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  std::string id_;
};

struct ExportOutcome {
  std::string path;
  std::string hash;
  bool written = false;
};
Json to_json(const ExportOutcome& outcome);

struct MirrorFile {
  std::string session_id;
  std::string path;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};
Json to_json(const MirrorFile& file);

[[nodiscard]] Result<ExportOutcome> export_session(const env::Env& env, const std::string& id,
                                                   const std::string& dir,
                                                   const std::optional<std::string>& previous);

[[nodiscard]] Result<std::vector<MirrorFile>> list_mirror(const std::string& dir);

[[nodiscard]] Status check_dir(const std::string& dir);

}  // namespace tep_core::history
