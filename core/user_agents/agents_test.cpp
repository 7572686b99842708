/*
 * Runs the agent operations against real files in the fixture's folder and checks both the
 * returned status and what is left on disk. Tests create agents through save or lay raw files down
 * beside them, then read the folder and the engine configuration back. The fixture counts engine
 * restarts and can make one fail, which shows when an operation reached its last step. Error texts
 * are compared word for word, so rewording a message means changing it here too.
 */
#include "core/user_agents/agents.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/files.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/user_agents/testing/agents_env.hpp"

namespace tep_core::user_agents {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;

class AgentOperations : public ::testing::Test {
 protected:
  // Members initialise in the order they are declared: env refers into fixture, and folder and
  // config are worked out from env, so fixture has to stay first.
  testing::AgentsEnv fixture{"agent-ops"};
  const env::Env& env = fixture.env;
  fs::path folder = agents_dir(env).value();
  fs::path config = engine_config::effective_config_file(env).value();

  // Without a mascot argument the agent carries none, which save treats as "keep the stored one"
  // rather than as a removal.
  static UserAgent agent(const std::string& name, std::optional<Mascot> mascot = std::nullopt) {
    return {name, "Does " + name + ".", {}, "", true, std::move(mascot)};
  }
  // Writes the file directly, bypassing save and its checks, so a test can lay down foreign,
  // damaged or clashing files. The folder is created first because it may not exist before the
  // first save.
  void put(const std::string& file, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary) << text;
  }
  // Success becomes the empty text, so one comparison with a message also fails when the call
  // unexpectedly succeeded.
  std::string error(const Status& status) { return status ? "" : status.error().message(); }
};

TEST_F(AgentOperations, CreateChangeRenameAndDelete) {
  ASSERT_TRUE(save(env, agent("lab", Mascot{"teal", "cap"}), std::nullopt));
  EXPECT_EQ(fixture.restarts, 1);
  EXPECT_EQ(get(env, "lab")->mascot, (Mascot{"teal", "cap"}));
  EXPECT_EQ(read_file(folder / "lab.mascot.json"), R"({"color":"teal","accessory":"cap"})");

  // No previous name means "create", so both an exact match and one differing in letter case are
  // refused.
  EXPECT_EQ(error(save(env, agent("LAB"), std::nullopt)), "An agent named \"LAB\" already exists.");
  EXPECT_EQ(error(save(env, agent("lab"), std::nullopt)), "An agent named \"lab\" already exists.");

  // The configuration carries the agent's settings under "user/lab"; a case-only rename
  // moves file, mascot and settings.
  ASSERT_TRUE(engine_config::write_config_text(
      config, R"({"model":"m","agent":{"user/lab":{"model":"x/y"}}})"));
  UserAgent changed = agent("lab");
  changed.description = "Changed in place.";
  ASSERT_TRUE(save(env, changed, std::string("lab")));
  EXPECT_EQ(get(env, "lab")->description, "Changed in place.");
  EXPECT_EQ(get(env, "lab")->mascot, (Mascot{"teal", "cap"})) << "saving without a mascot keeps it";
  // An in-place change must leave the settings entry alone; a rename or delete is what moves or
  // removes it.
  EXPECT_NE(read_file(config).find("user/lab"), std::string::npos);

  // The old file "lab.md" clashes with "Lab" when case is ignored, so this passes because the
  // previous name is exempt from the clash check.
  ASSERT_TRUE(save(env, agent("Lab"), std::string("lab")));
  EXPECT_FALSE(fs::exists(folder / "lab.md"));
  EXPECT_EQ(get(env, "Lab")->mascot, (Mascot{"teal", "cap"}));
  // The quotes in the search text pin the whole key, so the new entry must exist and the old one
  // must be gone, not merely be joined by a copy.
  EXPECT_NE(read_file(config).find("\"user/Lab\""), std::string::npos);
  EXPECT_EQ(read_file(config).find("\"user/lab\""), std::string::npos);
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::group_all, fs::perms::none);

  ASSERT_TRUE(delete_agent(env, "Lab"));
  EXPECT_FALSE(fs::exists(folder / "Lab.md"));
  EXPECT_FALSE(fs::exists(folder / "Lab.mascot.json"));
  // With its last entry removed, the "agent" object itself goes too, instead of staying behind
  // empty.
  EXPECT_EQ(read_file(config).find("\"agent\""), std::string::npos);
  // Create, change, rename and delete restart the engine once each; the two refused saves add
  // nothing.
  EXPECT_EQ(fixture.restarts, 4);
}

