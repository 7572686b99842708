/*
 * Turns a drafts folder into a list of verdicts. The folder is walked once, and the skill drafts,
 * the agent drafts and the fingerprint are all taken from that one listing. Skills are judged
 * before agents, because an agent may use a skill that is only drafted. A fault in one draft marks
 * that draft as blocked and the rest go on, while a folder that cannot be read or located fails
 * the whole call. What the drafts folder records as being improved decides whether an installed
 * item may be replaced.
 */
#include "core/user_agents/proposal.hpp"

#include <algorithm>
#include <map>

#include "core/base/crypto.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/drafts.hpp"
#include "core/user_agents/skills.hpp"

namespace fs = std::filesystem;

namespace tep_core::agent_builder {
namespace {

const char* status_text(DraftStatus status) {
  switch (status) {
    case DraftStatus::New:
      return "new";
    case DraftStatus::Replaces:
      return "replaces";
    case DraftStatus::Blocked:
      return "blocked";
  }
  // Reached only by a value outside the three enumerators, which then counts as blocked.
  return "blocked";
}

Json problem_json(const std::optional<std::string>& problem) {
  return problem ? Json(*problem) : Json(nullptr);
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The error_code overload makes a missing or unreadable path false instead of an exception. Links
// are followed, so a link to a regular file counts.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

template <typename Draft>
void block(Draft& draft, std::string problem) {
  draft.status = DraftStatus::Blocked;
  draft.problem = std::move(problem);
}

// The names of the installed user skills, every entry of the folder counted.
Result<std::vector<std::string>> installed_skills(const fs::path& user) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(user, ec);
  // No folder yet means that nothing is installed, which is not an error.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    out.push_back(to_valid_utf8(it->path().filename().string()));
  }
  // A failed increment(ec) turns the iterator into the end iterator and so leaves the loop.
  // Without this check a partial list would pass as complete.
  if (ec) return fail(ec.message());
  return out;
}

// Writes the verdict into the draft; a failed Status means only that the bundled folder could not
// be located. The order matters: a bundled name is refused before the improving list is looked at,
// so listing "bundled" there does not make it replaceable.
Status skill_verdict(const env::Env& env, SkillDraft& draft, const fs::path& user,
                     const std::vector<std::string>& installed, const Improving& improving) {
  const std::string& name = draft.name;
  if (is_regular(TRY(bundled_skill_file(env, name)))) {
    block(draft, "A skill named \"" + name + "\" ships with Quamor.");
    return {};
  }
  if (contains(installed, name)) {
    std::error_code ec;
    const fs::path folder = user / name;
    // symlink_status does not follow links, so an installed skill that is itself a link to a
    // folder is not replaceable. On an error the type is not a directory either, which leads to
    // the blocked branch.
    bool replaceable = fs::is_directory(fs::symlink_status(folder, ec));
    if (replaceable) {
      auto text = read_draft(folder / "SKILL.md", kSkillDraftLimit);
      // Replacing needs a readable SKILL.md, the same name inside it, and an entry in the
      // improving list. The test of text comes first because *text needs a value.
      replaceable = text && user_agents::skill_name_from_markdown(*text) == name &&
                    contains(improving.skills, name);
    }
    if (replaceable) {
      draft.status = DraftStatus::Replaces;
    } else {
      block(draft, "A skill named \"" + name + "\" is already installed.");
    }
    return {};
  }
  // An exact match has returned above, so a hit here differs in case only: the draft "plot"
  // against the installed "Plot". On a file system that ignores case both would be the same
  // folder.
  const std::string lowered = to_lower_ascii(name);
  for (const std::string& other : installed) {
    if (to_lower_ascii(other) == lowered) {
      block(draft, "A skill named \"" + name + "\" is already installed, in another case.");
      return {};
    }
  }
  draft.status = DraftStatus::New;
  return {};
}

}  // namespace

