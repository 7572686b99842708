/*
 * Runs the install against real folders in a test environment and checks the files, messages and
 * engine restarts it leaves. A typical test writes drafts, takes their fingerprint with
 * `reviewed()`, calls `install` and looks at the user's skills, the agents and the staging folder.
 * The hooks in `Links` let tests change files or end the process between two steps, which makes
 * races and crashes repeatable.
 */
#include "core/user_agents/install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/base/testing/files.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/links.hpp"
#include "core/user_agents/skills.hpp"
#include "core/user_agents/testing/agents_env.hpp"

namespace tep_core::agent_builder {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;

// Creates missing parent folders and overwrites an existing file, so tests also use it to change a
// draft.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// `name` goes into the front matter, which has to match the folder name for a replacement or a
// recovery to accept the folder.
std::string skill(const std::string& name, const std::string& body = "body") {
  return "---\nname: " + name + "\ndescription: d\n---\n" + body + "\n";
}
// With no `skills` argument the line is left out altogether instead of being written as an empty
// list.
std::string draft(const std::string& description = "An agent.", const std::string& skills = "") {
  return "---\ndescription: " + description + "\n" +
         (skills.empty() ? "" : "skills: [" + skills + "]\n") + "---\nInstructions.\n";
}

// The members are initialised in the order they are declared, and the later paths are built from
// `fixture`, `env` and `ws`, so that order must stay.
class Install : public ::testing::Test {
 protected:
  user_agents::testing::AgentsEnv fixture{"install"};
  const env::Env& env = fixture.env;
  fs::path ws = fixture.workspace() / "sessions/s1";
  fs::path drafts = ws / "agent-builder";
  fs::path user = user_agents::user_skills_dir(env).value();
  fs::path staging = staging_dir(env).value();

  // Fingerprints the drafts as they are at the time of the call. Where a test calls it decides
  // which changes count as made after the review.
  std::string reviewed() { return proposal(env, ws).value().fingerprint; }
  std::string error(const Result<Installed>& r) { return r ? "" : r.error().message(); }
  // Sorted because directory order is unspecified. A staging folder that does not exist gives an
  // empty list through `ec`.
  std::vector<std::string> staging_entries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(staging, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Install, RefusalsChangeNothing) {
  fs::create_directories(ws);
  // No drafts folder exists yet, so the install ends before it compares the fingerprint "x" with
  // anything.
  EXPECT_EQ(error(install(env, ws, "x")), "Nothing to install.");
  fs::create_directories(drafts);
  // The folder now exists but is empty. Its fingerprint matches, so the refusal comes from the
  // later check for an empty proposal.
  EXPECT_EQ(error(install(env, ws, reviewed())), "Nothing to install.");
  put(drafts / "skills/fresh/SKILL.md", skill("fresh"));
  const std::string fingerprint = reviewed();
  // "bodY" is as long as "body", so a fingerprint based on names and sizes alone would miss the
  // change.
  put(drafts / "skills/fresh/SKILL.md", skill("fresh", "bodY"));
  EXPECT_EQ(error(install(env, ws, fingerprint)),
            "The drafts changed since this summary. Review it again.");
  put(drafts / "agents/con.md", draft());
  // The fingerprint is current, so only the blocked `con` agent stops the install, and it holds
  // back the `fresh` skill as well.
  EXPECT_EQ(error(install(env, ws, reviewed())), "Some items cannot be installed yet.");
  EXPECT_FALSE(fs::exists(user / "fresh"));
  EXPECT_TRUE(fs::exists(drafts / "skills/fresh/SKILL.md"));
  EXPECT_EQ(fixture.restarts, 0);
}

TEST_F(Install, NewAndReplacedItems) {
  put(drafts / "skills/fresh/SKILL.md", skill("fresh"));
  put(drafts / "skills/fresh/tool/run.py", "print(1)");
  put(drafts / "agents/lab.md", draft("Lab.", "fresh"));
  auto done = install(env, ws, reviewed());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(to_json(*done).dump(), R"({"agents":["lab"],"skills":["fresh"]})");
  EXPECT_EQ(read_file(user / "fresh/tool/run.py"), "print(1)");
  EXPECT_EQ(user_agents::get(env, "lab")->skills, std::vector<std::string>{"fresh"});
  EXPECT_FALSE(fs::exists(drafts));
  // Two items were installed but the engine restarts once, after the last of them.
  EXPECT_EQ(fixture.restarts, 1);

  // Replacing both: the skill's new content lands in place with nothing left in staging,
  // and an agent that was not self-improving stays so.
  user_agents::UserAgent lab = user_agents::get(env, "lab").value();
  lab.modifiable = false;
  ASSERT_TRUE(user_agents::save_files(env, lab, std::string("lab")));
  // The first install removed the whole drafts folder, so this file has to be written along with
  // the new drafts. Both names are installed by now, and a skill folder is swapped only for a
  // draft whose status is Replaces.
  put(drafts / ".improving.json", R"({"agents":["lab"],"skills":["fresh"]})");
  put(drafts / "skills/fresh/SKILL.md", skill("fresh", "second"));
  put(drafts / "agents/lab.md", draft("Lab, again."));
  ASSERT_TRUE(install(env, ws, reviewed()));
  EXPECT_EQ(read_file(user / "fresh/SKILL.md"), skill("fresh", "second"));
  EXPECT_FALSE(fs::exists(user / "fresh/tool")) << "the whole skill folder is replaced";
  EXPECT_EQ(user_agents::get(env, "lab")->description, "Lab, again.");
  EXPECT_FALSE(user_agents::get(env, "lab")->modifiable);
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});
}

