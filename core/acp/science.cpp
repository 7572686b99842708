/*
 * Follows the tool calls of an agent's turn and turns finished ones into run records or file
 * versions. ScientificTurn::update merges reports into one Tool per call id and hands the Tool out
 * once, when the call completes or fails; record_tool then decides what it becomes and writes it
 * through a Recorder. In between, a shell call may get a workspace baseline, either with
 * permission or through begin_snapshot followed by set_snapshot. ScientificTurn takes no lock
 * itself, so calls on one turn must not overlap.
 */
#include "core/acp/science.hpp"

#include <mutex>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/env.hpp"
#include "core/provenance/versions.hpp"
#include "core/runs/output_snapshot.hpp"
#include "core/runs/recording.hpp"
#include "core/runs/words.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::acp {

namespace {

constexpr const char* kToolLimit = "The agent exceeded the scientific tool tracking limit";
constexpr const char* kFileLimit = "The agent exceeded the scientific file tracking limit";
constexpr const char* kMetaLimit = "The agent exceeded the scientific metadata limit";
// Text limits are in bytes. Too long an id, too many calls or paths, or too much text in total
// fails the update; an overlong kind, command or path is just skipped, and long output is cut.
constexpr std::size_t kMaxToolId = 512;
constexpr std::size_t kMaxTools = 4096;
constexpr std::size_t kMaxPaths = 200;
constexpr std::size_t kMaxKind = 64;
constexpr std::size_t kMaxCommand = 65536;
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxOutput = 200000;
constexpr std::uint64_t kMaxMetadata = 16777216;

// Answers null for a value that is not an object too, so lookups can be chained without checks.
// The pointer leads into value and is good only while value lives unchanged.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& value, const char* key) {
  const Json* m = member(value, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte left out; if it continues a character, the cut moves back to that
  // character's start. With a limit of 4, "abc€" has a continuation byte at index 4, so the cut
  // falls to 3 and leaves "abc".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::uint64_t now() { return tep_core::now_ms(); }

// Leaves the entry in the map as a marker: its texts and baseline are released, but later reports
// for the id are still recognised and ignored. It goes on counting towards kMaxTools.
void reset_to_finished(Tool& tool) {
  tool = Tool{};
  tool.finished = true;
}

}  // namespace

// Fields absent from u keep the values of earlier updates, so a call may be described piece by
// piece. An object without a usable toolCallId is ignored, not an error.
Result<UpdateResult> ScientificTurn::update(const Json& u, FromPermission from) {
  const std::string* id_ptr = string_member(u, "toolCallId");
  if (!id_ptr || id_ptr->empty()) return UpdateResult{};
  const std::string& id = *id_ptr;
  if (id.size() > kMaxToolId) return fail(kToolLimit);
  auto it = tools_.find(id);
  if (it == tools_.end()) {
    if (tools_.size() >= kMaxTools) return fail(kToolLimit);
    it = tools_.emplace(id, Tool{}).first;
  }
  Tool& tool = it->second;
  // A repeated "completed" ends here, so a call is handed out for recording once.
  if (tool.finished) return UpdateResult{};

  // The latest kind wins. A title stands in only while no kind is known: the title "Bash" gives
  // "bash", which record_tool treats as a shell call.
  if (const Json* kind = member(u, "kind"); kind && kind->is_string()) {
    const auto& k = kind->get_ref<const std::string&>();
    if (k.size() <= kMaxKind) tool.kind = to_lower_ascii(k);
  } else if (const std::string* title = string_member(u, "title");
             title && tool.kind.empty() && title->size() <= kMaxKind) {
    tool.kind = to_lower_ascii(*title);
  }

  const Json* raw = member(u, "rawInput");
  if (raw) {
    if (const std::string* cmd = string_member(*raw, "command"); cmd && cmd->size() <= kMaxCommand)
      tool.command = trim(*cmd);
    // Paths add up over the updates of a call, and the set drops repeats.
    for (const char* key : {"filePath", "file_path", "path", "abs_path", "notebook_path"}) {
      const std::string* p = string_member(*raw, key);
      if (p && !p->empty() && p->size() <= kMaxPath) tool.paths.insert(*p);
    }
  }

  std::vector<std::string> texts;
  if (const Json* content = member(u, "content"); content && content->is_array()) {
    for (const auto& item : *content) {
      const std::string* type = string_member(item, "type");
      const std::string* path = string_member(item, "path");
      if (type && *type == "diff" && path && !path->empty() && path->size() <= kMaxPath) {
        const Json* meta = member(item, "_meta");
        const std::string* meta_kind = meta ? string_member(*meta, "kind") : nullptr;
        // A deleted file leaves nothing to version, so its path is taken out again. Order matters:
        // a later diff of the same path puts it back.
        if (meta_kind && *meta_kind == "delete")
          tool.paths.erase(*path);
        else
          tool.paths.insert(*path);
      }
      const std::string* text = nullptr;
      if (const Json* inner = member(item, "content")) text = string_member(*inner, "text");
      if (!text) text = string_member(item, "text");
      if (text && !text->empty()) texts.push_back(*text);
    }
  }
  if (tool.paths.size() > kMaxPaths) return fail(kFileLimit);
  // New text replaces the earlier output instead of being added to it; an update without text
  // keeps what was there.
  if (!texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) joined += '\n';
      joined += texts[i];
    }
    if (joined.size() > kMaxOutput) {
      // The note comes after the cut, so the stored output can reach 200,019 bytes: 200,000 of
      // text and 19 of note.
      joined.resize(boundary_at_most(joined, kMaxOutput));
      joined += "\n[Output shortened]";
    }
    tool.output = std::move(joined);
  }

  // Time spent waiting for the user must not count as run time, and a baseline from before the
  // answer would be too old, so both are cleared until permission() sets them. The status in such
  // an object is not read.
  if (from == FromPermission::Yes) {
    tool.started_ms.reset();
    tool.awaiting_permission = true;
    tool.baseline.reset();
    tool.baseline_taken = false;
  } else if (const std::string* status = string_member(u, "status")) {
    if (*status == "in_progress") {
      // Only the first "in_progress" sets the start; repeats do not move it.
      if (!tool.awaiting_permission && !tool.denied && !tool.started_ms) tool.started_ms = now();
    } else if (*status == "completed" || *status == "failed") {
      tool.ended_ms = now();
      tool.succeeded = *status == "completed";
      // The contents are moved out before the entry is reset, or they would be lost. A call that
      // was denied or is still waiting ends without a record.
      Tool copy = std::move(tool);
      reset_to_finished(tool);
      if (copy.awaiting_permission || copy.denied) return UpdateResult{};
      return UpdateResult{std::move(copy)};
    }
  }

  // Summed afresh over all calls of the turn, not just this one. Finished entries add nothing, as
  // their texts are gone; baselines have their own budget.
  std::uint64_t size = 0;
  for (const auto& [_, t] : tools_) {
    size += t.kind.size();
    if (t.command) size += t.command->size();
    if (t.output) size += t.output->size();
    for (const auto& p : t.paths) size += p.size();
  }
  if (size > kMaxMetadata) return fail(kMetaLimit);
  return UpdateResult{};
}

