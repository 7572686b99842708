/*
 * Turns the text of compute.json into machines and back, makes changes to the stored list under
 * one mutex, and picks machine names out of SSH client configuration text. The two commands go
 * through update_machines, which locks, loads, edits and saves; after it they call
 * materialize_active, which takes the same mutex again to read the saved bytes. load_locked,
 * migrate_legacy and save_machines run with the mutex held and do not lock it themselves, because
 * one thread must not lock a std::mutex twice. The SSH part shares no state with the list.
 */
#include "core/compute/machines.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

// Every load-change-save of the list in this process holds it: the four commands run on
// the main thread while probes run on async workers, and without it a probe's save could
// undo an add made a moment earlier. Between processes the last save still wins.
std::mutex& machines_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Compares against fixed ASCII ranges, so the answer does not depend on the locale, and the bytes
// of a UTF-8 letter such as "ü" fall outside them whether char is signed or not.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool all_host_chars(std::string_view text) {
  for (char c : text)
    if (!host_char(c)) return false;
  return true;
}

tl::unexpected<Error> wrong_type(std::string_view key) {
  return fail("compute.json is unreadable: `" + std::string(key) + "` has the wrong type.");
}

// Null becomes an absent value while "" stays a present, empty text; a label relies on that
// difference.
Result<std::optional<std::string>> optional_text(const strict::Node& node, std::string_view key) {
  if (node.kind == strict::Kind::Null) return std::nullopt;
  if (node.kind != strict::Kind::String) return wrong_type(key);
  return node.text;
}

// The limit is checked before the cast, so nothing is cut off: with T as std::uint32_t, 4294967295
// is accepted and 4294967296 is refused instead of becoming 0.
template <class T>
Result<std::optional<T>> optional_unsigned(const strict::Node& node, std::string_view key) {
  if (node.kind == strict::Kind::Null) return std::nullopt;
  if (node.kind != strict::Kind::Unsigned || node.unsigned_integer > std::numeric_limits<T>::max())
    return wrong_type(key);
  return static_cast<T>(node.unsigned_integer);
}

Result<Caps> read_caps(const strict::Node& node) {
  if (node.kind != strict::Kind::Object) return wrong_type("caps");
  Caps caps;
  for (const auto& member : node.members) {
    if (member.key == "cores") {
      caps.cores = TRY(optional_unsigned<std::uint32_t>(member.value, "cores"));
    } else if (member.key == "mem_total_bytes") {
      caps.mem_total_bytes = TRY(optional_unsigned<std::uint64_t>(member.value, member.key));
    } else if (member.key == "slurm") {
      caps.slurm = TRY(optional_text(member.value, "slurm"));
    } else if (member.key == "gpus") {
      // Unlike the other fields, gpus has no absent state in Caps, so null is refused here like
      // any other non-array. Names are appended as they come, repeats included, because two equal
      // cards are two entries.
      if (member.value.kind != strict::Kind::Array) return wrong_type("gpus");
      for (const auto& element : member.value.elements) {
        if (element.kind != strict::Kind::String) return wrong_type("gpus");
        caps.gpus.push_back(element.text);
      }
    }
  }
  return caps;
}

Result<Machine> read_machine(const strict::Node& node) {
  if (node.kind != strict::Kind::Object) return wrong_type("machines");
  Machine machine;
  // Tracks the key rather than the text, because a machine without the key and one whose host is
  // "" would both leave machine.host empty.
  bool has_host = false;
  for (const auto& member : node.members) {
    if (member.key == "host") {
      if (member.value.kind != strict::Kind::String) return wrong_type("host");
      machine.host = member.value.text;
      has_host = true;
    } else if (member.key == "label") {
      machine.label = TRY(optional_text(member.value, "label"));
    } else if (member.key == "caps") {
      if (member.value.kind != strict::Kind::Null) machine.caps = TRY(read_caps(member.value));
    }
  }
  if (!has_host) return fail("compute.json is unreadable: a machine has no `host`.");
  return machine;
}

fs::path tepwork(const fs::path& workspace) { return workspace / ".tepwork"; }

// What a read of compute.json found: the list, and whether a file is there that did not
// read or parse (the one a save must keep aside before replacing it).
struct Loaded {
  std::vector<Machine> machines;
  bool missing = false;
  bool broken = false;
};

// Failures to read or parse come back as flags in a successful result, so callers can tell a
// missing file, which starts the migration, from a broken one, which must not. In both cases the
// list stays empty.
Result<Loaded> read_current(const fs::path& path) {
  auto text = read_whole_file(path);
  Loaded loaded;
  if (!text) {
    loaded.broken = true;
    return loaded;
  }
  if (!*text) {
    loaded.missing = true;
    return loaded;
  }
  auto parsed = parse_machines(**text);
  if (!parsed) {
    loaded.broken = true;
    return loaded;
  }
  loaded.machines = std::move(*parsed);
  return loaded;
}

