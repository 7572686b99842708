/*
 * Exercises workflow storage on a scratch folder: definitions kept as text, run documents beneath
 * them, an index from conversations to runs, a trash for removed workflows and imported input
 * files. The fixture gives each of its tests a new environment, and the tests call the storage
 * functions, then look at the disk directly to pin the folder layout. Error messages are compared
 * word for word, so rewording one breaks a test. Several checks pass input that is wrong in two
 * ways, which fixes the order of the validations as well.
 */
#include "core/runs/workflows.hpp"

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/projects/protocol_copy.hpp"
#include "core/runs/links.hpp"
#include "core/runs/testing/index_fixture.hpp"

namespace tep_core::runs::workflows {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Two well-formed run ids one second apart, so kRun2 sorts after kRun; the newest-first check on
// `runs` depends on that.
constexpr const char* kRun = "20260101-120000-ab12";
constexpr const char* kRun2 = "20260101-120001-ab12";

class Workflows : public ::testing::Test {
 protected:
  // Runs before each test. The links hand the environment the real protocol_copy function, so
  // imports in these tests copy actual files.
  void SetUp() override {
    base = fixture.base();
    Links links;
    links.copy_file = &protocol_copy::copy_file;
    fixture.env.set_links(links);
  }
  // Both overloads turn success into "", so a call that succeeds by mistake also fails a
  // comparison with an expected message.
  std::string error_of(const Status& status) { return status ? "" : status.error().message(); }
  template <class T>
  std::string error_of(const Result<T>& result) {
    return result ? "" : result.error().message();
  }
  testing::IndexEnv fixture;
  fs::path base;
};

TEST(WorkflowIds, Tables) {
  // The table covers both length limits: 1 and 64 characters pass here, while 0 and 65 fail below.
  for (const std::string& ok :
       std::vector<std::string>{"a", "7", std::string(64, 'z'), "my-flow-2"}) {
    EXPECT_TRUE(valid_workflow_id(ok)) << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", std::string(65, 'a'), "-a", "Flow", ".trash", "a/b", "a.b"}) {
    EXPECT_FALSE(valid_workflow_id(bad)) << bad;
  }
  // An all-zero date is accepted: the check concerns the shape of the id, not whether the calendar
  // has such a day.
  for (std::string ok : {"20260101-120000-ab12", "00000000-000000-0000"}) {
    EXPECT_TRUE(valid_run_id(ok)) << ok;
  }
  // Each id breaks one part of the shape: an uppercase letter, a suffix of three or five
  // characters instead of four, a wrong separator, a letter among the date digits.
  for (std::string bad : {"20260101-120000-aB12", "20260101-120000-ab1", "20260101-120000-ab123",
                          "20260101x120000-ab12", "2026010a-120000-ab12"}) {
    EXPECT_FALSE(valid_run_id(bad)) << bad;
  }
}

TEST_F(Workflows, SaveReadListAndTheSizeCap) {
  // Spacing, key order and a repeated key come back exactly as saved.
  const std::string text = "{ \"z\":1,\n  \"id\" : \"flow\", \"z\":2 }";
  auto saved = save(fixture.env, "flow", text);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, (base / "workflows" / "flow").string());
  EXPECT_TRUE(fs::is_directory(base / "workflows" / "flow" / "runs"));
  EXPECT_EQ(read(fixture.env, "flow"), text);