void ScientificTurn::permission(const std::string& id, bool allowed,
                                std::optional<Baseline> baseline) {
  auto it = tools_.find(id);
  if (it == tools_.end() || it->second.finished) return;
  Tool& tool = it->second;
  tool.awaiting_permission = false;
  tool.denied = !allowed;
  // Set for either answer, even when no baseline came with it, so begin_snapshot will not reserve
  // another one for this call.
  tool.baseline_taken = true;
  if (allowed) {
    tool.started_ms = now();
    tool.baseline = std::move(baseline);
  } else {
    tool.started_ms.reset();
    tool.baseline.reset();
  }
}

std::optional<std::uint64_t> ScientificTurn::snapshot_budget(const std::string& id) const {
  auto it = tools_.find(id);
  if (it == tools_.end() || it->second.finished) return std::nullopt;
  if (it->second.kind != "bash" && it->second.kind != "execute") return std::nullopt;
  std::uint64_t held = 0;
  for (const auto& [other_id, t] : tools_)
    if (other_id != id && t.baseline) held += t.baseline->size;
  // The comparison keeps the unsigned subtraction from wrapping. If other calls hold 14 MiB of the
  // 16 MiB, 2 MiB remain and are the answer; if they hold 10 MiB, the 6 MiB left are capped at 4
  // MiB.
  std::uint64_t allowance = held > kTurnBaselineBudget ? 0 : kTurnBaselineBudget - held;
  return std::min(allowance, kBaselineBudget);
}

