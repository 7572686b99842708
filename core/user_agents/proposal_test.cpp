/*
 * Lays out installed, bundled and drafted files in a temporary environment and compares the
 * verdicts of the review with the expected ones. The verdicts are compared as one whole map, so an
 * entry that should have been ignored fails a test just as a missing or wrong one does. Most cases
 * differ from a valid draft in one respect, which ties each message to its cause.
 */
#include "core/user_agents/proposal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/crypto.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/skills.hpp"
#include "core/user_agents/testing/agents_env.hpp"

namespace tep_core::agent_builder {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is written out before
// the next step reads it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The name goes into the header, not the folder, so a caller can make the two disagree, as the
// "mismatch" case does.
std::string skill(const std::string& name) {
  return "---\nname: " + name + "\ndescription: The " + name + " skill.\n---\nbody\n";
}
std::string draft(const std::string& skills = "") {
  return "---\ndescription: An agent.\n" + (skills.empty() ? "" : "skills: [" + skills + "]\n") +
         "---\nInstructions.\n";
}

// Members are initialised in the order they are declared, and the paths depend on fixture, env and
// ws, so those must stay above them.
class Review : public ::testing::Test {
 protected:
  user_agents::testing::AgentsEnv fixture{"review"};
  const env::Env& env = fixture.env;
  fs::path ws = fixture.workspace() / "sessions/s1";
  fs::path drafts = ws / "agent-builder";
  fs::path user = user_agents::user_skills_dir(env).value();
  fs::path app = user_agents::app_skills_dir(env).value();

  // Creates the session folder but not the drafts folder, which lets the first test see the
  // missing case.
  void SetUp() override { fs::create_directories(ws); }