  std::string exact = "{\"id\":\"big\",\"pad\":\"";
  // Fills the text to exactly the cap: the opening is 19 characters and the closing quote and
  // brace are 2, so 19 + (cap - 21) + 2 = cap.
  exact += std::string(kDefinitionCap - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kDefinitionCap);
  EXPECT_TRUE(save(fixture.env, "big", exact));
  // The extra space keeps the JSON valid, so size alone is what gets it refused.
  EXPECT_EQ(error_of(save(fixture.env, "big", exact + " ")), "File is too large (512 KiB max)");
  const std::string id_message = "The JSON must be an object with \"id\": \"flow\"";
  // In turn: not an object, no id, an id that is not a string, and an id that differs from the
  // folder's name.
  for (const char* bad : {"[]", "{}", "{\"id\":1}", "{\"id\":\"other\"}"}) {
    EXPECT_EQ(error_of(save(fixture.env, "flow", bad)), id_message) << bad;
  }
  EXPECT_TRUE(error_of(save(fixture.env, "flow", "{")).starts_with("Not valid JSON: "));
  // "{}" would fail the id-in-JSON rule too; the expected message shows that the workflow id is
  // checked first.
  EXPECT_EQ(error_of(save(fixture.env, "Flow", "{}")), "Not a valid workflow id: Flow");

  // Neither folder holds a workflow.json, and `Caps` is no valid id either, so both must be absent
  // from the list.
  fs::create_directories(base / "workflows" / "empty");
  fs::create_directories(base / "workflows" / "Caps");
  auto listed = list(fixture.env);
  ASSERT_TRUE(listed);
  // Comparing whole texts also proves that the refused saves above left the stored definitions
  // unchanged.
  EXPECT_EQ(*listed, (std::vector<std::string>{exact, text}));
}

TEST_F(Workflows, DeleteMovesTheFolderIntoTheTrash) {
  ASSERT_TRUE(save(fixture.env, "flow", "{\"id\":\"flow\"}"));
  ASSERT_TRUE(remove(fixture.env, "flow"));
  EXPECT_FALSE(fs::exists(base / "workflows" / "flow"));
  std::vector<fs::path> trashed;
  for (const auto& entry : fs::directory_iterator(base / "workflows" / ".trash")) {
    // Each removal gets its own folder with a 16-character name, and the workflow keeps its id
    // beneath it.
    EXPECT_EQ(entry.path().filename().string().size(), 16u);
    trashed.push_back(entry.path() / "flow" / "workflow.json");
  }
  // Must be an ASSERT: the next line indexes trashed[0], which does not exist if nothing was
  // moved.
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(read_file(trashed[0]), "{\"id\":\"flow\"}");
  EXPECT_EQ(error_of(remove(fixture.env, "flow")), "No workflow flow");
}

