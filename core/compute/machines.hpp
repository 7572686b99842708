#pragma once
// The compute machines: the user's list of remote machines reached over SSH, kept in
// `compute.json` in the `.tepwork` folder of the base workspace and copied into the active
// workspace, the host check every SSH target passes, and the host suggestions read from
// the user's own SSH client configuration.
//
// The file is read afresh on every call. It is read strictly (a repeated key, a value of
// the wrong type or text after the object makes it unreadable) and written compact with a
// fixed key order, so the same list always gives the same bytes. An unreadable or
// malformed file reads as an empty list, but it is never destroyed: before a save replaces
// it, its bytes are moved aside to a private `compute.json.broken-{ms}` sibling. Every
// load-change-save in this process runs under one mutex (`update_machines`), so the
// commands and the probe never lose each other's change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// What the last probe that reached a machine found.
struct Caps {
  std::optional<std::uint32_t> cores;
  std::optional<std::uint64_t> mem_total_bytes;
  std::vector<std::string> gpus;
  std::optional<std::string> slurm;
  bool operator==(const Caps&) const = default;
};

struct Machine {
  std::string host;
  std::optional<std::string> label;
  std::optional<Caps> caps;
  bool operator==(const Machine&) const = default;
};

// True when `target` may be given to ssh as a target: "host" or "user@host" (split at the
// first at sign), both parts non-empty and made of ASCII letters, digits, "+", "-", "."
// and "_", the host part not beginning with "-" (a user part may).
bool is_safe_host(std::string_view target);

// The JSON forms, keys in their fixed order, absent values as null.
Json caps_json(const Caps& caps);
Json machine_json(const Machine& machine);

// The text of compute.json for a list: compact, every key written.
std::string serialize_machines(const std::vector<Machine>& machines);
// Reads the text of compute.json. Unknown keys are ignored at every level; a machine
// without `host`, a value of the wrong type, a repeated key or trailing text refuses the
// whole file.
[[nodiscard]] Result<std::vector<Machine>> parse_machines(std::string_view text);

// {base}/.tepwork/compute.json, or the base workspace's error.
[[nodiscard]] Result<std::filesystem::path> compute_path(const env::Env& env);

// The list. A file that cannot be parsed, or that exists but cannot be read, reads as an
// empty list (and is kept aside by the next save). Only when compute.json does not exist
// is the older single-machine `hpc.json` migrated: its string `host` becomes the one
// machine, the new file is saved and the old one deleted.
[[nodiscard]] Result<std::vector<Machine>> load_machines(const env::Env& env);

// Writes the list atomically. A compute.json that is there but does not read or parse is
// first renamed to its private `compute.json.broken-{ms}` sibling, so no list is lost to
// a typo or a passing read error. Failures answer the system's error text.
[[nodiscard]] Status save_machines(const env::Env& env, const std::vector<Machine>& machines);

// Loads the list, lets `change` edit it, and saves it when `change` answers true, all under
// the process-wide machine list mutex. A load or save failure is the answer, and nothing
// is saved after a failed load. The active workspace's copy is not refreshed here.
[[nodiscard]] Status update_machines(const env::Env& env,
                                     const std::function<bool(std::vector<Machine>&)>& change);

// Makes the active workspace's `.tepwork/compute.json` an exact copy of the base file, or
// deletes it when the base file cannot be read; nothing when the two workspaces are one
// folder. Never fails: every failure leaves the copy stale or absent.
void materialize_active(const env::Env& env);

// The cores of the two commands. `add` refuses an unsafe host with "invalid host"; an
// existing host keeps its caps and gets the new label only when one is given (an empty
// label is a label). `remove` removes every machine of that host (no host check). Both
// save the list even when nothing changed, then refresh the active copy.
[[nodiscard]] Status add_compute_machine(const env::Env& env, const std::string& host,
                                         const std::optional<std::string>& label);
[[nodiscard]] Status remove_compute_machine(const env::Env& env, const std::string& host);

// The Host names of an OpenSSH client configuration worth offering as machines: patterns
// ("*", "?", "!") and unsafe names are skipped, blocks that push to a git hosting service
// (their HostName, or User git) are left out, and each name is given once, in the order
// of its first accepted appearance. Include is not followed.
std::vector<std::string> parse_ssh_hosts(std::string_view config_text);

// The suggestions from ~/.ssh/config: "unknown path" when there is no home folder, an
// empty list when the file cannot be read.
[[nodiscard]] Result<std::vector<std::string>> list_ssh_hosts();

}  // namespace tep_core::compute
