#pragma once
// Finding and ending an engine that an earlier run of the same data folder left running.
//
// Every engine is spawned to end with the application (its process group goes when the
// application goes, however it goes), so a leftover engine is rare: one started before that
// was in place, or one whose guard was killed on its own. Each start records its engine in
// the runtime folder (a private file), and the next start of the same data folder ends the
// recorded engine before it prepares anything, so that two engines never serve one data
// folder and none piles up.
//
// A recorded process is ended only when it is provably that engine: it still has the
// recorded start time (a reused process id has another), it runs the recorded program,
// it serves the recorded port, and its environment names this data folder's engine
// folders. Anything else is left alone, and so is an engine whose guard (the leader of
// its process group) still runs: the application that owns it is alive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_core::engine {

// What a start knows of the engine it spawned.
struct EngineRecord {
  int pid = 0;
  int pgid = 0;
  std::uint16_t port = 0;
  // The program the engine was started from, as it was named to the spawn.
  std::string program;
  // The process's start time in clock ticks after boot, as /proc/<pid>/stat gives it.
  std::uint64_t started = 0;
};

// `engine-process.json` in the runtime folder.
std::filesystem::path engine_record_file(const std::filesystem::path& runtime_root);

// Records the engine just spawned from `program` on `port` (private file, atomic write).
[[nodiscard]] Status write_engine_record(const std::filesystem::path& runtime_root,
                                         const process::Child& child, std::uint16_t port,
                                         const std::filesystem::path& program);

// The recorded engine, or nothing when no record exists or it cannot be read.
std::optional<EngineRecord> read_engine_record(const std::filesystem::path& runtime_root);

// Whether `record` names a process that is, right now, the recorded engine of the data
// folder whose runtime folder is `runtime_root`.
bool is_recorded_engine(const EngineRecord& record, const std::filesystem::path& runtime_root);

enum class Leftover {
  None,      // nothing recorded, or the recorded process has ended
  NotOurs,   // the recorded process id now belongs to another process: left alone
  Guarded,   // the engine's guard still runs, so its application lives: left alone
  Ended,     // the leftover engine and its process group were killed and have ended
  Survived,  // killed, but still not ended when the wait ran out
};

struct LeftoverOutcome {
  Leftover kind = Leftover::None;
  int pid = 0;
};

// Ends the recorded engine of `runtime_root` when it is provably a leftover of this data
// folder, waiting at most `limit` for it to end.
LeftoverOutcome end_leftover_engine(const std::filesystem::path& runtime_root,
                                    std::chrono::milliseconds limit);

}  // namespace tep_core::engine
