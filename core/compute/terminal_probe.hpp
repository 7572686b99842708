#pragma once
// The terminals' agent probe: the folder each terminal's shell is in, and whether Claude
// Code or Codex runs in its foreground, with its session id.
//
// Agents are recognised from outside, without talking to them: Claude Code by the
// per-process session file "{CLAUDE_CONFIG_DIR or ~/.claude}/sessions/{pid}.json", Codex
// by its process name ("codex" or "codex-…") and the rollout file
// ".../sessions/.../rollout-….jsonl" it holds open, whose first line names the session.
// A Codex session id, once found for a process id, is remembered for the rest of the run
// (the cache is emptied whenever it would pass 256 entries).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace tep_core::compute {

struct TerminalAgent {
  std::string kind;  // "claude" or "codex"
  std::string session_id;
};

struct TerminalProbe {
  std::optional<std::string> cwd;
  std::optional<TerminalAgent> agent;
};

// {"cwd": string or null, "agent": null or {"kind", "sessionId"}}.
Json to_json(const TerminalProbe& probe);

// One terminal: the shell's folder, and the agent among the foreground group's leader and
// its direct children when something other than the shell is in the foreground.
TerminalProbe probe(std::optional<int> shell_pid, std::optional<int> foreground_group);

// The agent the process is, if any.
std::optional<TerminalAgent> agent_of(int pid);

// Whether the path names a Codex rollout file: its last component starts with "rollout-"
// and ends with ".jsonl", and one of its components is "sessions".
bool is_codex_rollout(const std::filesystem::path& path);

// The most recently modified of the paths whose modification time can be read; of equal
// times, the one listed last.
std::optional<std::filesystem::path> newest_rollout(
    const std::vector<std::filesystem::path>& paths);

// The session id of the rollout file's first line (read through an 8192-byte buffer, at
// most 1 MiB of the file), or nothing.
std::optional<std::string> parse_codex_rollout_head(int fd);

}  // namespace tep_core::compute