std::optional<std::uint64_t> ScientificTurn::begin_snapshot(const std::string& id) {
  auto budget = snapshot_budget(id);
  if (!budget) return std::nullopt;
  // at() cannot throw here, since snapshot_budget has just found the id.
  Tool& tool = tools_.at(id);
  if (!tool.started_ms || tool.awaiting_permission || tool.denied || tool.baseline_taken)
    return std::nullopt;
  // Reserved before the snapshot exists, so a second request made during the capture gets nothing.
  tool.baseline_taken = true;
  return budget;
}

void ScientificTurn::set_snapshot(const std::string& id, std::optional<Baseline> baseline) {
  auto it = tools_.find(id);
  if (it == tools_.end()) return;
  Tool& tool = it->second;
  // The call may have finished or begun to wait for permission since begin_snapshot; the late
  // baseline is then dropped.
  if (tool.finished || tool.awaiting_permission || tool.denied) return;
  tool.baseline = std::move(baseline);
}

std::optional<std::string> model_of(const Json& value) {
  std::optional<std::string> candidate;
  const Json* options = member(value, "configOptions");
  // A configOptions array takes precedence: models is not consulted when there is one, even if no
  // option matches. Only the first matching option is read.
  if (options && options->is_array()) {
    for (const auto& option : *options) {
      const std::string* category = string_member(option, "category");
      const std::string* id = string_member(option, "id");
      if ((category && *category == "model") || (id && *id == "model")) {
        if (const std::string* current = string_member(option, "currentValue"))
          candidate = *current;
        break;
      }
    }
  } else if (const Json* models = member(value, "models")) {
    if (const std::string* current = string_member(*models, "currentModelId")) candidate = *current;
  }
  if (candidate && !candidate->empty() && candidate->size() <= 256) return candidate;
  return std::nullopt;
}

namespace {

// Splits at newlines, ";", "|" and "&&" outside quotes; nothing when a quote stays open.
std::optional<std::vector<std::string>> split_segments(std::string_view line) {
  std::vector<std::string> segments;
  std::string current;
  bool single = false, dbl = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Tested before the backslash, because a backslash has no special meaning inside single
    // quotes.
    if (single) {
      if (c == '\'') single = false;
      current += c;
      continue;
    }
    if (c == '\\') {
      current += c;
      // The escaped character is copied along unseen, so \" neither opens nor closes a quote and
      // \; does not split.
      if (i + 1 < line.size()) current += line[++i];
      continue;
    }
    if (dbl) {
      if (c == '"') dbl = false;
      current += c;
      continue;
    }
    if (c == '\'') single = true;
    if (c == '"') dbl = true;
    // "||" splits twice and leaves an empty segment between. A lone "&", as in 2>&1, stays in its
    // segment.
    if (c == '\n' || c == ';' || c == '|' ||
        (c == '&' && i + 1 < line.size() && line[i + 1] == '&')) {
      segments.push_back(std::move(current));
      current.clear();
      if (c == '&') ++i;
      continue;
    }
    current += c;
  }
  if (single || dbl) return std::nullopt;
  segments.push_back(std::move(current));
  return segments;
}

