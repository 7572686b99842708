// The source commands through the real dispatcher on a real project folder: linking and
// unlinking with the snapshot that follows only a change, the admission that comes before
// everything, arguments refused before any work, and forgetting eLabFTW connections.
#include "apps/desktop/commands/sources.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/env/coordinator.hpp"
#include "core/platform/credential_store.hpp"
#include "core/projects/links.hpp"
#include "core/sources/elabftw.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::write_file;

// Every test starts with its own HOME, data directory and base folder in the sandbox, an in-memory
// credential store and one project named Lab. Commands go through the dispatcher, and a refusal
// comes back from value_or_error as a string that begins with "!", so answers and errors are
// compared in the same way.
class SourceCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    home_.emplace("HOME", (root_.path() / "home").string());
    fs::create_directories(root_.path() / "home");
    base_ = root_.path() / "base";
    fs::create_directories(base_ / "projects");
    // Written before manage_env, which is given the same data directory, so that the projects of
    // the test land under base_ and not in a default place.
    write_file(root_.path() / "data" / "runtime" / "base-workspace.txt", base_.string());
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "test");
    // The request comes from the blocking pool while the test thread reads the count, hence the
    // lock here and in snapshots().
    env().set_links(tep_core::project::Links{.request_snapshot = [this](const fs::path& folder) {
      std::lock_guard lock(mutex_);
      snapshots_.push_back(folder);
    }});
    tep_core::platform::set_credential_store_for_tests(keychain_.factory());
    // Comes last because it needs the environment, the links and the store. Creating the project
    // requests no snapshot, which ArgumentsAreReadBeforeAnything relies on when it expects 0.
    project_ = value_or_error("create_project", {{"name", "Lab"}}).at("id").get<std::string>();
  }
  // The base class ends first, while the fake store and the sandbox HOME are still in force; only
  // then are they taken away.
  void TearDown() override {
    CommandTest::TearDown();
    tep_core::platform::set_credential_store_for_tests({});
    home_.reset();
  }
  tep_core::env::Env env() { return app::env_of(app_); }
  std::size_t snapshots() {
    std::lock_guard lock(mutex_);
    return snapshots_.size();
  }

  fs::path base_;
  std::string project_;
  std::optional<tep_core::testing::ScopedEnv> home_;
  tep_core::platform::MemoryCredentials keychain_;
  std::mutex mutex_;
  std::vector<fs::path> snapshots_;
};

const Json kDrive = {{"kind", "google-drive"}, {"id", "abc"}, {"name", "Papers"}};

TEST_F(SourceCommands, LinkListAndUnlinkWithASnapshotAfterEachChange) {
  EXPECT_EQ(value_or_error("biome_sources", {{"projectId", project_}}), Json::array());
  // Later counts are relative to this one, so the test does not depend on what the setup
  // requested.
  const std::size_t before = snapshots();
  const Json linked = value_or_error("change_biome_source",
                                     {{"projectId", project_}, {"source", kDrive}, {"add", true}});
  EXPECT_EQ(linked, Json::array({kDrive}));
  EXPECT_EQ(snapshots(), before + 1);
  // The array form reads as the object form.
  EXPECT_EQ(value_or_error("change_biome_source", {{"projectId", project_},
                                                   {"source", Json::array({0, "abc", "Other"})},
                                                   {"add", true}}),
            Json::array({kDrive}));
  // Adding id "abc" again under the name "Other" left one entry, still named "Papers": the name
  // does not make a second source. This reads the list back through a separate command instead of
  // trusting the answer of the change.
  EXPECT_EQ(value_or_error("biome_sources", {{"projectId", project_}}), Json::array({kDrive}));

  // A refused change requests no snapshot.
  const std::size_t linked_count = snapshots();
  // The id "a b" reads as a well-formed argument, so the refusal comes from bs::add and not from
  // the argument reader.
  EXPECT_EQ(value_or_error("change_biome_source",
                           {{"projectId", project_},
                            {"source", {{"kind", "google-drive"}, {"id", "a b"}, {"name", "x"}}},
                            {"add", true}}),
            "!This is not a source Quamor can read.");
  EXPECT_EQ(value_or_error("change_biome_source",
                           {{"projectId", "0123456789abcdef"}, {"source", kDrive}, {"add", true}}),
            "!project not found");
  EXPECT_EQ(snapshots(), linked_count);

  EXPECT_EQ(value_or_error("change_biome_source",
                           {{"projectId", project_}, {"source", kDrive}, {"add", false}}),
            Json::array());
  EXPECT_EQ(snapshots(), linked_count + 1);
}

