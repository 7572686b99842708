// The adoption of a download's staging folder: the project it publishes, and, with the
// process ended after each of its steps, that a listed project is always complete and the
// next adoption of the workspace answers accordingly.
#include "core/projects/adopt_download.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/projects/registry.hpp"
#include "core/projects/test_support.hpp"

namespace tep_core::project {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

constexpr char kId[] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr char kLower[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class AdoptDownload : public testing::ProjectTest {
 protected:
  // A staging folder as the download leaves it.
  fs::path staging(const std::string& name) {
    const fs::path folder = projects() / (".quamor-download-" + name);
    write_file(folder / "Notes" / "intro.md", "# Intro\n");
    write_file(folder / "table.csv", "a,b\n");
    return folder;
  }
  // The project is there whole, or not at all.
  void expect_complete(const fs::path& folder) {
    EXPECT_EQ(read_file(folder / "Notes" / "intro.md"), "# Intro\n");
    EXPECT_EQ(read_file(folder / "table.csv"), "a,b\n");
    EXPECT_EQ(read_file(folder / ".tepwork" / "quamor-web.json"), "{\"version\": 1}\n");
    auto meta = read_meta(folder);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->web_workspace_id, kLower);
    EXPECT_EQ(meta->name, "Field notes");
  }
};

TEST_F(AdoptDownload, PublishesTheCompleteProjectUnderItsFreeName) {
  add_project(projects() / "Field-notes", "p-1", "Field notes");
  auto adopted = adopt_downloaded(base_, staging("a"), "  Field notes ", kId, "{\"version\": 1}\n");
  ASSERT_TRUE(adopted) << adopted.error().message();
  EXPECT_EQ(fs::path(adopted->path).filename(), "Field-notes-2");
  expect_complete(adopted->path);
  EXPECT_FALSE(fs::exists(projects() / ".quamor-download-a"));
  auto again = adopt_downloaded(base_, staging("b"), "Field notes", kLower, "{}");
  EXPECT_EQ(again.error().message(), "already_downloaded");
}

#ifdef ADOPT_DRIVER
int run_driver(const fs::path& base, const fs::path& staging, const std::string& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(ADOPT_DRIVER, ADOPT_DRIVER, base.c_str(), staging.c_str(), kId, step.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Before this was staged, the project was registered first and its files and workspace id
// came after: a process ended in between left a listed project without either.
TEST_F(AdoptDownload, AnAdoptionEndedAfterAnyStepLeavesNoProjectOrTheWholeOne) {
  for (int step = 0; step <= static_cast<int>(AdoptStep::StagingRemoved); ++step) {
    SCOPED_TRACE(step);
    fs::remove_all(projects());
    EXPECT_EQ(run_driver(base_, staging("s"), std::to_string(step)), 9);
    const auto listed = project_dirs(base_);
    ASSERT_LE(listed.size(), 1u);
    const bool published = step >= static_cast<int>(AdoptStep::Published);
    EXPECT_EQ(listed.size(), published ? 1u : 0u);
    if (!listed.empty()) expect_complete(listed[0]);
    // The next download of the workspace answers by what is there.
    auto next = adopt_downloaded(base_, staging("t"), "Field notes", kId, "{\"version\": 1}\n");
    if (published) {
      EXPECT_EQ(next.error().message(), "already_downloaded");
    } else {
      ASSERT_TRUE(next) << next.error().message();
      expect_complete(next->path);
    }
    EXPECT_EQ(project_dirs(base_).size(), 1u);
  }
}
#endif

}  // namespace
}  // namespace tep_core::project