// True for FOO=1, but not for --n=1, whose name holds a dash, nor for =x, whose name is empty.
bool is_assignment(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const unsigned char c = word[i];
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// Refuse outweighs Counts: one refused segment rules out the whole command line.
enum class Verdict { Ignore, Counts, Refuse };

// Skips assignments and wrapper commands, then judges the program by its bare name. In "FOO=1
// timeout 60 /usr/bin/python3.11 a.py", FOO=1, timeout and 60 are passed over, the folder is cut
// off, and python3.11 counts.
Verdict judge_segment(std::string_view segment) {
  std::string trimmed = trim(segment);
  std::string_view rest = trimmed;
  std::string word;
  for (;;) {
    auto [w, after] = runs::is_local_execution::token(rest);
    rest = after;
    if (is_assignment(w) || w == "&" || w == "env" || w == "time" || w == "nohup") continue;
    if (w == "stdbuf") {
      for (;;) {
        auto [option, after_option] = runs::is_local_execution::token(rest);
        // rest has not moved past this word yet, so the outer loop reads it next as the possible
        // program.
        if (option.empty() || option[0] != '-') break;
        rest = after_option;
      }
      continue;
    }
    if (w == "timeout") {
      rest = runs::is_local_execution::token(rest).second;
      continue;
    }
    word = std::move(w);
    break;
  }
  if (word.empty()) return Verdict::Ignore;
  const auto slash = word.find_last_of("/\\");
  std::string program = slash == std::string::npos ? word : word.substr(slash + 1);
  const std::string lower = to_lower_ascii(program);
  // The ending is matched in any case, so make.EXE is judged as make. The name itself keeps its
  // case, which the lists depend on: Rscript has a capital.
  for (const char* suffix : {".exe", ".cmd", ".bat"})
    if (lower.ends_with(suffix)) {
      program.resize(program.size() - 4);
      break;
    }
  static const std::set<std::string> refused = {"ssh",    "srun",   "sacct",   "modal",
                                                "sbatch", "salloc", "jupyter", "papermill"};
  static const std::set<std::string> counted = {"dvc",      "make",     "julia",  "luigi",
                                                "Rscript",  "matlab",   "octave", "snakemake",
                                                "nextflow", "torchrun", "mpirun", "accelerate"};
  if (refused.count(program)) return Verdict::Refuse;
  if (counted.count(program)) return Verdict::Counts;
  // After "python" only digits and dots may follow: python and python3.11 count, python3-config
  // does not.
  if (program.rfind("python", 0) == 0 &&
      program.find_first_not_of("0123456789.", 6) == std::string::npos)
    return Verdict::Counts;
  if (program.ends_with(".sh")) return Verdict::Counts;
  if (program == "bash" || program == "sh") {
    // The script must be the very next word: "bash run.sh" counts, "bash -c ..." does not.
    auto script = runs::is_local_execution::token(rest).first;
    if (script.ends_with(".sh")) return Verdict::Counts;
  }
  return Verdict::Ignore;
}

}  // namespace

// "cd work && python a.py" is true, as cd is ignored and python counts. "python a.py; ssh host ls"
// is false because of ssh. An unclosed quote also gives false.
bool is_scientific_command(std::string_view line) {
  auto segments = split_segments(line);
  if (!segments) return false;
  bool counts = false;
  for (const auto& segment : *segments) {
    switch (judge_segment(segment)) {
      case Verdict::Refuse:
        return false;
      case Verdict::Counts:
        counts = true;
        break;
      case Verdict::Ignore:
        break;
    }
  }
  return counts;
}

namespace {

class DefaultRecorder final : public Recorder {
 public:
  // The picture of the workspace a run's outputs are found against; its estimated size
  // counts against the turn's baseline budget.
  Result<Baseline> capture(const std::filesystem::path& folder, std::uint64_t budget) override {
    auto picture =
        std::make_shared<runs::OutputSnapshot>(runs::OutputSnapshot::capture(folder, budget));
    std::uint64_t size = picture->approx_bytes;
    return Baseline{folder, size, std::move(picture)};
  }
  // The caller holds the run lock and then the provenance lock. Without a baseline of the
  // same workspace the run is recorded without outputs: nothing tells which files it wrote.
  Status record_run(const Run& run) override {
    runs::RunInput input;
    input.command = run.command;
    input.log = run.log;
    input.started_ms = run.started_ms;
    input.ended_ms = run.ended_ms;
    input.status = run.status;
    input.surface = "local";
    input.session_id = run.session_id;
    input.model = run.model;
    input.env = run.env_info;
    // Set even without a baseline, so the run then carries an empty list of outputs rather than
    // none.
    input.outputs.emplace();
    if (run.baseline && run.baseline->snapshot) {
      // The cast is valid only for a snapshot made by capture() above; a baseline from another
      // kind of recorder must not be passed in.
      const auto& picture = *static_cast<const runs::OutputSnapshot*>(run.baseline->snapshot.get());
      *input.outputs = picture.changed_outputs(run.workspace);
    }
    auto recorded = runs::record_run_inner(run.workspace, input);
    if (!recorded) return fail(recorded.error());
    return {};
  }
  // The caller holds the provenance lock, so the version number read and the line
  // appended cannot interleave with another writer of this process.
  Status append_version(const Version& version) override {
    provenance::RecordInput input;
    input.path = version.relative_path;
    input.tool = version.tool;
    input.session_id = version.session_id;
    input.model = version.model;
    input.log = version.log;
    input.env = version.env_info;
    auto appended = provenance::append_record(version.workspace, input);
    if (!appended) return fail(appended.error());
    return {};
  }
};

}  // namespace