// The older single-machine file: its string `host` is the one machine. Saved as the new
// list before the old file goes, so a failed save loses nothing.
Result<std::vector<Machine>> migrate_legacy(const env::Env& env) {
  const fs::path base = TRY(env::base_workspace_dir(env));
  const fs::path legacy = tepwork(base) / "hpc.json";
  auto text = read_whole_file(legacy);
  if (!text || !*text) return std::vector<Machine>{};
  std::vector<Machine> machines;
  if (auto value = json::parse(**text)) {
    if (const std::string* host = json::string_member(*value, "host"))
      machines.push_back(Machine{*host, std::nullopt, std::nullopt});
  }
  TRY_STATUS(save_machines(env, machines));
  // While compute.json exists, load_locked does not come here, so an older file that could not be
  // deleted is not read again.
  std::error_code ignored;
  fs::remove(legacy, ignored);
  return machines;
}

Result<std::vector<Machine>> load_locked(const env::Env& env) {
  const fs::path path = TRY(compute_path(env));
  Loaded loaded = TRY(read_current(path));
  if (loaded.missing) return migrate_legacy(env);
  return std::move(loaded.machines);
}

}  // namespace

bool is_safe_host(std::string_view target) {
  std::string_view host = target;
  // For "a@b@c" the user is "a" and the host "b@c", whose remaining at sign is not an allowed
  // character, so a second one is refused without its own check. A target without an at sign is
  // all host.
  if (auto at = target.find('@'); at != std::string_view::npos) {
    std::string_view user = target.substr(0, at);
    if (user.empty() || !all_host_chars(user)) return false;
    host = target.substr(at + 1);
  }
  return !host.empty() && host.front() != '-' && all_host_chars(host);
}

Json caps_json(const Caps& caps) {
  Json out = Json::object();
  out["cores"] = caps.cores ? Json(*caps.cores) : Json(nullptr);
  out["mem_total_bytes"] = caps.mem_total_bytes ? Json(*caps.mem_total_bytes) : Json(nullptr);
  out["gpus"] = Json::array();
  for (const auto& gpu : caps.gpus) out["gpus"].push_back(gpu);
  out["slurm"] = caps.slurm ? Json(*caps.slurm) : Json(nullptr);
  return out;
}

Json machine_json(const Machine& machine) {
  Json out = Json::object();
  out["host"] = machine.host;
  out["label"] = machine.label ? Json(*machine.label) : Json(nullptr);
  out["caps"] = machine.caps ? caps_json(*machine.caps) : Json(nullptr);
  return out;
}

std::string serialize_machines(const std::vector<Machine>& machines) {
  Json list = Json::array();
  for (const auto& machine : machines) list.push_back(machine_json(machine));
  Json file = Json::object();
  file["machines"] = std::move(list);
  return json::dump(file);
}

// Checks run from the outside in: syntax, then repeated keys, then types. Because repeats are
// already refused, the loop meets "machines" at most once and cannot join two lists. An object
// without that key, such as {}, is a valid empty list.
Result<std::vector<Machine>> parse_machines(std::string_view text) {
  auto document = strict::parse(text);
  if (!document) return fail("compute.json is unreadable: " + document.error().message() + ".");
  if (auto repeated = strict::refuse_repeated_members(*document); !repeated)
    return fail("compute.json is unreadable: " + repeated.error().message() + ".");
  if (document->kind != strict::Kind::Object) return wrong_type("the file");
  std::vector<Machine> machines;
  for (const auto& member : document->members) {
    if (member.key != "machines") continue;
    if (member.value.kind != strict::Kind::Array) return wrong_type("machines");
    for (const auto& element : member.value.elements)
      machines.push_back(TRY(read_machine(element)));
  }
  return machines;
}

Result<fs::path> compute_path(const env::Env& env) {
  return tepwork(TRY(env::base_workspace_dir(env))) / "compute.json";
}

Result<std::vector<Machine>> load_machines(const env::Env& env) {
  std::lock_guard lock(machines_mutex());
  return load_locked(env);
}

Status save_machines(const env::Env& env, const std::vector<Machine>& machines) {
  const fs::path path = TRY(compute_path(env));
  TRY_STATUS(ensure_dirs(path.parent_path()));
  // A file that is there but did not read or parse holds someone's list: it is moved
  // aside, not overwritten. A rename keeps its bytes even when they cannot be read.
  auto current = read_current(path);
  if (current && current->broken) {
    fs::path broken = path;
    // The += adds to the file name itself, where / would name a child of compute.json. The new
    // name stays in the same folder, so the rename does not have to move the bytes elsewhere.
    broken += ".broken-" + std::to_string(now_ms());
    std::error_code error;
    fs::rename(path, broken, error);
    // Stops before the write, so when the old file cannot be moved aside it is still in its place.
    if (error) return fail(os_error_text(error));
    tighten_private(broken);
  }
  return write_atomic(path, serialize_machines(machines));
}

