#pragma once
// Scientific recording of an agent's tool calls.
//
// While a prompt runs, the agent reports its tool calls. The recorder of the turn follows
// each call: its kind, its command, the files it names, its last output and whether the
// user allowed it. A finished shell call that runs a local scientific program becomes a
// run record (with the outputs it changed, found against a workspace baseline taken when
// it started); a finished file edit or write becomes a provenance version of each file.
//
// Everything here is bounded: a turn tracks at most 4,096 calls, 200 paths per call and
// 16 MiB of texts, and its baselines together account for at most 16 MiB.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/base/result.hpp"
#include "core/provenance/env_info.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::acp {

inline constexpr std::uint64_t kBaselineBudget = 4194304;
inline constexpr std::uint64_t kTurnBaselineBudget = 16777216;

// A workspace snapshot taken before a call ran. The snapshot itself belongs to the run
// records; the host only needs its folder and accounted size.
struct Baseline {
  std::filesystem::path root;
  std::uint64_t size = 0;
  std::shared_ptr<const void> snapshot;  // owned by the recorder that captured it
};

struct Tool {
  std::optional<std::uint64_t> started_ms;
  std::optional<std::uint64_t> ended_ms;
  std::string kind;
  std::optional<std::string> command;
  std::optional<std::string> output;
  std::optional<Baseline> baseline;
  std::set<std::string> paths;
  bool awaiting_permission = false;
  bool denied = false;
  bool finished = false;
  bool succeeded = false;
  bool baseline_taken = false;
};

// What an update answered: nothing to do, or a finished call to record.
using UpdateResult = std::optional<Tool>;

enum class FromPermission { No, Yes };

class ScientificTurn {
 public:
  // Feeds one tool-call object. Fails with a tracking-limit sentence; changes made before
  // the failure stay.
  [[nodiscard]] Result<UpdateResult> update(const Json& update, FromPermission from);
  // The interface answered the permission request of a call.
  void permission(const std::string& id, bool allowed, std::optional<Baseline> baseline);
  // The budget of a baseline for the call, or nothing when it gets none.
  std::optional<std::uint64_t> snapshot_budget(const std::string& id) const;
  // Reserves the call's one baseline and answers its budget.
  std::optional<std::uint64_t> begin_snapshot(const std::string& id);
  void set_snapshot(const std::string& id, std::optional<Baseline> baseline);

  const std::map<std::string, Tool>& tools() const { return tools_; }

 private:
  std::map<std::string, Tool> tools_;
};

// The model identifier named by a session update or a response result.
std::optional<std::string> model_of(const Json& value);

// Whether a shell command line runs a local scientific program worth recording as a run.
bool is_scientific_command(std::string_view line);

// Where recordings go: the run records and the provenance store.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // A baseline of the canonical folder within the budget.
  [[nodiscard]] virtual Result<Baseline> capture(const std::filesystem::path& folder,
                                                 std::uint64_t budget) = 0;
  struct Run {
    std::filesystem::path workspace;
    std::string command;
    std::optional<std::string> log;
    std::optional<std::uint64_t> started_ms;
    std::optional<std::uint64_t> ended_ms;
    std::string status;  // "ok" or "failed"
    std::string session_id;
    std::optional<std::string> model;
    provenance::EnvInfo env_info;
    // The baseline when it was taken of the same workspace; the recorder lists the files
    // changed since (at most 200) as the run's outputs.
    const Baseline* baseline = nullptr;
  };
  [[nodiscard]] virtual Status record_run(const Run& run) = 0;
  struct Version {
    std::filesystem::path workspace;
    std::string relative_path;
    std::string tool;
    std::string session_id;
    std::optional<std::string> model;
    std::string log;
    provenance::EnvInfo env_info;
  };
  [[nodiscard]] virtual Status append_version(const Version& version) = 0;
};

// The host's own recorder. A file version goes to the workspace's provenance history
// (provenance::append_record; record_tool already holds the Env's provenance lock). A
// baseline is the run records' OutputSnapshot of the workspace, and a run is appended to
// the workspace's run records (runs::record_run_inner) with the files changed since it.
std::shared_ptr<Recorder> default_recorder();

// Records a finished call. Takes a library write admission for the whole recording and
// the Env's run lock before its provenance lock.
[[nodiscard]] Status record_tool(Tool tool, const env::Env& env, Recorder& recorder,
                                 const std::filesystem::path& directory,
                                 const std::string& session_id,
                                 const std::optional<std::string>& model);

}  // namespace tep_core::acp
