#include "core/library/migration_driver.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/library/coordinator.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file and folder below `root` with its content, to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    // The coordinator's lock files come and go with every admission.
    if (e.path().extension() != ".lock")
      out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

class LibraryStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(documents);
    reset_init_hooks();
  }
  void TearDown() override {
    reset_init_hooks();
    fs::remove_all(top);
  }

  fs::path top = fs::canonical(fs::temp_directory_path()) / ("startup-" + random_hex(6));
  fs::path data = top / "data";
  fs::path documents = top / "Documents";
  env::Env env = env::Env::create(data, top / "resources", documents, "test");
};

TEST_F(LibraryStartUp, FreshMachineGetsAnEmptyInternalLibraryOnce) {
  write_file(pointer(data, "active-workspace.txt"), " /some/where\n");
  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  EXPECT_EQ(s->root, data / "library");
  EXPECT_TRUE(s->mappings.empty());
  EXPECT_TRUE(fs::is_directory(data / "library/projects"));
  EXPECT_TRUE(fs::is_directory(data / "library/sessions"));
  EXPECT_EQ(fs::status(data / "library").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(pointer(data, "base-workspace.txt")), (data / "library").string());
  auto journal = read_journal(env);
  ASSERT_TRUE(journal && *journal);
  EXPECT_EQ((*journal)->active, " /some/where\n");
  EXPECT_EQ((*journal)->base, std::nullopt);
  EXPECT_FALSE((*journal)->had_database);
  EXPECT_FALSE(fs::exists((*journal)->recovery));  // named, never created

  // Every later start only confirms the journal, even while other library work runs.
  auto coordinator = env.library();
  ASSERT_TRUE(coordinator);
  auto admission = (*coordinator)->try_write();
  ASSERT_TRUE(admission);
  auto again = prepare(env);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *s);

  fs::remove_all(data / "library");
  EXPECT_EQ(prepare(env).error().message(),
            "The internal library is unavailable. Restore it before restarting Quamor.");
}

TEST_F(LibraryStartUp, AnOlderLibraryIsLeftExactlyAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const fs::path custom = top / "Custom";
  const std::vector<Case> cases = {
      {"Documents library", [&] { write_file(documents / "Quamor/projects/p/a.txt", "a"); },
       kMoveNotAvailable},
      {"custom folder with a project",
       [&] {
         write_file(pointer(data, "base-workspace.txt"), custom.string() + "\n");
         write_file(custom / "projects/p/.tepwork/project.json", "{}");
       },
       kMoveNotAvailable},
      {"custom folder that vanished",
       [&] { write_file(pointer(data, "base-workspace.txt"), custom.string()); },
       "Connect or restore the existing library at " + custom.string() + " before retrying"},
      {"relative saved base", [&] { write_file(pointer(data, "base-workspace.txt"), "rel/lib"); },
       "The saved library path is not absolute"},
      {"conversation in the missing Documents library",
       [&] {
         InitHooks hooks;
         hooks.sessions =
             [&](const fs::path&) -> Result<std::vector<std::pair<std::string, std::string>>> {
           return std::vector<std::pair<std::string, std::string>>{
               {"ses_1", (documents / "Quamor/sessions/s1").string()}};
         };
         install_init_hooks(std::move(hooks));
       },
       "Connect or restore the existing library at " + (documents / "Quamor").string() +
           " before retrying"},
      {"an earlier attempt's journal",
       [&] {
         Journal j;
         j.status.root = data / "library";
         j.status.migration = MigrationPhase::Prepared;
         j.recovery = data / "library-recovery-00000000000000000000";
         ASSERT_TRUE(save(data, j));
       },
       kMoveNotAvailable},
      {"library folder is a link", [&] { fs::create_directory_symlink(top, data / "library"); },
       "The internal library cannot be a symbolic link; original data was retained"},
  };
  for (const auto& c : cases) {
    fs::remove_all(top);
    fs::create_directories(data);
    fs::create_directories(documents);
    reset_init_hooks();
    c.arrange();
    const auto before = tree(top);
    const env::Env fresh = env::Env::create(data, top / "resources", documents, "test");
    auto s = prepare(fresh);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.expected) << c.name;
    EXPECT_EQ(tree(top), before) << c.name;
  }
}

TEST_F(LibraryStartUp, CustomFolderWithoutProjectsOrConversationsNeedsNoMove) {
  const fs::path custom = top / "Custom";
  write_file(pointer(data, "base-workspace.txt"), custom.string());
  write_file(custom / "projects/notes/readme.txt", "kept");
  write_file(custom / "projects/file.txt", "kept");
  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  EXPECT_EQ(read_file(custom / "projects/notes/readme.txt"), "kept");
  EXPECT_EQ((*read_journal(env))->base, custom.string());
}

TEST_F(LibraryStartUp, RefusesWhileTheEngineRunsOrAnotherMigrationServerAnswers) {
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = "http://127.0.0.1:1";
  }
  EXPECT_EQ(prepare(env).error().message(), "Finish library migration before starting the runtime");
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url.reset();
  }
  write_file(pointer(data, "library-migration-port.json"), "\"x\"");
  EXPECT_EQ(prepare(env).error().message().rfind("Invalid migration runtime record: ", 0), 0u);
  EXPECT_FALSE(fs::exists(data / "library"));
}

TEST_F(LibraryStartUp, SyncDirectoryRecord) {
  const fs::path record = pointer(data, "library-sync-directory.json");
  ASSERT_TRUE(set_sync_directory(env, fs::path("/home/me/Sync \"A\"")));
  EXPECT_EQ(read_file(record), R"("/home/me/Sync \"A\"")");
  ASSERT_TRUE(set_sync_directory(env, std::nullopt));
  EXPECT_EQ(read_file(record), "null");
  for (const char* bad : {"relative/dir", "/a/../b"})
    EXPECT_EQ(set_sync_directory(env, fs::path(bad)).error().message(),
              "The sync directory must be an absolute path without traversal");
  EXPECT_EQ(read_file(record), "null");
  auto guard = (*env.library())->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(set_sync_directory(env, std::nullopt).error().message(),
            "Library maintenance is in progress");
}

}  // namespace
}  // namespace tep_core::library
