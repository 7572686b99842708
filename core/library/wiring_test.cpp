// Once wired, the layers below the library see the journal: stored paths of the old library
// resolve to their new places and the runtime knows the library is internal.
#include "core/library/wiring.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/library/migration_journal.hpp"
#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;

TEST(LibraryWiring, JournalReachesFileLayerAndRuntime) {
  const fs::path dir = fs::path(::testing::TempDir()) / "library-wiring";
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  const auto env = env::Env::create(dir / "data", dir / "res", std::nullopt, "test");
  workspace_files::Links files;
  link_library(files);
  env.set_links(files);

  // No journal: paths pass unchanged, ".." is refused, the phase is NotNeeded.
  EXPECT_EQ(*workspace_files::mapped_path(env, "/old/lib/a.txt"), fs::path("/old/lib/a.txt"));
  EXPECT_FALSE(workspace_files::mapped_path(env, "/old/../etc").has_value());
  EXPECT_EQ(*env.links<runtime::Links>()->migration_phase(env), MigrationPhase::NotNeeded);

  Journal journal;
  journal.status.root = dir / "data" / "library";
  journal.status.migration = MigrationPhase::Complete;
  journal.status.mappings = {{"/old/lib", dir / "data" / "library" / "projects" / "p"}};
  journal.recovery = dir / "data" / "library-recovery-0123456789abcdef0123";
  ASSERT_TRUE(save(dir / "data", journal).has_value());

  EXPECT_EQ(*workspace_files::mapped_path(env, "/old/lib/a.txt"),
            dir / "data" / "library" / "projects" / "p" / "a.txt");
  EXPECT_EQ(*env.links<runtime::Links>()->migration_phase(env), MigrationPhase::Complete);

  // A journal that cannot be trusted stops every translation with its sentence.
  { std::ofstream(dir / "data" / kJournalFile) << "{"; }
  auto refused = workspace_files::mapped_path(env, "/old/lib/a.txt");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("Library recovery record is unreadable"),
            std::string::npos);
}

}  // namespace
}  // namespace tep_core::library
