/*
 * Reads, saves, renames, deletes and lists the user agents in the engine's agent folder, and keeps
 * their settings entries in step. A change goes through admit_write first, then takes the agent
 * file lock, touches the files, moves the settings entry, and after the lock is released restarts
 * the running engine. Files without the managed header are left alone throughout, yet their names
 * still count as taken. Names are compared without regard to case, so two agents cannot differ in
 * case alone.
 */
#include "core/user_agents/agents.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/engine_config/agents.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/user_agents/engine_files.hpp"

namespace fs = std::filesystem;

namespace tep_core::user_agents {

// Taken by save_files, delete_agent, roster and refresh. A std::mutex cannot be locked twice by
// one thread, so none of them may be called while holding it.
std::mutex AGENT_FILES;

std::unique_lock<std::mutex> lock_agent_files() { return std::unique_lock(AGENT_FILES); }

namespace {

// The name is not covered: callers check it through validate_name or agent_file.
Status check_record(const UserAgent& agent) {
  TRY_STATUS(validate_fields(agent));
  if (agent.mascot) TRY_STATUS(validate_mascot(*agent.mascot));
  return {};
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The text of an agent file when it can be read as UTF-8 and was made by the application.
std::optional<std::string> managed_text(const fs::path& path) {
  // Folds each reason for refusal into none, for listings that skip such files; read_managed is
  // the variant that says why.
  auto bytes = read_whole_file(path);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes) || !is_managed(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

}  // namespace

Result<UserAgent> get(const env::Env& env, std::string_view name) {
  const fs::path file = TRY(agent_file(env, name));
  const std::string text = TRY(read_managed(file, name));
  auto mascot = read_mascot(env, name);
  UserAgent agent = TRY(parse(name, text));
  // parse knows nothing of the mascot file, so the mascot is added here; a broken one leaves the
  // field empty.
  agent.mascot = std::move(mascot);
  return agent;
}

Status save(const env::Env& env, const UserAgent& agent,
            const std::optional<std::string>& previous) {
  TRY_STATUS(validate_name(agent.name));
  TRY_STATUS(check_record(agent));
  // The admission is held until the function returns, so it also spans the restart. The checks
  // come first, so an invalid agent is refused before asking for it.
  auto admission = TRY(admit_write(env));
  TRY_STATUS(save_files(env, agent, previous));
  return restart_running_engine(env);
}

Status save_files(const env::Env& env, const UserAgent& agent,
                  const std::optional<std::string>& previous) {
  const fs::path file = TRY(agent_file(env, agent.name));
  TRY_STATUS(check_record(agent));
  auto admission = TRY(admit_write(env));
  auto files = lock_agent_files();
  const fs::path folder = file.parent_path();
  // Called for its checks alone: the old agent must exist and be managed before anything is moved.
  if (previous) TRY(read_managed(TRY(agent_file(env, *previous)), *previous));
  // Without a previous name, an existing agent is refused rather than overwritten. With one, its
  // own file does not count, so "lab" can become "Lab".
  if (name_is_taken(folder, agent.name, previous))
    return fail("An agent named " + in_quotes(agent.name) + " already exists.");
  const bool renamed = previous && *previous != agent.name;
  if (renamed) {
    std::error_code ec;
    fs::rename(folder / (*previous + ".md"), file, ec);
    if (ec) return fail("Could not rename the agent " + in_quotes(*previous) + ": " + ec.message());
    // An agent without a mascot has no such file, and the failed rename does not stop the save.
    fs::rename(folder / (*previous + ".mascot.json"), folder / (agent.name + ".mascot.json"), ec);
  }
  if (auto written = write_atomic(file, render(agent)); !written)
    return fail("Could not save the agent " + in_quotes(agent.name) + ": " +
                written.error().message());
  if (agent.mascot) {
    if (auto written = write_atomic(folder / (agent.name + ".mascot.json"),
                                    json::dump(to_json(*agent.mascot)));
        !written)
      return fail("Could not save the mascot of the agent " + in_quotes(agent.name) + ": " +
                  written.error().message());
  }
  if (renamed) TRY_STATUS(move_settings(env, *previous, agent.name));
  return {};
}

Status delete_agent(const env::Env& env, std::string_view name) {
  auto admission = TRY(admit_write(env));
  const fs::path file = TRY(agent_file(env, name));
  {
    auto files = lock_agent_files();
    // Asks for the managed header but does not parse, so a damaged agent can still be deleted
    // while a foreign file cannot.
    TRY(read_managed(file, name));
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return fail("Could not delete the agent " + in_quotes(name) + ": " + ec.message());
    fs::remove(file.parent_path() / (std::string(name) + ".mascot.json"), ec);
    // No new name means the settings entry is removed.
    TRY_STATUS(move_settings(env, name, std::nullopt));
  }
  return restart_running_engine(env);
}

Result<AgentSlot> existing(const env::Env& env, std::string_view name) {
  TRY_STATUS(validate_name(name));
  return existing_in(scan_agent_folder(TRY(agents_dir(env))), name);
}

AgentFolder scan_agent_folder(const fs::path& folder) {
  AgentFolder out{folder, md_files(folder), {}};
  // Stores positions in files under the lower-case stem, so they refer to this folder listing
  // only.
  for (std::size_t i = 0; i < out.files.size(); ++i)
    out.by_lower.emplace(lower_full(out.files[i].first), i);
  return out;
}

Result<AgentSlot> existing_in(const AgentFolder& agents, std::string_view name) {
  TRY_STATUS(validate_name(name));
  // An exact match comes first and its content decides. Asked for "lab" when only "Lab.md" exists,
  // the loop finds nothing and the last line answers Foreign, even if that file is managed.
  for (const auto& [stem, path] : agents.files) {
    if (stem != name) continue;
    auto bytes = read_whole_file(path);
    if (!bytes)
      return fail("Could not read the agent " + in_quotes(name) + ": " + bytes.error().message());
    // A file that vanished after the scan has no text and counts as Foreign; a failed read is an
    // error instead.
    const bool managed = *bytes && is_valid_utf8(**bytes) && is_managed(**bytes);
    return managed ? AgentSlot::Managed : AgentSlot::Foreign;
  }
  return name_is_taken_in(agents, name, std::nullopt) ? AgentSlot::Foreign : AgentSlot::Free;
}

std::map<std::string, Mascot> mascots(const env::Env& env) {
  std::map<std::string, Mascot> out;
  auto folder = agents_dir(env);
  if (!folder) return out;
  for (const auto& [stem, path] : md_files(*folder)) {
    // A mascot file counts only beside a managed agent with a valid name.
    if (!validate_name(stem) || !managed_text(path)) continue;
    if (auto mascot = read_mascot(env, stem)) out.emplace(stem, *mascot);
  }
  return out;
}

Json mascots_json(const std::map<std::string, Mascot>& map) {
  Json out = Json::object();
  for (const auto& [name, mascot] : map) out[name] = to_json(mascot);
  return out;
}

std::string roster(const env::Env& env) {
  auto folder = agents_dir(env);
  if (!folder) return {};
  std::vector<UserAgent> agents;
  {
    auto files = lock_agent_files();
    for (const auto& [stem, path] : md_files(*folder)) {
      if (!validate_name(stem)) continue;
      auto text = managed_text(path);
      if (!text) continue;
      // Damaged agents are left out without a message.
      if (auto agent = parse(stem, *text)) agents.push_back(std::move(*agent));
    }
  }
  // The folder has no fixed order, so sorting keeps the text the same from call to call. The
  // comparison is by bytes: "Zed" comes before "apple".
  std::stable_sort(agents.begin(), agents.end(),
                   [](const UserAgent& a, const UserAgent& b) { return a.name < b.name; });
  if (agents.empty()) return {};
  std::string out =
      "\n# The lab's agents\n\nThe researcher can hand a request to one of these agents by "
      "typing @ in the message box and picking it. You cannot call them yourself.\n\n";
  for (const UserAgent& agent : agents) out += "- " + agent.name + ": " + agent.description + "\n";
  return out;
}

void refresh(const env::Env& env) {
  auto folder = agents_dir(env);
  if (!folder) return;
  // Held over reading and writing, so a save cannot come between the two and be overwritten with
  // older text.
  auto files = lock_agent_files();
  for (const auto& [stem, path] : md_files(*folder)) {
    if (!validate_name(stem)) continue;
    auto text = managed_text(path);
    if (!text) continue;
    auto agent = parse(stem, *text);
    if (!agent) {
      std::fprintf(stderr, "left the agent file %s as it is: %s\n", path.c_str(),
                   agent.error().message().c_str());
      continue;
    }
    // Only the header, the modifiable marker and the lab instructions survive the round trip;
    // anything else edited in the file is replaced by the present text.
    const std::string rendered = render(*agent);
    if (rendered == *text) continue;
    // A failed write is reported and the loop goes on to the other agents.
    if (auto written = write_atomic(path, rendered); !written)
      std::fprintf(stderr, "failed to refresh the agent file %s: %s\n", path.c_str(),
                   written.error().message().c_str());
  }
}

bool name_is_taken(const fs::path& folder, std::string_view name,
                   const std::optional<std::string>& exempt) {
  return name_is_taken_in(scan_agent_folder(folder), name, exempt);
}

bool name_is_taken_in(const AgentFolder& agents, std::string_view name,
                      const std::optional<std::string>& exempt) {
  const std::string lowered = lower_full(name);
  auto [first, last] = agents.by_lower.equal_range(lowered);
  for (auto it = first; it != last; ++it)
    if (!exempt || agents.files[it->second].first != *exempt) return true;
  // Changing only the case, "lab" to "Lab", stops here: on a file system that ignores case, the
  // look at the disk below would find the agent's own file.
  if (exempt && lower_full(*exempt) == lowered) return false;
  std::error_code ec;
  // Finds entries the listing did not match. The link itself is looked at, not its target, so a
  // dangling link also takes the name.
  return fs::exists(fs::symlink_status(agents.folder / (std::string(name) + ".md"), ec));
}

Status move_settings(const env::Env& env, std::string_view old_name,
                     const std::optional<std::string>& new_name) {
  const fs::path file = TRY(engine_config::effective_config_file(env));
  auto text = engine_config::read_config_text(file);
  if (!text)
    return fail("Could not read the settings file " + file.string() +
                ", so the settings of the agent " + in_quotes(old_name) +
                " were left as they were: " + text.error().message());
  const std::string updated = engine_config::rename_agent_entry(
      *text, "user/" + std::string(old_name),
      new_name ? std::optional<std::string>("user/" + *new_name) : std::nullopt);
  // An agent without an entry leaves the text unchanged, and the file is then not written.
  if (updated == *text) return {};
  // The configuration may hold provider keys: it is written private from the start.
  return engine_config::write_config_text(file, updated);
}

}  // namespace tep_core::user_agents