  // name → "status" or "blocked: problem".
  std::map<std::string, std::string> verdicts() {
    // The qualified name is needed: the local variable already hides the function inside its own
    // initialiser.
    auto proposal = agent_builder::proposal(env, ws);
    EXPECT_TRUE(proposal) << proposal.error().message();
    std::map<std::string, std::string> out;
    // EXPECT_TRUE does not stop the function, so this return keeps a failed result from being
    // dereferenced below.
    if (!proposal) return out;
    auto text = [](DraftStatus status, const std::optional<std::string>& problem) {
      return status == DraftStatus::New        ? std::string("new")
             : status == DraftStatus::Replaces ? std::string("replaces")
                                               : "blocked: " + problem.value_or("?");
    };
    // The prefix keeps an agent and a skill of the same name apart as keys. Being a map, the
    // result says nothing about the order of the lists.
    for (const auto& a : proposal->agents) out["agent " + a.name] = text(a.status, a.problem);
    for (const auto& s : proposal->skills) out["skill " + s.name] = text(s.status, s.problem);
    return out;
  }
};

TEST_F(Review, EmptyAndMissingDraftsGiveTheEmptyFingerprint) {
  auto missing = proposal(env, ws).value();
  EXPECT_TRUE(missing.agents.empty() && missing.skills.empty());
  EXPECT_EQ(missing.fingerprint, sha256_hex(""));
  fs::create_directories(drafts);
  EXPECT_EQ(proposal(env, ws).value().fingerprint, sha256_hex(""));
}

TEST_F(Review, SkillVerdicts) {
  put(app / "bundled/SKILL.md", skill("bundled"));
  put(user / "mine/SKILL.md", skill("mine"));
  put(user / "kept/SKILL.md", skill("kept"));
  put(user / "Plot/SKILL.md", skill("Plot"));
  // "bundled" is listed as improved and must still be blocked. "kept" is installed but not listed,
  // so it is blocked as well.
  put(drafts / ".improving.json", R"({"skills":["mine","bundled"]})");
  put(drafts / "skills/loose.txt", "ignored");
  fs::create_directories(drafts / "skills");
  fs::create_directory_symlink(user / "mine", drafts / "skills/linked");
  put(drafts / "skills/.hidden/SKILL.md", skill(".hidden"));
  // The name inside does not match the folder either, but the folder rule is checked first and
  // gives the message.
  put(drafts / "skills/has space/SKILL.md", skill("x"));
  fs::create_directories(drafts / "skills/nofile");
  put(drafts / "skills/deep/SKILL.md", skill("deep"));
  fs::create_directories(drafts / "skills/deep/a/b/c");
  // Four folders below the skill, to show that links are found at any depth and not just beside
  // SKILL.md.
  fs::create_symlink("/etc/hostname", drafts / "skills/deep/a/b/c/l");
  put(drafts / "skills/mismatch/SKILL.md", skill("other"));
  put(drafts / "skills/bundled/SKILL.md", skill("bundled"));
  put(drafts / "skills/mine/SKILL.md", skill("mine"));
  put(drafts / "skills/kept/SKILL.md", skill("kept"));
  put(drafts / "skills/plot/SKILL.md", skill("plot"));
  put(drafts / "skills/fresh/SKILL.md", skill("fresh"));
  const std::string folder_rule =
      "blocked: The skill's folder name can only use letters, digits, \".\", \"-\" and \"_\" (64 "
      "at most), and cannot start with a dot.";
  EXPECT_EQ(
      verdicts(),
      (std::map<std::string, std::string>{
          {"skill linked", "blocked: A skill must be a folder, not a link."},
          {"skill .hidden", folder_rule},
          {"skill has space", folder_rule},
          {"skill nofile", "blocked: The skill needs a SKILL.md text file of 2 MB at most."},
          {"skill deep", "blocked: A skill cannot contain links to other files."},
          {"skill mismatch", "blocked: The folder and the name in SKILL.md must be the same."},
          {"skill bundled", "blocked: A skill named \"bundled\" ships with Quamor."},
          {"skill mine", "replaces"},
          {"skill kept", "blocked: A skill named \"kept\" is already installed."},
          {"skill plot",
           "blocked: A skill named \"plot\" is already installed, "
           "in another case."},
          {"skill fresh", "new"},
      }));
  auto p = proposal(env, ws).value();
  auto deep =
      std::find_if(p.skills.begin(), p.skills.end(), [](auto& s) { return s.name == "deep"; });
  // The skill is blocked for its link, yet its description has been read.
  EXPECT_EQ(deep->description, "The deep skill.");
  EXPECT_EQ(p.fingerprint, proposal(env, ws).value().fingerprint);
}

TEST_F(Review, AgentVerdicts) {
  put(user / "installed/SKILL.md", skill("installed"));
  put(app / "bundled/SKILL.md", skill("bundled"));
  // Both agents are created in the regular way, but only "lab" is on the improving list below, so
  // "lab" can be replaced and "kept" cannot.
  ASSERT_TRUE(user_agents::save_files(env, {"lab", "Lab.", {}, "", true, {}}, std::nullopt));
  ASSERT_TRUE(user_agents::save_files(env, {"kept", "Kept.", {}, "", true, {}}, std::nullopt));
  // Written by hand instead of through save_files. It is on the improving list too, and is still
  // blocked because it is not a managed agent.
  put(user_agents::agents_dir(env).value() / "foreign.md", "mine\n");
  put(drafts / ".improving.json", R"({"agents":["lab","foreign"]})");
  put(drafts / "agents/notes.txt", "ignored");
  // A folder is ignored despite its ".md" ending, while the link below is reported as blocked.
  fs::create_directories(drafts / "agents/folder.md");
  fs::create_symlink("/etc/hostname", drafts / "agents/link.md");
  // Takes one skill from each place that is accepted: the user's folder, the application's folder
  // and the drafts.
  put(drafts / "agents/lab.md", draft("installed, bundled, drafted"));
  put(drafts / "skills/drafted/SKILL.md", skill("other"));  // blocked, still counts as drafted
  put(drafts / "agents/kept.md", draft());
  put(drafts / "agents/foreign.md", draft());
  // The pair needs a file system that tells upper from lower case; elsewhere the second write
  // would land in the first file.
  put(drafts / "agents/Plotter.md", draft());
  put(drafts / "agents/plotter.md", draft());
  put(drafts / "agents/broken.md", "no header");
  put(drafts / "agents/con.md", draft());
  put(drafts / "agents/brain.md", draft("exhaustive-search"));
  put(drafts / "agents/missing.md", draft("nowhere"));
  put(drafts / "agents/fresh.md", draft());
  EXPECT_EQ(verdicts(),
            (std::map<std::string, std::string>{
                {"agent link", "blocked: It is a link, not a file."},
                {"agent lab", "replaces"},
                {"skill drafted", "blocked: The folder and the name in SKILL.md must be the same."},
                {"agent kept", "blocked: An agent named \"kept\" already exists."},
                {"agent foreign", "blocked: An agent named \"foreign\" already exists."},
                {"agent Plotter", "blocked: Two drafts are named \"Plotter\"."},
                {"agent plotter", "blocked: Two drafts are named \"plotter\"."},
                {"agent broken", "blocked: The draft must start with a line \"---\"."},
                {"agent con",
                 "blocked: The name cannot be \"CON\": Windows reserves it, with or without an "
                 "extension."},
                {"agent brain",
                 "blocked: The skill \"exhaustive-search\" belongs to Internal knowledge "
                 "and cannot be given to another agent."},
                {"agent missing", "blocked: The skill \"nowhere\" is not installed."},
                {"agent fresh", "new"},
            }));
}

}  // namespace
}  // namespace tep_core::agent_builder