TEST_F(Workflows, RunsAndTheConversationIndex) {
  ASSERT_TRUE(save(fixture.env, "flow", "{\"id\":\"flow\"}"));
  // `origin` is inserted as raw JSON, so callers pass either a quoted string or a bare null.
  auto doc = [](const char* id, const char* origin, const char* workflow = "flow") {
    return fmt::format("{{\"id\":\"{}\",\"workflowId\":\"{}\",\"originSessionId\":{}}}", id,
                       workflow, origin);
  };
  ASSERT_TRUE(save_run(fixture.env, "flow", kRun, doc(kRun, "\"s1\"")));
  // Saving the same run again must not add a second index entry; the count of 1 below checks this.
  ASSERT_TRUE(save_run(fixture.env, "flow", kRun, doc(kRun, "\"s1\"")));
  ASSERT_TRUE(save_run(fixture.env, "flow", kRun2, doc(kRun2, "null")));
  const fs::path index = base / "workflows" / ".conversation-runs" / sha256_hex("s1");
  EXPECT_EQ(std::distance(fs::directory_iterator(index), fs::directory_iterator()), 1);
  EXPECT_EQ(conversation_runs(fixture.env, "s1"), std::vector<std::string>{doc(kRun, "\"s1\"")});
  EXPECT_EQ(conversation_runs(fixture.env, "none"), std::vector<std::string>{});
  // Re-saved from another conversation: the stale entry stays and is passed over.
  ASSERT_TRUE(save_run(fixture.env, "flow", kRun, doc(kRun, "\"s2\"")));
  EXPECT_EQ(conversation_runs(fixture.env, "s1"), std::vector<std::string>{});
  write_file(index / "noseparator", "");
  write_file(index / "flow.notarun", "");

  auto listed = runs(fixture.env, "flow", 500);
  ASSERT_TRUE(listed);
  // kRun was saved last yet is expected second, so the order follows the run id and not the time
  // of saving.
  EXPECT_EQ(*listed, (std::vector<std::string>{doc(kRun2, "null"), doc(kRun, "\"s2\"")}));
  EXPECT_EQ(runs(fixture.env, "flow", 0)->size(), 0u);
  // A well-formed id without a file is a success holding nothing, not an error.
  EXPECT_EQ(run(fixture.env, "flow", "20260101-999999-zzzz").value(), std::nullopt);
  // Both ids are invalid; the message names the run id, so that one is checked before the workflow
  // id.
  EXPECT_EQ(error_of(run(fixture.env, "BAD", "bad")), "Not a valid run id: bad");
  // Spaces alone are not JSON, so getting the size message shows that the cap is applied before
  // parsing.
  EXPECT_EQ(error_of(save_run(fixture.env, "flow", kRun, std::string(kRunCap + 1, ' '))),
            "File is too large (4096 KiB max)");
  EXPECT_EQ(error_of(save_run(fixture.env, "gone", kRun, doc(kRun, "null"))), "No workflow gone");

  // A run file that is a link is not read by `run`, though `runs` lists it.
  fs::remove(base / "workflows" / "flow" / "runs" / (std::string(kRun2) + ".json"));
  // The link points at kRun's readable file, so an empty answer can come only from refusing the
  // link, not from a missing target.
  fs::create_symlink(base / "workflows" / "flow" / "runs" / (std::string(kRun) + ".json"),
                     base / "workflows" / "flow" / "runs" / (std::string(kRun2) + ".json"));
  EXPECT_EQ(run(fixture.env, "flow", kRun2).value(), std::nullopt);
  EXPECT_EQ(runs(fixture.env, "flow", 10)->size(), 2u);
}

TEST_F(Workflows, InputFoldersAreRealAndImportsNeverOverwrite) {
  ASSERT_TRUE(save(fixture.env, "flow", "{\"id\":\"flow\"}"));
  TempDir outside;
  write_file(outside.path() / "data.csv", "first");
  auto imported = import_input(fixture.env, "flow", kRun, outside.path() / "data.csv");
  ASSERT_TRUE(imported) << imported.error().message();
  // The answer is relative to the workflow's `files` folder, as the read further down confirms.
  EXPECT_EQ(*imported, std::string("runs/") + kRun + "/data.csv");
  // Same file name from another folder with other contents: the import must fail and "first" must
  // survive.
  write_file(outside.path() / "again" / "data.csv", "second");
  auto twice = import_input(fixture.env, "flow", kRun, outside.path() / "again" / "data.csv");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("data.csv was not copied into the run: "));
  const fs::path files = base / "workflows" / "flow" / "files";
  EXPECT_EQ(read_file(files / "runs" / kRun / "data.csv"), "first");
  EXPECT_EQ(error_of(import_input(fixture.env, "flow", kRun, outside.path())),
            "Not a file: " + outside.path().string());

  // A planted link where an input folder belongs: nothing is copied outside.
  fs::create_symlink(outside.path(), files / "runs" / kRun2);
  EXPECT_EQ(
      error_of(import_input(fixture.env, "flow", kRun2, outside.path() / "data.csv")),
      (files / "runs" / kRun2).string() + " is a link or not a folder, so the file was not copied");
  // A workflow folder that is a link to elsewhere.
  write_file(outside.path() / "moved" / "workflow.json", "{\"id\":\"moved\"}");
  // The link leads to a folder with a matching definition, so the link itself is the reason for
  // the refusal.
  fs::create_symlink(outside.path() / "moved", base / "workflows" / "moved");
  EXPECT_EQ(error_of(run_files_dir(fixture.env, "moved", kRun)), "Workflow folder has moved");
}

}  // namespace
}  // namespace tep_core::runs::workflows