Json to_json(const Proposal& proposal) {
  Json agents = Json::array();
  for (const AgentDraft& draft : proposal.agents) {
    Json item = Json::object();
    item["name"] = draft.name;
    item["description"] = draft.description;
    item["skills"] = draft.skills;
    item["status"] = status_text(draft.status);
    item["problem"] = problem_json(draft.problem);
    agents.push_back(std::move(item));
  }
  Json skills = Json::array();
  for (const SkillDraft& draft : proposal.skills) {
    Json item = Json::object();
    item["name"] = draft.name;
    item["description"] = draft.description;
    item["status"] = status_text(draft.status);
    item["problem"] = problem_json(draft.problem);
    skills.push_back(std::move(item));
  }
  Json out = Json::object();
  out["agents"] = std::move(agents);
  out["skills"] = std::move(skills);
  out["fingerprint"] = proposal.fingerprint;
  return out;
}

Result<fs::path> bundled_skill_file(const env::Env& env, const std::string& name) {
  return TRY(user_agents::app_skills_dir(env)) / name / "SKILL.md";
}

Result<Proposal> proposal(const env::Env& env, const fs::path& workspace) {
  const auto drafts = TRY(drafts_dir(env, workspace));
  // Gives the same fingerprint as a drafts folder that exists but is empty.
  if (!drafts) return Proposal{{}, {}, sha256_hex("")};
  return read_proposal(env, *drafts);
}

