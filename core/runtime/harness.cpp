/*
 * Keeps each workspace's hidden `.quamor` folder in step with the bundled harness: it seeds
 * missing files, replaces rules that still equal an earlier default, and clears away an older
 * visible layout. The start-up pass, hide_legacy_harnesses, goes through the workspace folders and
 * for each one hides the old layout, seeds, then updates the rules. Whether the person has edited
 * a file is decided by exact comparison with the texts stored here, and edited files are moved or
 * left, not deleted. Problems are printed or passed over, so no caller receives an error.
 */
#include "core/runtime/harness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/library/coordinator.hpp"
#include "core/runtime/examples.hpp"
#include "core/base/files.hpp"
#include "core/runtime/seams.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::harness {

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with a workspace's rules file. Changing even a space here means that
// untouched copies are no longer recognised and keep their old rules.
constexpr std::string_view kEarlierRules = R"rules(
# Quamor workspace rules

These rules apply to every Quamor agent working in this folder, whichever engine
runs it (OpenCode, Codex or Claude Code). Paths are relative to the folder root.

## Where you are
- Quamor is a private AI workspace for research labs. This folder is one lab
  project (a biome): its files are the lab's data, code, drafts and results.
- The lab works here with Quamor and named agents (built-in specialists and the
  lab's own). You may hand a bounded task to another agent through Quamor's
  delegation tool when it is offered; the person remains the decision maker.
- `.quamor/` is Quamor's own hidden folder: these rules, your memory, and the
  biome's home page. The person does not see it. Never list it among their
  files, never put secrets in it, and mention it only if asked.

## Startup
1. Read this file.
2. Read `.quamor/KNOWLEDGE.md`, then the files it lists that matter for the task.
3. Read the latest 2-3 files in `.quamor/notes/`.
4. Then check the request against the project's actual files, data and logs.

## Principles
1. Restate the goal before acting.
2. Check the current state before deciding.
3. Solve one problem at a time; prefer the smallest verifiable step.
4. Produce checkable output at every step.
5. If blocked, state the blocker and your assumptions first.
6. Tie conclusions to data or code evidence; never present inference as fact.
7. Close completed work instead of leaving it hanging.

## Memory
- `.quamor/knowledge/` holds current facts about the project: its goal, data,
  methods, decisions and status. Update it when a fact changes.
- `.quamor/notes/YYYY-MM-DD.md` is the dated work log. Append to today's file
  after each completed piece of work; never edit a past day's file.
- Write memory in the person's language, briefly. Record facts and decisions,
  not conversation transcripts.
- Read-only roles and narrow delegated helpers read memory but do not write it;
  the conversation's lead agent keeps it.

## Improving
- At the end of a piece of work, ask what could have gone better and note one
  reusable lesson in today's note.
- Promote a lesson verified several times into a principle above. Keep at most
  15 principles of at most 50 words each; usually change at most one per cycle.

## Workspace
- Keep analyses reproducible inside this folder: scripts, inputs and outputs as
  files. List temporary and generated noise in `.gitignore`.
- This folder is a local git repository; Quamor commits checkpoints. Never
  configure a remote or push unless the person explicitly asks.
- When the person asks for the biome's home page, write it as one
  self-contained HTML file at `.quamor/home.html`.

## Remote compute
- Remote machines the person configured (SSH servers, GPU boxes, Slurm
  clusters) are listed in `.tepwork/compute.json`. Work runs locally by
  default; run it remotely only when asked, with the `remote-compute` skill.
)rules";

// The files the older, visible harness put at the top of a workspace, with the exact
// text it wrote. A file still equal to its text was never touched by the person and is
// deleted; anything else is kept, hidden inside `.quamor`. AGENTS.md comes last: its
// first line is what marks the older layout.
struct LegacyFile {
  // Relative to the workspace folder; the same path is reused beneath `.quamor` when the file is
  // moved.
  std::string_view path;
  std::string_view text;
};

