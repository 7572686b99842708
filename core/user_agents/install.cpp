/*
 * Turns reviewed drafts into installed skills and agents through a staging folder. `install` takes
 * the write admission, repairs an interrupted swap, then works from a private copy of the drafts
 * whose fingerprint must match. `install_items` walks that copy, skills before agents, and records
 * each finished item in `installed`, so a failure halfway still tells the caller what landed. File
 * names in the staging folder carry the state between runs: a folder ending in `.old` is an
 * original that `recover_skill_swaps` may have to put back.
 */
#include "core/user_agents/install.hpp"

#include <algorithm>
#include <string_view>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/env/which.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/drafts.hpp"
#include "core/user_agents/engine_files.hpp"
#include "core/user_agents/links.hpp"
#include "core/user_agents/skills.hpp"

namespace fs = std::filesystem;

namespace tep_core::agent_builder {
namespace {

// Announced after the file operation it names has succeeded, so a hook sees the disk as a crash at
// that point would leave it. A new skill reports only "staged"; a replacement reports all three
// steps.
void swap_step(const env::Env& env, std::string_view step) { env.links<Links>()->after_step(step); }

// Errors are dropped because a leftover folder must not turn a finished install into a failure. A
// path that no longer exists is no error either, so callers need not check first.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The swap relies on renames, which cannot cross file systems, so the staging folder and the
// user's skill folder have to share one. The random token keeps leftovers of earlier runs from
// colliding with this one.
Status install_skill(const env::Env& env, const fs::path& source, const SkillDraft& draft) {
  const std::string& name = draft.name;
  const fs::path staging = TRY(staging_dir(env));
  const std::string token = random_hex(8);
  const fs::path fresh = staging / (name + "." + token + ".new");
  const fs::path old = staging / (name + "." + token + ".old");
  // The lambda gathers every early return, so `fresh` is removed and the error gets the skill's
  // name in one place. `old` is not removed on failure, since it may then hold the sole copy of
  // the original.
  auto result = [&]() -> Status {
    TRY_STATUS(copy_dir(source / "skills" / name, fresh, CopyLinks::Refuse));
    swap_step(env, "staged");
    const fs::path user = TRY(user_agents::user_skills_dir(env));
    std::error_code ec;
    fs::create_directories(user, ec);
    if (ec) return fail(ec.message());
    const fs::path destination = user / name;
    // Looks at the entry itself and not at a link's target, so a link in the skill's place is not
    // a directory here and is refused.
    const auto status = fs::symlink_status(destination, ec);
    const bool missing = status.type() == fs::file_type::not_found;
    if (missing && draft.status == DraftStatus::New) {
      fs::rename(fresh, destination, ec);
      if (ec) return fail(ec.message());
      return {};
    }
    // The status in the draft must still fit the disk. A New draft whose name has been taken, or a
    // Replaces draft whose folder has vanished, falls through to the refusal below, as does a
    // folder whose SKILL.md declares another name.
    bool replaceable = !ec && fs::is_directory(status) && draft.status == DraftStatus::Replaces;
    if (replaceable) {
      auto text = read_draft(destination / "SKILL.md", kSkillDraftLimit);
      replaceable = text && user_agents::skill_name_from_markdown(*text) == name;
    }
    if (!replaceable) return fail("The installed skill changed. Review the summary again.");
    // From here until the second rename the skill has no folder at its destination; a process that
    // ends in between leaves the state `recover_skill_swaps` repairs.
    fs::rename(destination, old, ec);
    if (ec) return fail(ec.message());
    swap_step(env, "set-aside");
    fs::rename(fresh, destination, ec);
    if (ec) {
      // Saved first because the rename back reuses `ec`.
      const std::string error = ec.message();
      fs::rename(old, destination, ec);
      if (ec)
        return fail(error + "; recovery failed: " + ec.message() +
                    ". The original is preserved at " + old.string());
      return fail(error);
    }
    swap_step(env, "in-place");
    remove_quietly(old);
    return {};
  }();
  remove_quietly(fresh);
  if (!result)
    return fail("Could not install the skill \"" + name + "\": " + result.error().message());
  return {};
}

}  // namespace

Json to_json(const Installed& installed) {
  Json out = Json::object();
  out["agents"] = installed.agents;
  out["skills"] = installed.skills;
  return out;
}

Result<fs::path> staging_dir(const env::Env& env) {
  return TRY(env::xdg_config_home(env)) / "builder-staging";
}

// Puts an `.old` folder back only if it is a real directory, its SKILL.md declares the name in the
// folder's name, and nothing stands at the destination. Other entries stay in staging untouched.
Result<bool> recover_skill_swaps(const env::Env& env) {
  const fs::path staging = TRY(staging_dir(env));
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return fail(ec.message());
  const fs::path user = TRY(user_agents::user_skills_dir(env));
  bool restored = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path entry = it->path();
    const auto status = fs::symlink_status(entry, ec);
    if (ec) return fail(ec.message());
    const std::string file = to_valid_utf8(entry.filename().string());
    if (!fs::is_directory(status) || file.size() < 4 ||
        file.compare(file.size() - 4, 4, ".old") != 0)
      continue;
    // "gone.0123456789abcdef.old" loses its last four characters, then everything from the last
    // remaining dot, which leaves "gone".
    const std::string stem = file.substr(0, file.size() - 4);
    const auto dot = stem.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string skill = stem.substr(0, dot);
    if (!user_agents::sanitize_skill_name(skill)) continue;
    auto text = read_draft(entry / "SKILL.md", kSkillDraftLimit);
    if (!text || user_agents::skill_name_from_markdown(*text) != skill) continue;
    const fs::path destination = user / skill;
    const auto there = fs::symlink_status(destination, ec);
    // A missing destination may also set `ec`; that is the case being looked for, so only other
    // errors stop the recovery.
    if (ec && there.type() != fs::file_type::not_found) return fail(ec.message());
    ec.clear();
    if (there.type() != fs::file_type::not_found) continue;
    fs::create_directories(user, ec);
    if (ec) return fail(ec.message());
    fs::rename(entry, destination, ec);
    if (ec)
      return fail("Could not recover " + skill + ": " + ec.message() +
                  ". The original is preserved at " + entry.string());
    restored = true;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up only here.
  if (ec) return fail(ec.message());
  return restored;
}

Status install_items(const env::Env& env, const fs::path& source, const fs::path& drafts,
                     const Proposal& proposal, Installed& installed) {
  // Skills go first, so a skill that an agent of the same proposal lists is in place when the
  // agent is saved.
  for (const SkillDraft& draft : proposal.skills) {
    // `install` rejects a proposal with a blocked item before calling this, so the skip matters
    // only to a direct caller.
    if (draft.status == DraftStatus::Blocked) continue;
    TRY_STATUS(install_skill(env, source, draft));
    installed.skills.push_back(draft.name);
    remove_quietly(drafts / "skills" / draft.name);
  }
  for (const AgentDraft& draft : proposal.agents) {
    if (draft.status == DraftStatus::Blocked) continue;
    const std::string& name = draft.name;
    auto text = read_draft(source / "agents" / (name + ".md"), kAgentDraftLimit);
    if (!text)
      return fail("Could not install the agent \"" + name + "\": " + text.error().message());
    auto agent = parse_agent_draft(name, *text);
    if (!agent)
      return fail("Could not install the agent \"" + name + "\": " + agent.error().message());
    std::optional<std::string> previous;
    if (draft.status == DraftStatus::Replaces) {
      // The installed agent's setting wins over whatever parsing the draft produced, so a
      // replacement cannot change it.
      agent->modifiable = TRY(user_agents::get(env, name)).modifiable;
      previous = name;
    }
    TRY_STATUS(user_agents::save_files(env, *agent, previous));
    installed.agents.push_back(name);
    std::error_code ec;
    fs::remove(drafts / "agents" / (name + ".md"), ec);
  }
  return {};
}

Result<Installed> install(const env::Env& env, const fs::path& workspace,
                          const std::string& expected) {
  // Held in a local until return, so recovery, copy, check and swaps all run under one admission.
  auto admission = TRY(user_agents::admit_write(env));
  // Restoring a folder changes what the drafts would replace, so the caller has to fetch a new
  // summary even if the drafts are the same.
  if (TRY(recover_skill_swaps(env)))
    return fail("An interrupted skill installation was restored. Review the summary again.");
  const auto drafts = TRY(drafts_dir(env, workspace));
  if (!drafts) return fail("Nothing to install.");

  const fs::path copy = TRY(staging_dir(env)) / ("drafts." + random_hex(8));
  // Declared before the copy starts, so a copy that fails partway is removed too.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_quietly(path); }
  } cleanup{copy};
  // Links are copied as links, never read through, so the review of the copy judges
  // them exactly as it would the originals.
  if (auto copied = copy_dir(*drafts, copy, CopyLinks::Keep); !copied)
    return fail("Could not read the drafts: " + copied.error().message());
  env.links<Links>()->after_copy();
  const Proposal reviewed = TRY(read_proposal(env, copy));
  if (reviewed.fingerprint != expected)
    return fail("The drafts changed since this summary. Review it again.");
  if (reviewed.agents.empty() && reviewed.skills.empty()) return fail("Nothing to install.");
  // One blocked item stops the whole install, including items that could go in on their own.
  const bool blocked =
      std::any_of(reviewed.agents.begin(), reviewed.agents.end(),
                  [](const AgentDraft& d) { return d.status == DraftStatus::Blocked; }) ||
      std::any_of(reviewed.skills.begin(), reviewed.skills.end(),
                  [](const SkillDraft& d) { return d.status == DraftStatus::Blocked; });
  if (blocked) return fail("Some items cannot be installed yet.");

  Installed installed;
  auto done = install_items(env, copy, *drafts, reviewed, installed);
  // After a partial failure the drafts folder stays, holding the items not yet installed, so the
  // user can try again.
  if (done) remove_quietly(*drafts);
  Status restarted;
  // Runs even when `done` holds an error, because the items installed before it are already on
  // disk. The install error is reported ahead of a restart error.
  if (!installed.agents.empty() || !installed.skills.empty())
    restarted = user_agents::restart_running_engine(env);
  if (!done) return fail(done.error());
  if (!restarted) return fail(restarted.error());
  return installed;
}

}  // namespace tep_core::agent_builder