TEST_F(AgentOperations, ForeignFilesAreNeverTouched) {
  put("notes.md", "# my own notes\n");
  EXPECT_EQ(error(save(env, agent("notes"), std::nullopt)),
            "An agent named \"notes\" already exists.");
  EXPECT_EQ(existing(env, "notes").value(), AgentSlot::Foreign);
  // The previous name is checked before the new file is written, so a refused rename leaves no
  // "other.md" behind.
  EXPECT_EQ(error(save(env, agent("other"), std::string("notes"))),
            "The file of \"notes\" was not made by Quamor, so Quamor will not change it.");
  EXPECT_EQ(error(save(env, agent("other"), std::string("ghost"))),
            "There is no agent named \"ghost\".");
  EXPECT_EQ(error(delete_agent(env, "notes")),
            "The file of \"notes\" was not made by Quamor, so Quamor will not change it.");
  EXPECT_EQ(read_file(folder / "notes.md"), "# my own notes\n");
  EXPECT_FALSE(fs::exists(folder / "other.md"));

  ASSERT_TRUE(save(env, agent("lab"), std::nullopt));
  EXPECT_EQ(existing(env, "lab").value(), AgentSlot::Managed);
  // Only "lab.md" exists, yet "Lab" is Foreign rather than Free: a name differing in case alone is
  // taken but does not address the managed agent.
  EXPECT_EQ(existing(env, "Lab").value(), AgentSlot::Foreign);
  EXPECT_EQ(existing(env, "free").value(), AgentSlot::Free);
  EXPECT_EQ(existing(env, "con").error().message(),
            "The name cannot be \"CON\": Windows reserves it, with or without an extension.");
}

TEST_F(AgentOperations, RosterMascotsAndRefresh) {
  EXPECT_EQ(roster(env), "");
  // Names that differ only in case cannot be created side by side; a roster still has to
  // order what it finds, so the second one is laid down directly.
  for (const char* name : {"b", "A"}) ASSERT_TRUE(save_files(env, agent(name), std::nullopt));
  // Holding "A.md" and "a.md" together needs a file system that tells letter case apart.
  put("a.md", render(agent("a")));
  put("foreign.md", "---\nnot ours\n");
  // This pair does not count as a valid mascot: "a" is missing from the map below, and get still
  // returns the agent, just without a mascot.
  put("a.mascot.json", R"({"color":"green","accessory":"none"})");
  put("b.mascot.json", R"({"color":"pink","accessory":"beanie"})");
  EXPECT_EQ(roster(env),
            "\n# The lab's agents\n\nThe researcher can hand a request to one of these agents by "
            "typing @ in the message box and picking it. You cannot call them yourself.\n\n"
            "- A: Does A.\n- a: Does a.\n- b: Does b.\n");
  EXPECT_EQ(mascots_json(mascots(env)).dump(), R"({"b":{"color":"pink","accessory":"beanie"}})");
  EXPECT_FALSE(get(env, "a")->mascot);

  // A person's edit outside the fields is put back; a broken header is left alone and
  // reported on standard error; an unchanged file is not written.
  std::string edited = read_file(folder / "a.md");
  edited.insert(edited.find("# Your role"), "A line a person added.\n");
  put("a.md", edited);
  std::string broken = read_file(folder / "b.md");
  // Swapping the opening brace for a bracket spoils the header's JSON but leaves the file
  // recognisable as application-made, so it is reported, while "foreign.md" is passed over
  // silently.
  broken.replace(broken.find("{\"description\""), 1, "[");
  put("b.md", broken);
  const auto before = fs::last_write_time(folder / "A.md");
  ::testing::internal::CaptureStderr();
  refresh(env);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(folder / "a.md"), render(agent("a")));
  EXPECT_EQ(read_file(folder / "b.md"), broken);
  EXPECT_EQ(read_file(folder / "foreign.md"), "---\nnot ours\n");
  EXPECT_EQ(fs::last_write_time(folder / "A.md"), before);
  EXPECT_EQ(err, "left the agent file " + (folder / "b.md").string() +
                     " as it is: The file of the agent \"b\" is damaged and cannot be read.\n");
}

// save takes the write admission, save_files takes it again, and the engine restart takes
// it a third time on the same thread; maintenance refuses all of them.
TEST_F(AgentOperations, AdmissionIsTakenAgainInsideASaveAndMaintenanceRefusesIt) {
  ASSERT_TRUE(save(env, agent("nested"), std::nullopt));
  EXPECT_EQ(fixture.restarts, 1);
  // The maintenance handle lives to the end of the test, so both calls below meet it while it is
  // held.
  auto maintenance = env.library().value()->try_maintenance();
  ASSERT_TRUE(maintenance);
  EXPECT_EQ(error(save(env, agent("later"), std::nullopt)), "Library maintenance is in progress");
  EXPECT_EQ(error(delete_agent(env, "nested")), "Library maintenance is in progress");
  EXPECT_TRUE(fs::exists(folder / "nested.md"));
}

TEST_F(AgentOperations, AFailedRestartIsReportedAfterTheFilesAreSaved) {
  fixture.restart_error = "The engine did not start again.";
  // A failed status from save does not mean nothing changed: the restart comes last, and the files
  // written before it stay.
  EXPECT_EQ(error(save(env, agent("lab"), std::nullopt)), "The engine did not start again.");
  EXPECT_TRUE(fs::exists(folder / "lab.md"));
}

}  // namespace
}  // namespace tep_core::user_agents