// The callback runs with the mutex held, so it must not call load_machines, update_machines or
// materialize_active, which would lock it again. When it answers false no save follows, though the
// load before it may already have written a migrated list.
Status update_machines(const env::Env& env,
                       const std::function<bool(std::vector<Machine>&)>& change) {
  std::lock_guard lock(machines_mutex());
  std::vector<Machine> machines = TRY(load_locked(env));
  if (!change(machines)) return {};
  return save_machines(env, machines);
}

void materialize_active(const env::Env& env) {
  auto base = env::base_workspace_dir(env);
  auto active = env::workspace_dir(env);
  if (!base || !active) return;
  std::error_code error;
  // Compares the paths first, then asks the file system, which also catches two spellings of one
  // folder or a link to it. Without this test an unreadable base file would lead the remove below
  // to delete the list itself rather than a copy.
  if (*base == *active || fs::equivalent(*base, *active, error)) return;
  const fs::path copy = tepwork(*active) / "compute.json";
  std::string text;
  {
    // Read under the list's mutex so the copy is never taken between a rename and the
    // quarantine of a save running at the same moment.
    std::lock_guard lock(machines_mutex());
    auto read = read_whole_file(tepwork(*base) / "compute.json");
    if (!read || !*read) {
      fs::remove(copy, error);
      return;
    }
    text = std::move(**read);
  }
  if (!ensure_dirs(copy.parent_path())) return;
  (void)write_atomic(copy, text);
}

Status add_compute_machine(const env::Env& env, const std::string& host,
                           const std::optional<std::string>& label) {
  if (!is_safe_host(host)) return fail("invalid host");
  TRY_STATUS(update_machines(env, [&](std::vector<Machine>& machines) {
    for (auto& machine : machines) {
      if (machine.host != host) continue;
      if (label) machine.label = label;
      return true;
    }
    machines.push_back(Machine{host, label, std::nullopt});
    return true;
  }));
  // Runs after update_machines has returned, since it locks the same mutex; a failed update
  // returns above and leaves the copy alone.
  materialize_active(env);
  return {};
}

Status remove_compute_machine(const env::Env& env, const std::string& host) {
  TRY_STATUS(update_machines(env, [&](std::vector<Machine>& machines) {
    // A file may list one host twice, since parsing does not refuse that, and erase_if takes out
    // each match.
    std::erase_if(machines, [&](const Machine& machine) { return machine.host == host; });
    return true;
  }));
  materialize_active(env);
  return {};
}

namespace {

// The SSH hosts of five public git hosting services: the main and the alternate host of
// three of them, the single host of the other two. Blocks that point at them are for
// pushing code, not for running work.
constexpr std::array<std::string_view, 8> kGitHosts = {
    "github.com",    "ssh.github.com",       "gitlab.com",   "altssh.gitlab.com",
    "bitbucket.org", "altssh.bitbucket.org", "codeberg.org", "ssh.dev.azure.com",
};

// Returns views into the given line, which stay valid only as long as the caller's text. Counting
// \r as a space drops the end of a Windows line, so "Host alpha\r" gives "Host" and "alpha".
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

// Names of a Host line wait in pending until the next Host line or the end of the text, because
// the HostName or User line that rules a block out comes after them. For "Host gh" followed by
// "HOSTNAME GitHub.com", pending holds gh, the lower-cased value matches kGitHosts, keep turns
// false and the flush drops gh.
std::vector<std::string> parse_ssh_hosts(std::string_view config_text) {
  std::vector<std::string> answer;
  std::vector<std::string> pending;
  bool keep = true;
  auto flush = [&] {
    if (keep)
      for (auto& name : pending)
        if (std::find(answer.begin(), answer.end(), name) == answer.end()) answer.push_back(name);
    pending.clear();
    keep = true;
  };
  std::size_t start = 0;
  while (start <= config_text.size()) {
    std::size_t end = config_text.find('\n', start);
    if (end == std::string_view::npos) end = config_text.size();
    std::string_view line = config_text.substr(start, end - start);
    start = end + 1;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto words = words_of(line);
    if (words.empty()) continue;
    const std::string keyword = to_lower_ascii(words[0]);
    if (keyword == "host") {
      flush();
      for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view name = words[i];
        if (name.find_first_of("*?!") != std::string_view::npos || !is_safe_host(name)) continue;
        pending.emplace_back(name);
      }
    } else if (keyword == "hostname" && words.size() > 1) {
      const std::string value = to_lower_ascii(words[1]);
      for (auto git : kGitHosts)
        if (value == git) keep = false;
    } else if (keyword == "user" && words.size() > 1) {
      if (to_lower_ascii(words[1]) == "git") keep = false;
    }
  }
  flush();
  return answer;
}

Result<std::vector<std::string>> list_ssh_hosts() {
  auto home = env::home();
  if (!home) return fail("unknown path");
  auto text = read_whole_file(*home / ".ssh" / "config");
  if (!text || !*text) return std::vector<std::string>{};
  return parse_ssh_hosts(**text);
}

}  // namespace tep_core::compute