// These texts begin right after the opening parenthesis, so unlike the rules above they have no
// leading newline to strip.
constexpr std::array<LegacyFile, 5> kLegacyFiles{{
    {"KNOWLEDGE.md", R"legacy(# Knowledge Index

Files in `knowledge/` hold what is currently true about this project.

- [System](knowledge/system.md): tools, environments and where things live.
- [Current State](knowledge/current-state.md): what is done, what is next.
)legacy"},
    {"README.md", R"legacy(# viridi-dezir

This folder is a research workspace. Agents keep their working memory here:

- `AGENTS.md`: how agents should work in this folder.
- `KNOWLEDGE.md` and `knowledge/`: current facts about the project.
- `notes/`: one dated work log per day.
)legacy"},
    {"knowledge/system.md", R"legacy(# System

- Data: describe where the raw data lives and how it is read.
- Code: describe the scripts and notebooks and how to run them.
- Environment: note the Python or R packages the analyses need.
)legacy"},
    {"knowledge/current-state.md", R"legacy(# Current State

- Goal: not recorded yet.
- Done: nothing yet.
- Next: ask the person what the project is about.
)legacy"},
    {"AGENTS.md", R"legacy(# Viridi Dezir

You are working in a research workspace. Before you start:

1. Read `KNOWLEDGE.md` and the files it lists.
2. Read the latest notes in `notes/`.
3. Check the request against the actual files.

After each piece of work, add a short entry to today's file in `notes/`
(named `YYYY-MM-DD.md`) and update `knowledge/` when a fact changed.
)legacy"},
}};

// Tested as a prefix of AGENTS.md, so a file edited further down still marks the older layout.
constexpr std::string_view kLegacyMarker = "# Viridi Dezir";

// A failed read and a missing file both come back empty, so the callers leave alone an existing
// file they cannot read.
std::optional<std::string> read_text(const fs::path& path) {
  return read_whole_file(path).value_or(std::nullopt);
}

// The line and its newline go out in one call, so output from another thread cannot land between
// them.
void print_error(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Looks at the entry itself, so a dangling link counts as existing and its name is not taken over.
bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// False for a link, even one that leads to a folder.
bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<fs::path> harness_resource(const env::Env& env) {
  auto resource = env.resource("harness");
  std::error_code ec;
  if (!resource || !fs::is_directory(*resource, ec)) return std::nullopt;
  return resource;
}

}  // namespace

// Skips the newline that follows the raw string's opening, so the text starts at "# Quamor
// workspace rules".
std::string_view earlier_default_rules() { return kEarlierRules.substr(1); }

// The path must match in full, as in "knowledge/system.md". The returned view points into static
// data and stays valid for the life of the process.
std::optional<std::string_view> legacy_text(std::string_view relative_path) {
  for (const auto& file : kLegacyFiles) {
    if (file.path == relative_path) return file.text;
  }
  return std::nullopt;
}

// A failure is printed and not returned, so the caller carries on without knowing that the harness
// is incomplete.
void seed_harness(const env::Env& env, const fs::path& folder) {
  auto resource = harness_resource(env);
  if (!resource) {
    print_error("harness not bundled in this build");
    return;
  }
  if (auto status = examples::copy_missing(*resource, folder); !status) {
    print_error("harness seed failed: " + status.error().message());
  }
}

void update_rules(const fs::path& folder, const fs::path& new_rules_file) {
  const fs::path rules = folder / ".quamor" / "AGENTS.md";
  auto current = read_text(rules);
  // One changed character makes the rules the person's own, and they are kept. No rules file also
  // means nothing to do; creating one is left to seeding.
  if (!current || *current != earlier_default_rules()) return;
  auto replacement = read_text(new_rules_file);
  if (!replacement) {
    print_error("harness rules update failed: could not read " + new_rules_file.string());
    return;
  }
  if (auto status = tep_core::write_atomic(rules, *replacement); !status) {
    print_error("harness rules update failed: " + status.error().message());
  }
}

void update_biome_rules(const env::Env& env, const fs::path& folder) {
  // Without a bundled harness this does nothing and prints nothing, unlike seed_harness.
  if (auto resource = harness_resource(env))
    update_rules(folder, *resource / ".quamor" / "AGENTS.md");
}