Result<Proposal> read_proposal(const env::Env& env, const fs::path& drafts) {
  auto listing = walk(drafts);
  if (!listing) return fail("Could not read the drafts: " + listing.error().message());
  const Improving improving = read_improving(drafts);
  const fs::path user = TRY(user_agents::user_skills_dir(env));
  const std::vector<std::string> installed = TRY(installed_skills(user));

  Proposal out;
  for (const Entry& entry : *listing) {
    if (entry.rel.rfind("skills/", 0) != 0) continue;
    // 7 is the length of "skills/". "skills/deep" gives "deep", while "skills/deep/SKILL.md" gives
    // "deep/SKILL.md", whose slash shows that it lies further down and is not a draft of its own.
    const std::string name = entry.rel.substr(7);
    if (name.empty() || name.find('/') != std::string::npos || entry.kind == EntryKind::File)
      continue;
    SkillDraft draft{name, {}, DraftStatus::Blocked, std::nullopt};
    if (entry.kind == EntryKind::Other) {
      block(draft, "A skill must be a folder, not a link.");
    } else if (!user_agents::sanitize_skill_name(name)) {
      block(draft,
            "The skill's folder name can only use letters, digits, \".\", \"-\" and \"_\" (64 at "
            "most), and cannot start with a dot.");
    } else if (auto text = read_draft(entry.path / "SKILL.md", kSkillDraftLimit); !text) {
      block(draft, "The skill needs a SKILL.md text file of 2 MB at most.");
    } else {
      // Set before the remaining checks, so a skill blocked by them still shows its description.
      draft.description = skill_description(*text);
      // The closing slash keeps "skills/plot/" from matching entries of "skills/plotter/". The
      // search covers links at any depth of the listing.
      const std::string inside = "skills/" + name + "/";
      const bool has_link = std::any_of(listing->begin(), listing->end(), [&](const Entry& e) {
        return e.kind == EntryKind::Other && e.rel.rfind(inside, 0) == 0;
      });
      if (has_link) {
        block(draft, "A skill cannot contain links to other files.");
      } else if (user_agents::skill_name_from_markdown(*text) != name) {
        block(draft, "The folder and the name in SKILL.md must be the same.");
      } else {
        TRY_STATUS(skill_verdict(env, draft, user, installed, improving));
      }
    }
    out.skills.push_back(std::move(draft));
  }

  // The application's skills folder, once: {app}/{name}/SKILL.md is bundled_skill_file.
  const fs::path app = TRY(user_agents::app_skills_dir(env));
  const user_agents::AgentFolder installed_agents =
      user_agents::scan_agent_folder(TRY(user_agents::agents_dir(env)));
  // Points into the listing, which must stay unchanged until the last loop over the candidates.
  std::vector<const Entry*> candidates;
  for (const Entry& entry : *listing) {
    if (entry.rel.rfind("agents/", 0) != 0) continue;
    const std::string file = entry.rel.substr(7);
    // Links are kept here so that they appear as blocked drafts instead of vanishing from the
    // review.
    if (file.find('/') != std::string::npos || entry.kind == EntryKind::Folder) continue;
    // The size test comes first, since size() - 3 would wrap around for a shorter name.
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".md") != 0) continue;
    candidates.push_back(&entry);
  }
  // Counted in a pass of its own so that both twins are blocked: "Plotter" and "plotter" each find
  // a count of 2. Drafts that later fail to parse count too.
  std::map<std::string, int> lowered_count;
  for (const Entry* entry : candidates) {
    // 10 is "agents/" (7) plus ".md" (3): "agents/lab.md" has 13 characters, which leaves 3 for
    // "lab".
    const std::string name = entry->rel.substr(7, entry->rel.size() - 10);
    ++lowered_count[lower_full(name)];
  }
  for (const Entry* entry : candidates) {
    const std::string name = entry->rel.substr(7, entry->rel.size() - 10);
    AgentDraft draft{name, {}, {}, DraftStatus::Blocked, std::nullopt};
    auto text = read_draft(entry->path, kAgentDraftLimit);
    if (!text) {
      block(draft, text.error().message());
      out.agents.push_back(std::move(draft));
      continue;
    }
    auto parsed = parse_agent_draft(name, *text);
    if (!parsed) {
      block(draft, parsed.error().message());
      out.agents.push_back(std::move(draft));
      continue;
    }
    draft.description = parsed->description;
    draft.skills = parsed->skills;
    // A lambda, so that the first problem found ends the checks with a return while the draft is
    // still added to the result below.
    auto verdict = [&]() -> Status {
      if (auto valid = user_agents::validate_name(name); !valid) {
        block(draft, valid.error().message());
        return {};
      }
      if (auto valid = user_agents::validate_fields(*parsed); !valid) {
        block(draft, valid.error().message());
        return {};
      }
      if (lowered_count[lower_full(name)] > 1) {
        block(draft, "Two drafts are named \"" + name + "\".");
        return {};
      }
      for (const std::string& skill : parsed->skills) {
        // Tested before the drafted skills, so drafting a skill under one of these names does not
        // get round the rule.
        if (skill == "exhaustive-search" || skill == "classic-search") {
          block(draft,
                "The skill \"" + skill +
                    "\" belongs to Internal knowledge and cannot be given to another agent.");
          return {};
        }
        const bool drafted = std::any_of(out.skills.begin(), out.skills.end(),
                                         [&](const SkillDraft& s) { return s.name == skill; });
        if (drafted) continue;
        // The name is checked before it is joined to a path, and then looked up in the
        // application's folder and the user's.
        const bool found =
            user_agents::sanitize_skill_name(skill) &&
            (is_regular(app / skill / "SKILL.md") || is_regular(user / skill / "SKILL.md"));
        if (!found) {
          block(draft, "The skill \"" + skill + "\" is not installed.");
          return {};
        }
      }
      auto slot = user_agents::existing_in(installed_agents, name);
      if (!slot) {
        block(draft, slot.error().message());
      } else if (*slot == user_agents::AgentSlot::Free) {
        draft.status = DraftStatus::New;
      } else if (*slot == user_agents::AgentSlot::Managed && contains(improving.agents, name)) {
        draft.status = DraftStatus::Replaces;
      } else {
        block(draft, "An agent named \"" + name + "\" already exists.");
      }
      return {};
    };
    TRY_STATUS(verdict());
    out.agents.push_back(std::move(draft));
  }
  // Compares bytes, so capitals come first: "Plotter" sorts before "fresh".
  const auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::stable_sort(out.agents.begin(), out.agents.end(), by_name);
  std::stable_sort(out.skills.begin(), out.skills.end(), by_name);
  // Covers the whole listing, including entries that were skipped above and produced no draft.
  out.fingerprint = TRY(fingerprint(*listing));
  return out;
}

}  // namespace tep_core::agent_builder
