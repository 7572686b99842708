// The start-up's preparation of the Env: nothing answers from the state a crash left.
#include "apps/desktop/app/run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/layout.hpp"
#include "core/projects/links.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/rename.hpp"

namespace vexa_workbench::app {
namespace {

namespace fs = std::filesystem;
namespace project = tep_core::project;

// A rename ended by a crash right after its folder moved: the start-up completes it before
// the Env is shared, so the first listing (a command's or the gateway's) shows the new name.
TEST(PrepareEnv, CompletesAHalfDoneProjectRenameBeforeAnythingAnswers) {
  tep_core::testing::TempDir root{"prepare-env"};
  fs::create_directories(root.path() / "home");
  tep_core::testing::ScopedEnv home("HOME", (root.path() / "home").string());
  const fs::path data = root.path() / "data";
  auto env = tep_core::env::Env::create(data, root.path() / "res", std::nullopt, "1.0.0");
  const fs::path base = tep_core::env::base_workspace_dir(env).value();
  project::ProjectMeta meta;
  meta.id = "p1";
  meta.name = "Old";
  meta.created_at = 1;
  ASSERT_TRUE(project::write_meta(base / "projects" / "Old", meta));

  // The rename runs in a child that ends the moment the folder has moved.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto crashing = tep_core::env::Env::create(data, root.path() / "res", std::nullopt, "1.0.0");
    project::Links links;
    links.relink = [](const tep_core::env::Env&, const std::string&,
                      const fs::path&) -> tep_core::Status { ::_exit(9); };
    crashing.set_links(links);
    (void)project::rename_project(crashing, "p1", "New");
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the rename did not end midway";
  auto half = project::list_projects(env).value();
  ASSERT_EQ(half.size(), 1u);
  ASSERT_EQ(half[0].name, "Old") << "the folder moved, its document not yet";

  prepare_env(env, nullptr);
  auto listed = project::list_projects(env).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "New");
  EXPECT_EQ(fs::path(listed[0].path).filename(), "New");
  EXPECT_EQ(listed[0].moved_from, std::vector<std::string>{(base / "projects" / "Old").string()});
}

}  // namespace
}  // namespace vexa_workbench::app