TEST_F(SourceCommands, ArgumentsAreReadBeforeAnything) {
  // The handler reads projectId, source and add in that order, all before it hands work to the
  // pool.
  const Json missing_add =
      value_or_error("change_biome_source", {{"projectId", project_}, {"source", kDrive}});
  EXPECT_NE(missing_add.get<std::string>().find("add"), std::string::npos) << missing_add;
  const Json bad_source = value_or_error(
      "change_biome_source", {{"projectId", project_},
                              {"source", {{"kind", "dropbox"}, {"id", "x"}, {"name", "n"}}},
                              {"add", true}});
  EXPECT_NE(bad_source.get<std::string>().find("invalid args `source`"), std::string::npos)
      << bad_source;
  EXPECT_NE(bad_source.get<std::string>().find("unknown variant `dropbox`"), std::string::npos)
      << bad_source;
  EXPECT_EQ(snapshots(), 0u);
  // Looks at the disk too: a refused argument must not leave a sources folder behind in the
  // project.
  EXPECT_FALSE(fs::exists(base_ / "projects" / "Lab" / ".quamor" / "sources"));
}

TEST_F(SourceCommands, MaintenanceRefusesEvenAnUnknownProject) {
  auto* library = env().library().value();
  // Held in a local until the test ends, so the change below runs while maintenance is still
  // active.
  auto maintenance = library->try_maintenance();
  ASSERT_TRUE(maintenance) << maintenance.error().message();
  // The dispatcher's own admission refuses first; the command's admission is the same words.
  EXPECT_EQ(value_or_error("change_biome_source",
                           {{"projectId", "0123456789abcdef"}, {"source", kDrive}, {"add", true}}),
            "!Library maintenance is in progress");
}

TEST_F(SourceCommands, BrowsingWithoutASourceIsTheGoogleDrive) {
  EXPECT_EQ(value_or_error("browse_source"),
            "!Google import is not available in this build of Quamor.");
  // The malformed page is reported instead of the missing Google import, so the page is checked
  // first.
  EXPECT_EQ(value_or_error("browse_source", {{"page", "a b"}}), "!Not a page of this folder.");
}

TEST_F(SourceCommands, ForgetElabftw) {
  const std::string id(32, 'A');
  keychain_.put(tep_core::elabftw::kService, id, "{}");
  EXPECT_EQ(value_or_error("forget_elabftw", {{"credentialId", id}}), nullptr);
  EXPECT_EQ(keychain_.size(), 0u);
  // Forgetting an id that is no longer stored succeeds, so a repeated request does no harm.
  EXPECT_EQ(value_or_error("forget_elabftw", {{"credentialId", id}}), nullptr);
  // One character short, one too long, and the right length with a character that is not
  // hexadecimal. The upper-case id above is accepted.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'g')})
    EXPECT_EQ(value_or_error("forget_elabftw", {{"credentialId", bad}}),
              "!Invalid eLabFTW credential reference.");
  // The id is already gone, yet the injected failure still surfaces: the removal is attempted each
  // time, and an error of the store is not taken for "nothing stored".
  keychain_.fail_next(tep_core::platform::MemoryCredentials::Op::Remove, 1);
  EXPECT_EQ(value_or_error("forget_elabftw", {{"credentialId", id}}),
            "!Unlock the OS credential store and try again.");
}

}  // namespace
}  // namespace vexa_workbench::commands