std::shared_ptr<Recorder> default_recorder() { return std::make_shared<DefaultRecorder>(); }

Status record_tool(Tool tool, const env::Env& env, Recorder& recorder,
                   const std::filesystem::path& directory, const std::string& session_id,
                   const std::optional<std::string>& model) {
  env::LibraryCoordinator* coordinator = TRY(env.library());
  env::WriteAdmission admission = TRY(coordinator->try_write());
  std::error_code ec;
  // Resolving links gives one spelling of the folder, which the relative paths and the comparison
  // with the baseline's root rely on.
  const auto workspace = std::filesystem::canonical(directory, ec);
  if (ec) return fail("Scientific workspace unavailable: " + os_error_text(ec));
  // The host's own environment record: the platform and the application, nothing probed,
  // so recording never waits on an interpreter.
  provenance::EnvInfo env_info;
  env_info.platform = std::string(provenance::platform_text());
  env_info.app = env.version();

  // An edit counts only if it succeeded, while a shell run is recorded either way, with "failed"
  // as its status.
  const bool file_tool = (tool.kind == "edit" || tool.kind == "write") && tool.succeeded;
  const bool run_tool = tool.kind == "bash" || tool.kind == "execute";
  if (file_tool) {
    std::lock_guard provenance(env.provenance_lock());
    std::optional<Error> remembered;
    std::set<std::string> recorded;
    for (const auto& path : tool.paths) {
      auto resolved = workspace_files::resolve_under(workspace, path);
      if (!resolved) {
        // One bad path does not stop the others: the rest are recorded first and the last such
        // error is returned at the end.
        remembered = resolved.error();
        continue;
      }
      // A path that is gone or names a folder is passed over without an error.
      if (!std::filesystem::is_regular_file(*resolved, ec)) continue;
      auto rel = resolved->lexically_relative(workspace);
      if (rel.empty() || *rel.begin() == "..") return fail("path escapes the workspace");
      std::string text = to_valid_utf8(rel.string());
      for (auto& c : text)
        if (c == '\\') c = '/';
      // Two spellings that resolve to the same relative path give one version.
      if (!recorded.insert(text).second) continue;
      // A failed append returns at once; versions already appended stay.
      TRY_STATUS(recorder.append_version(Recorder::Version{
          workspace, text, tool.kind, session_id, model, tool.kind + " \u2192 " + path, env_info}));
    }
    if (remembered) return fail(*remembered);
    return {};
  }
  // Nothing to record is a success, not an error.
  if (!run_tool || !tool.command || !is_scientific_command(*tool.command)) return {};
  // Code that takes both locks must keep this order, or two threads could block each other.
  std::lock_guard run_lock(env.run_lock());
  std::lock_guard provenance(env.provenance_lock());
  Recorder::Run run{workspace,       *tool.command, tool.output,
                    tool.started_ms, tool.ended_ms, tool.succeeded ? "ok" : "failed",
                    session_id,      model,         env_info,
                    nullptr};
  // Points into tool, this function's own copy, which outlives the call below. A baseline of
  // another folder is left out.
  if (tool.baseline && tool.baseline->root == workspace) run.baseline = &*tool.baseline;
  return recorder.record_run(run);
}

}  // namespace tep_core::acp
