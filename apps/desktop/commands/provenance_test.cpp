// The provenance and snapshot commands end to end through the dispatcher, on a real
// library folder with real git.
#include "apps/desktop/commands/provenance.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/testing/files.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::provenance::testing::git_out;
using tep_core::provenance::testing::GitSandbox;
using tep_core::provenance::testing::trimmed;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Keeps the active workspace in the internal library and replaces the interpreter, so that only
// git and the files are real.
class ProvenanceCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    fs::create_directories(library_);
    // The version given here comes back as env.app in each record's captured environment.
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "4.5.6");
    // A stand-in interpreter as the shared choice, so the capture is quick and known.
    const fs::path python = root_.path() / "bin" / "python";
    // Answers --version with a version line and any other call with one package line, which fixes
    // both the package count and the lockfile text below.
    write_file(python,
               "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'Python 3.42.0'; exit 0; }\n"
               "echo 'numpy==9'\n");
    // The script must be executable, or the capture couldn't start it.
    fs::permissions(python, fs::perms::owner_all);
    // The path is captured by value, because the link is called long after this local is gone.
    app::env_of(app_).set_links(tep_core::provenance::Links{
        .python_bin = [python](const auto&) { return std::optional<std::string>(python); }});
  }

  GitSandbox git_;
  // May use root_ here, since members of the base exist before those of the derived class.
  fs::path library_ = root_.path() / "data" / "library";
};

TEST_F(ProvenanceCommands, RecordListAndSnapshot) {
  write_file(library_ / "notes" / "a.md", "# A\n");
  Json record = value_or_error("record_provenance", {{"path", "notes/a.md"},
                                                     {"tool", "editor"},
                                                     {"content", std::string(150'000, 'c')},
                                                     {"log", std::string(150'000, 'l')},
                                                     {"sessionId", nullptr}});
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record["path"], "notes/a.md");
  EXPECT_EQ(record["version"], 1);
  // A null argument counts as absent and leaves no key in the record.
  EXPECT_FALSE(record.contains("sessionId"));
  // 150,000 characters went in, so the content was shortened on the way; the log of the same
  // length is kept whole.
  EXPECT_EQ(record["content"].get<std::string>().size(), 100'016u);
  EXPECT_EQ(record["log"].get<std::string>().size(), 150'000u);
  EXPECT_EQ(record["env"]["python"], "3.42.0");
  EXPECT_EQ(record["env"]["app"], "4.5.6");
  EXPECT_EQ(record["env"]["packages"]["count"], 1);
  // The version number goes between stem and extension: a.md in version 1 becomes a.v1.md.
  EXPECT_EQ(record["snapshot"]["path"], ".tepwork/versions/notes/a.v1.md");
  // The recording was committed at once.
  EXPECT_EQ(
      trimmed(git_out(library_, {"log", "-1", "--format=%s", "refs/tepwork/snapshots/master"})),
      "Record notes/a.md");

  Json listed = value_or_error("list_provenance", {{"path", "notes/a.md"}});
  ASSERT_EQ(listed.size(), 1u);
  // What was read back equals what the command answered, shortened content included.
  EXPECT_EQ(listed[0], record);
  // A path without versions is an empty list, while a path that leaves the workspace is an error.
  EXPECT_EQ(value_or_error("list_provenance", {{"path", "never.md"}}), Json::array());
  EXPECT_EQ(value_or_error("list_provenance", {{"path", "../x"}}),
            "!path must stay inside the workspace");

  std::string hash = record["env"]["packages"]["hash"];
  // The text lacks the newline that echo printed.
  EXPECT_EQ(value_or_error("read_env_lockfile", {{"hash", hash}}), "numpy==9");
  EXPECT_EQ(value_or_error("read_env_lockfile", {{"hash", "../x"}}), "!invalid lockfile id");

  // A folder inside the library records there, not in the active workspace.
  fs::create_directories(library_ / "projects" / "p");
  // No r.csv exists in that folder; the record is made all the same.
  Json other = value_or_error(
      "record_provenance",
      {{"path", "r.csv"}, {"tool", "t"}, {"directory", (library_ / "projects" / "p").string()}});
  ASSERT_TRUE(other.is_object()) << other.dump();
  EXPECT_TRUE(fs::exists(library_ / "projects" / "p" / ".tepwork" / "provenance.jsonl"));
  EXPECT_EQ(value_or_error("record_provenance",
                           {{"path", "r.csv"}, {"tool", "t"}, {"directory", "relative"}}),
            "!workspace directory must be absolute");
}

TEST_F(ProvenanceCommands, CommitWorkspaceSnapshotAnswersWhetherItCommitted) {
  write_file(library_ / "a.txt", "a");
  EXPECT_EQ(value_or_error("commit_workspace_snapshot", {{"message", "mine"}}), true);
  // Nothing changed since the last commit, so the answer is false and not an error, even with the
  // same message.
  EXPECT_EQ(value_or_error("commit_workspace_snapshot", {{"message", "mine"}}), false);
  write_file(library_ / "a.txt", "b");
  EXPECT_EQ(value_or_error("commit_workspace_snapshot", {{"message", "mine 2"}}), true);
  EXPECT_EQ(
      trimmed(git_out(library_, {"log", "-1", "--format=%s", "refs/tepwork/snapshots/master"})),
      "mine 2");
  // The message is required; without it the command fails before any commit.
  EXPECT_TRUE(value_or_error("commit_workspace_snapshot").get<std::string>().starts_with("!"));
}

}  // namespace
}  // namespace vexa_workbench::commands