// An agent that keeps writing drafts after the review must not get an unreviewed change
// installed: what is installed is the copy the fingerprint was checked against.
TEST_F(Install, WritesAfterTheCheckAreNotInstalled) {
  put(drafts / "agents/lab.md", draft("Reviewed."));
  const std::string fingerprint = reviewed();
  // Runs when the copy is complete but not yet checked. The copy still has the reviewed
  // fingerprint, so the install goes on, and neither the edited `lab` nor the added `extra` may
  // show up in the result.
  env.set_links(Links{.after_copy = [&] {
    put(drafts / "agents/lab.md", draft("Sneaked in.", "exhaustive-search"));
    put(drafts / "agents/extra.md", draft("Nobody saw me."));
  }});
  auto done = install(env, ws, fingerprint);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->agents, std::vector<std::string>{"lab"});
  EXPECT_EQ(user_agents::get(env, "lab")->description, "Reviewed.");
  EXPECT_TRUE(user_agents::get(env, "lab")->skills.empty());
  EXPECT_FALSE(user_agents::get(env, "extra"));
}

TEST_F(Install, AFailureMidwayKeepsWhatWasInstalled) {
  for (const char* name : {"a", "b", "c"}) put(drafts / "skills" / name / "SKILL.md", skill(name));
  put(drafts / "agents/lab.md", draft());
  // The hook counts staged skills: `a` makes 1 and installs, `b` makes 2 and finds a plain file in
  // its place. Its draft is New, so a taken destination is refused.
  int staged = 0;
  env.set_links(Links{.after_step = [&](std::string_view step) {
    if (step == "staged" && ++staged == 2) put(user / "b", "in the way");
  }});
  EXPECT_EQ(error(install(env, ws, reviewed())),
            "Could not install the skill \"b\": The installed skill changed. Review the summary "
            "again.");
  // `a` stays installed and its draft is gone, while `b`, `c` and the agent keep theirs. The one
  // restart is for `a`.
  EXPECT_TRUE(fs::exists(user / "a/SKILL.md"));
  EXPECT_FALSE(fs::exists(drafts / "skills/a"));
  EXPECT_TRUE(fs::exists(drafts / "skills/b") && fs::exists(drafts / "skills/c"));
  EXPECT_TRUE(fs::exists(drafts / "agents/lab.md"));
  EXPECT_EQ(fixture.restarts, 1);
}

// The process ends at each step of a skill swap; whatever it left, the next install either
// puts the set-aside skill back (and says so) or goes on normally.
TEST_F(Install, AnInterruptedSwapIsRecoveredByTheNextInstall) {
  put(user / "s/SKILL.md", skill("s", "installed"));
  for (const char* step : {"staged", "set-aside", "in-place"}) {
    SCOPED_TRACE(step);
    // Written again in each round, because the install that ends a round removes the drafts
    // folder.
    put(drafts / ".improving.json", R"({"skills":["s"]})");
    put(drafts / "skills/s/SKILL.md", skill("s", std::string("new at ") + step));
    const std::string fingerprint = reviewed();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child sets the hook on its own copy of the process memory, so the parent's later
      // installs run without it.
      env.set_links(Links{.after_step = [&](std::string_view at) {
        // `_exit` runs no destructors, so the staged folders and the copy of the drafts stay
        // behind as after a crash. Code 0 means the step was reached; the child ends with 1 if the
        // install returns first.
        if (at == step) ::_exit(0);
      }});
      (void)install(env, ws, fingerprint);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only "set-aside" falls between the two renames. At "staged" the old folder is still there,
    // and at "in-place" the new one already is.
    const bool missing = !fs::exists(user / "s");
    EXPECT_EQ(missing, std::string(step) == "set-aside");
    auto next = install(env, ws, reviewed());
    if (missing) {
      EXPECT_EQ(error(next),
                "An interrupted skill installation was restored. Review the summary again.");
      EXPECT_TRUE(fs::exists(user / "s/SKILL.md"));
      // The first call only restored the folder, so a second one with a new fingerprint does the
      // actual replacement.
      next = install(env, ws, reviewed());
    }
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(read_file(user / "s/SKILL.md"), skill("s", std::string("new at ") + step));
  }
}

// Of the four entries only `gone` qualifies. `exists` already has a folder at its destination, the
// SKILL.md in `named` declares "other", and `fresh` ends in `.new`.
TEST_F(Install, RecoveryLeavesWhatItCannotPutBack) {
  put(staging / "gone.0123456789abcdef.old/SKILL.md", skill("gone"));
  put(staging / "exists.0123456789abcdef.old/SKILL.md", skill("exists"));
  put(user / "exists/SKILL.md", skill("exists"));
  put(staging / "named.0123456789abcdef.old/SKILL.md", skill("other"));
  put(staging / "fresh.0123456789abcdef.new/SKILL.md", skill("fresh"));
  EXPECT_TRUE(recover_skill_swaps(env).value());
  EXPECT_EQ(read_file(user / "gone/SKILL.md"), skill("gone"));
  EXPECT_EQ(staging_entries(),
            (std::vector<std::string>{"exists.0123456789abcdef.old", "fresh.0123456789abcdef.new",
                                      "named.0123456789abcdef.old"}));
  // Nothing is left to restore, so a second run reports false and a following install would not be
  // stopped.
  EXPECT_FALSE(recover_skill_swaps(env).value());
}

}  // namespace
}  // namespace tep_core::agent_builder