// Moves what the destination lacks and leaves clashes at the source. With notes/{a.md, b.md}
// moving to a folder that already has a.md, b.md moves, a.md stays in both places, and the source
// folder remains because it is not empty.
void move_missing(const fs::path& source, const fs::path& destination) {
  if (!exists_no_follow(source)) return;
  std::error_code ec;
  if (!exists_no_follow(destination)) {
    fs::create_directories(destination.parent_path(), ec);
    // The error is dropped: if the rename fails, the source simply stays where it was.
    fs::rename(source, destination, ec);
    return;
  }
  // Both exist: merge only when both are real folders (never through a link).
  if (!is_real_folder(source) || !is_real_folder(destination)) return;
  // The names are gathered first because the moves below change the folder being listed.
  std::vector<fs::path> names;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  for (const auto& name : names) move_missing(source / name, destination / name);
  fs::remove(source, ec);  // only succeeds when it became empty
}

// Returns true once the old layout is recognised, even if some files could not be moved; the
// caller takes that as its cue to seed.
bool hide_legacy_harness(const fs::path& folder) {
  auto agents = read_text(folder / "AGENTS.md");
  if (!agents || !agents->starts_with(kLegacyMarker)) return false;
  const fs::path hidden = folder / ".quamor";
  // A `.quamor` that is a link or a file could lead the moves out of the workspace: then
  // only the untouched files are deleted and everything else stays where it is.
  const bool can_hide = !exists_no_follow(hidden) || is_real_folder(hidden);
  // AGENTS.md is handled last so that a pass cut short leaves the marker in place, and the next
  // start recognises the folder and continues.
  for (std::size_t i = 0; i < kLegacyFiles.size(); ++i) {
    // By this point the untouched files in `knowledge` have been deleted, so the folder moves
    // carry over what the person wrote and not the old templates.
    if (i + 1 == kLegacyFiles.size() && can_hide) {
      move_missing(folder / "notes", hidden / "notes");
      move_missing(folder / "knowledge", hidden / "knowledge");
    }
    const fs::path file = folder / kLegacyFiles[i].path;
    auto text = read_text(file);
    if (!text) continue;
    // An unedited KNOWLEDGE.md is deleted; with one word added it moves to `.quamor/KNOWLEDGE.md`,
    // or stays put if that name is taken.
    if (*text == kLegacyFiles[i].text) {
      std::error_code ec;
      fs::remove(file, ec);
    } else if (can_hide) {
      move_missing(file, hidden / kLegacyFiles[i].path);
    }
  }
  return true;
}

// Each requirement that is not met ends the pass quietly. The write admission is a local that
// lives until the function returns, so all the moves and updates happen while it is held.
void hide_legacy_harnesses(const env::Env& env) {
  auto coordinator = env.library();
  if (!coordinator) return;
  auto admission = (*coordinator)->try_write();
  if (!admission) return;
  auto base = runtime::base_workspace_dir(env);
  if (!base) return;
  std::optional<fs::path> new_rules;
  if (auto resource = harness_resource(env)) new_rules = *resource / ".quamor" / "AGENTS.md";
  const auto links = runtime::seams();
  // Only direct children of these three folders are visited. `projects` and `sessions` are
  // themselves children of the base and get the same checks as the rest.
  for (const fs::path& parent : {*base, *base / "projects", *base / "sessions"}) {
    std::error_code ec;
    std::vector<fs::path> folders;
    // A parent that does not exist sets `ec` and yields an empty list, so the loop goes on to the
    // next one.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      // Separate from `ec`, so an entry whose type cannot be read is skipped without ending the
      // scan.
      std::error_code type_ec;
      if (it->is_directory(type_ec)) folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
      // Hiding must come before seeding: fresh files placed in `.quamor` first would occupy the
      // names, and the person's edited files would be stuck at the top of the workspace.
      if (hide_legacy_harness(folder)) seed_harness(env, folder);
      // A folder linked to a web workspace keeps its current rules, though the hiding and seeding
      // above still apply to it.
      if (new_rules && !links.linked_to_web_workspace(folder)) update_rules(folder, *new_rules);
    }
  }
}

}  // namespace tep_core::harness
