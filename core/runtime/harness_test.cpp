/*
 * Runs the memory, harness and example-copying functions against real files and checks mostly what
 * is left on disk. The fixtures build on RuntimeTest, and the cases lay out their trees below
 * `dir_`, `data()` or `resources()` before calling in. Memory cases write, append and read in two
 * scopes, harness cases seed, upgrade and hide `.quamor` folders, and copying cases run a source
 * over differently prepared targets. Within a case the order of steps matters, because later ones
 * start from the files that earlier ones left.
 */
#include "core/runtime/harness.hpp"
#include "core/projects/wiring.hpp"

#include <sys/stat.h>

#include <functional>

#include "core/base/files.hpp"
#include "core/env/coordinator.hpp"
#include "core/projects/wiring.hpp"
#include "core/runtime/examples.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/test_support.hpp"

namespace tep_core::runtime {
namespace {

using namespace testing;

class MemoryTest : public RuntimeTest {};

// Each case runs for both scopes: the engine's global memory and a project's AGENTS.md.
TEST_F(MemoryTest, ReadReplaceAppendAndDeleteWhenBlank) {
  auto env = make_env();
  const fs::path project = dir_ / "project";
  fs::create_directories(project);
  const auto project_folder = workspace_files::open_folder(project).value();
  // The project entry holds a pointer to the local `project_folder`, which therefore has to
  // outlive the loop; the global scope takes no folder.
  const std::vector<std::pair<std::string, ProjectFolder>> scopes{{"global", nullptr},
                                                                  {"project", &project_folder}};
  for (const auto& [scope, folder] : scopes) {
    SCOPED_TRACE(scope);
    const fs::path file = memory_file(env, scope, folder).value();
    // A memory file that does not exist reads as empty text, not as an error, and reading must not
    // create it.
    EXPECT_EQ(read_memory(env, scope, folder).value(), "");
    EXPECT_FALSE(fs::exists(file));

    // A write stores the text exactly as given, outer spaces included; only an append trims.
    ASSERT_TRUE(write_memory(env, scope, folder, "  word  "));
    EXPECT_EQ(read_memory(env, scope, folder).value(), "  word  ");

    // The append drops the surplus newlines of the old text, trims the addition and joins the two
    // with one blank line: "first\n\n\n" plus "  second  " gives "first\n\nsecond\n".
    ASSERT_TRUE(write_memory(env, scope, folder, "first\n\n\n"));
    ASSERT_TRUE(append_memory(env, scope, folder, "  second  "));
    EXPECT_EQ(read_file(file), "first\n\nsecond\n");

    // The person's permission bits survive a replacement.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // The file now ends in one newline instead of three, yet the joint must again be exactly one
    // blank line.
    ASSERT_TRUE(append_memory(env, scope, folder, "third"));
    EXPECT_EQ(read_file(file), "first\n\nsecond\n\nthird\n");
    EXPECT_EQ(mode_of(file), 0600);

    // Text made only of spaces, tabs and newlines removes the file instead of storing blanks.
    ASSERT_TRUE(write_memory(env, scope, folder, " \n\t\n"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(write_memory(env, scope, folder, "\n"));  // nothing to delete: fine
    // With no earlier text there is nothing to separate from, so no blank line comes first.
    ASSERT_TRUE(append_memory(env, scope, folder, "only"));
    EXPECT_EQ(read_file(file), "only\n");
  }
  // Pins the global location: if the path moved, memory already written there would no longer be
  // read.
  EXPECT_EQ(memory_file(env, "global", nullptr).value(),
            data() / "runtime" / "xdg-config" / "opencode" / "MEMORY.md");
}

TEST_F(MemoryTest, Refusals) {
  auto env = make_env();
  EXPECT_EQ(read_memory(env, "project", nullptr).error().message(), "no project folder");
  // Scope names are compared with their case, so "Global" is not "global".
  EXPECT_EQ(read_memory(env, "Global", nullptr).error().message(),
            "unknown memory scope \"Global\"");
  // A huge scope is not repeated whole.
  EXPECT_EQ(read_memory(env, std::string(100'000, 's'), nullptr).error().message(),
            "unknown memory scope \"" + std::string(200, 's') + "\xE2\x80\xA6\"");
  // A blank append succeeds before the scope is looked at.
  EXPECT_TRUE(append_memory(env, "other", nullptr, "  "));
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this file has to be refused instead of
  // being returned as text.
  write_file(dir_ / "bad" / "AGENTS.md", "\xff\xfe");
  const auto bad = workspace_files::open_folder(dir_ / "bad").value();
  EXPECT_FALSE(read_memory(env, "project", &bad));

  ASSERT_TRUE(write_memory(env, "global", nullptr, "kept"));
  // The local keeps maintenance in progress until the case ends, so both calls that change memory
  // below meet it.
  auto maintenance = env.library().value()->try_maintenance();
  ASSERT_TRUE(maintenance);
  EXPECT_EQ(write_memory(env, "global", nullptr, "x").error().message(),
            "Library maintenance is in progress");
  EXPECT_EQ(append_memory(env, "global", nullptr, "x").error().message(),
            "Library maintenance is in progress");
  // Reading still works during maintenance, and the unchanged value shows that neither refused
  // call touched the file.
  EXPECT_EQ(read_memory(env, "global", nullptr).value(), "kept");
}

// A memory file planted as a link, a named pipe or a huge file is refused with a
// sentence: never followed, never waited on, never read whole, and never copied into the
// workspace by an append.
TEST_F(MemoryTest, OnlySmallRegularFilesAreRead) {
  auto env = make_env();
  const fs::path project = dir_ / "project";
  fs::create_directories(project);
  const auto project_folder = workspace_files::open_folder(project).value();
  write_file(dir_ / "outside.txt", "outside content");
  // One obstacle: its name for the trace, the function that puts it at the memory file's path, and
  // the words the refusal must contain.
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* refusal;
  };
  // The device never reaches an end and the pipe waits for a writer, so a reader that opened them
  // unchecked would hang the test. The last entry is one byte over the limit, the smallest size
  // that must be refused.
  const std::vector<Plant> plants{
      {"link to a file outside",
       [&](const fs::path& f) { fs::create_symlink(dir_ / "outside.txt", f); },
       "is a symbolic link"},
      {"link to an endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "is a symbolic link"},
      {"named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "is not a regular file"},
      {"file over 1 MiB",
       [](const fs::path& f) { write_file(f, std::string(kSmallFileLimit + 1, 'm')); },
       "is larger than 1 MiB"},
  };
  const std::vector<std::pair<std::string, ProjectFolder>> scopes{{"global", nullptr},
                                                                  {"project", &project_folder}};
  for (const auto& [scope, folder] : scopes) {
    const fs::path file = memory_file(env, scope, folder).value();
    // Neither creating a link nor mkfifo makes parent folders, so they have to exist first.
    fs::create_directories(file.parent_path());
    for (const auto& plant : plants) {
      SCOPED_TRACE(scope + ": " + plant.what);
      // Clears what the previous round left. Removing a link deletes the link itself, not its
      // target, so `outside.txt` survives.
      fs::remove(file);
      plant.make(file);
      // Reading yields text and appending yields nothing, so both are mapped to an int result to
      // share one loop. Both calls have run before the first check.
      for (const auto& answer :
           {read_memory(env, scope, folder).transform([](auto&&) { return 0; }),
            append_memory(env, scope, folder, "added").transform([] { return 0; })}) {
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().message().find(plant.refusal), std::string::npos)
            << answer.error().message();
        // The message may name the problem but must not reveal what the link points at.
        EXPECT_EQ(answer.error().message().find("outside content"), std::string::npos);
      }
      // A replacement puts a regular file in its place and leaves the target alone.
      ASSERT_TRUE(write_memory(env, scope, folder, "fresh"));
      // symlink_status looks at the entry itself; a plain status would follow a surviving link and
      // could accept its target as the regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(read_memory(env, scope, folder).value(), "fresh");
    }
  }
  EXPECT_EQ(read_file(dir_ / "outside.txt"), "outside content");
}

TEST_F(MemoryTest, AppInstructionsPythonLine) {
  const fs::path root = data() / "runtime";
  fs::create_directories(root);
  const std::string plain = app_instructions(root);
  EXPECT_TRUE(plain.starts_with("# Working inside this app\n\n- Figures: "));
  EXPECT_NE(plain.find("`python3` is the computer's own Python"), std::string::npos);
  // The file is empty, so its presence alone switches the wording; nothing needs to run.
  write_file(root / "jupyter-env" / "bin" / "python", "");
  EXPECT_NE(app_instructions(root).find("already point at a shared environment"),
            std::string::npos);
}

class HarnessTest : public RuntimeTest {
 protected:
  // Kept as a separate step instead of set-up, because one case first needs the resource to be
  // absent.
  void bundle_harness() {
    write_file(resources() / "harness" / ".quamor" / "AGENTS.md", kCurrentRules);
    write_file(resources() / "harness" / ".quamor" / "KNOWLEDGE.md", "# Knowledge\n");
  }
  static constexpr std::string_view kCurrentRules = "# Current rules\n";
};

TEST_F(HarnessTest, RulesAreUpgradedOnlyWhenEqualToTheEarlierDefault) {
  bundle_harness();
  auto env = make_env();
  const std::string earlier(harness::earlier_default_rules());
  // Checks both ends of the earlier text: a truncated or altered copy would no longer equal the
  // files on disk, and their upgrade would silently stop.
  ASSERT_TRUE(earlier.starts_with("# Quamor workspace rules\n\n"));
  ASSERT_TRUE(earlier.ends_with("with the `remote-compute` skill.\n"));

  std::string one_off = earlier;
  // The text ends in ".\n", so size() - 2 is the full stop. One byte changes while the length
  // stays the same, which a comparison of sizes alone would miss.
  one_off[one_off.size() - 2] = '!';
  // Each pair is the rules text before and after the update. Even one extra newline at the end
  // counts as the person's change.
  const std::vector<std::pair<std::string, std::string>> cases{
      {earlier, std::string(kCurrentRules)},
      {one_off, one_off},
      {earlier + "\n", earlier + "\n"},
      {"my own rules", "my own rules"},
  };
  for (const auto& [before, after] : cases) {
    const fs::path ws = dir_ / "ws";
    fs::remove_all(ws);
    write_file(ws / ".quamor" / "AGENTS.md", before);
    harness::update_biome_rules(env, ws);
    EXPECT_EQ(read_file(ws / ".quamor" / "AGENTS.md"), after);
  }
}

TEST_F(HarnessTest, SeedAddsOnlyWhatIsMissing) {
  auto env = make_env();
  const fs::path ws = dir_ / "ws";
  ::testing::internal::CaptureStderr();
  // Without the resource, seeding prints its line and leaves no empty `.quamor` behind.
  harness::seed_harness(env, ws);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "harness not bundled in this build\n");
  EXPECT_FALSE(fs::exists(ws / ".quamor"));

  // The resource appears after `env` was made and is still found, so it is looked up during the
  // call.
  bundle_harness();
  write_file(ws / ".quamor" / "AGENTS.md", "mine");
  harness::seed_harness(env, ws);
  EXPECT_EQ(read_file(ws / ".quamor" / "AGENTS.md"), "mine");
  EXPECT_EQ(read_file(ws / ".quamor" / "KNOWLEDGE.md"), "# Knowledge\n");
}

// An older-layout workspace: unchanged files go, edited ones and the notes are hidden.
TEST_F(HarnessTest, OlderLayoutIsHidden) {
  auto env = make_env();
  const fs::path ws = dir_ / "older";
  // The heading marks the folder as the older layout; the edited text below it makes this a file
  // to move, not to delete.
  write_file(ws / "AGENTS.md", "# Viridi Dezir\n\nchanged by the person\n");
  write_file(ws / "README.md", "# viridi-dezir\n\nmy edits\n");
  // Writing the bytes of legacy_text itself makes these two files count as never changed.
  write_file(ws / "KNOWLEDGE.md", *harness::legacy_text("KNOWLEDGE.md"));
  write_file(ws / "knowledge" / "system.md", *harness::legacy_text("knowledge/system.md"));
  write_file(ws / "notes" / "2026-01-02.md", "day one");
  write_file(ws / "notes" / "2026-01-03.md", "day two");
  write_file(ws / ".quamor" / "notes" / "2026-01-03.md", "already hidden");
  write_file(ws / "data.csv", "a,b\n");

  EXPECT_TRUE(harness::hide_legacy_harness(ws));
  EXPECT_FALSE(fs::exists(ws / "AGENTS.md"));
  EXPECT_EQ(read_file(ws / ".quamor" / "AGENTS.md"), "# Viridi Dezir\n\nchanged by the person\n");
  EXPECT_EQ(read_file(ws / ".quamor" / "README.md"), "# viridi-dezir\n\nmy edits\n");
  EXPECT_EQ(read_file(ws / ".quamor" / "notes" / "2026-01-02.md"), "day one");
  // A name taken inside .quamor: both stay where they are.
  EXPECT_EQ(read_file(ws / "notes" / "2026-01-03.md"), "day two");
  EXPECT_EQ(read_file(ws / ".quamor" / "notes" / "2026-01-03.md"), "already hidden");
  EXPECT_EQ(read_file(ws / "data.csv"), "a,b\n");
  // Untouched texts of the older layout are deleted, not hidden.
  EXPECT_FALSE(fs::exists(ws / "KNOWLEDGE.md"));
  EXPECT_FALSE(fs::exists(ws / ".quamor" / "KNOWLEDGE.md"));
  EXPECT_FALSE(fs::exists(ws / ".quamor" / "knowledge" / "system.md"));
  // Its only file was deleted, so the visible folder must go as well; `notes` remains because of
  // the name clash.
  EXPECT_FALSE(fs::exists(ws / "knowledge"));

  // A linked `.quamor` is not followed: nothing is moved through it.
  const fs::path linked = dir_ / "linked";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_file(linked / "AGENTS.md", "# Viridi Dezir\nmine\n");
  write_file(linked / "notes" / "2026-01-02.md", "day one");
  fs::create_symlink(outside, linked / ".quamor");
  // The answer is true although nothing could be moved: it says that the older layout was
  // recognised, not that hiding succeeded.
  EXPECT_TRUE(harness::hide_legacy_harness(linked));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(read_file(linked / "AGENTS.md"), "# Viridi Dezir\nmine\n");

  const fs::path other = dir_ / "other";
  write_file(other / "AGENTS.md", "# Rodizu\n");
  EXPECT_FALSE(harness::hide_legacy_harness(other));
  EXPECT_TRUE(fs::exists(other / "AGENTS.md"));
}

TEST_F(HarnessTest, EngineStartPassHidesSeedsAndUpgradesUnlinkedFolders) {
  bundle_harness();
  auto env = make_env();
  const fs::path projects = data() / "library" / "projects";
  const std::string earlier(harness::earlier_default_rules());
  write_file(projects / "old" / "AGENTS.md", "# Viridi Dezir\nedited\n");
  write_file(projects / "plain" / ".quamor" / "AGENTS.md", earlier);
  // Starts with the same rules as `plain`, so only the project file written next can explain the
  // different outcome.
  write_file(projects / "linked" / ".quamor" / "AGENTS.md", earlier);
  write_file(projects / "linked" / ".tepwork" / "project.json",
             R"({"id":"1","name":"linked","createdAt":1,"version":1,"webWorkspaceId":"w1"})");
  // The default link answers that no folder is linked. Without wiring in the projects' own check
  // before the pass, `linked` would be upgraded too.
  Links links;
  project::link_projects(links);
  env.set_links(links);

  harness::hide_legacy_harnesses(env);
  // Hiding runs before seeding, so the edited rules take their place in `.quamor` first and
  // seeding adds only the missing index. In the other order the seeded rules would hold the name
  // and the edited file would stay visible.
  EXPECT_EQ(read_file(projects / "old" / ".quamor" / "KNOWLEDGE.md"), "# Knowledge\n");
  EXPECT_EQ(read_file(projects / "old" / ".quamor" / "AGENTS.md"), "# Viridi Dezir\nedited\n");
  EXPECT_EQ(read_file(projects / "plain" / ".quamor" / "AGENTS.md"), kCurrentRules);
  EXPECT_EQ(read_file(projects / "linked" / ".quamor" / "AGENTS.md"), earlier);
}

class CopyMissingTest : public RuntimeTest {};

TEST_F(CopyMissingTest, AddsWhatIsMissingAndKeepsEverythingElse) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst";
  write_file(src / "a.txt", "A");
  write_file(src / "sub" / "b.txt", "B");
  fs::create_directories(src / "empty");
  // Read and execute for the owner is 0500, an unusual mode that shows below whether a copy
  // carries over the source's permissions.
  fs::permissions(src / "a.txt", fs::perms::owner_read | fs::perms::owner_exec);
  write_file(dst / "sub" / "b.txt", "edited");
  fs::create_directories(dst / "a.txt");  // a folder where the source has a file: skipped

  // The clash at `a.txt` does not fail the call; the remaining entries are still handled, the
  // empty folder included.
  ASSERT_TRUE(examples::copy_missing(src, dst));
  EXPECT_EQ(read_file(dst / "sub" / "b.txt"), "edited");
  EXPECT_TRUE(fs::is_directory(dst / "a.txt"));
  EXPECT_TRUE(fs::is_directory(dst / "empty"));

  // Now the target itself is missing, so the copy has to create it.
  fs::remove_all(dst);
  ASSERT_TRUE(examples::copy_missing(src, dst));
  EXPECT_EQ(read_file(dst / "a.txt"), "A");
  EXPECT_EQ(mode_of(dst / "a.txt"), 0500);

  // A file where the source has a folder stops the copy with the system's reason.
  fs::remove_all(dst);
  write_file(dst / "sub", "file");
  auto failed = examples::copy_missing(src, dst);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Not a directory (os error 20)");
}

// Links planted in the target (by an agent, say) are never followed.
TEST_F(CopyMissingTest, PlantedLinksAreNotFollowed) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst", outside = dir_ / "outside";
  write_file(src / "note.md", "seed");
  write_file(src / "sub" / "inner.md", "seed");
  fs::create_directories(outside);
  fs::create_directories(dst);
  fs::create_symlink(outside / "note.md", dst / "note.md");  // dangling link to a file
  fs::create_symlink(outside, dst / "sub");                  // link where a folder belongs

  auto result = examples::copy_missing(src, dst);
  EXPECT_FALSE(result);
  // exists() follows links and answers false for a dangling one, so a copy relying on it would
  // take `note.md` for missing and write through the link into `outside`.
  EXPECT_FALSE(fs::exists(outside / "note.md"));
  EXPECT_FALSE(fs::exists(outside / "inner.md"));
  EXPECT_TRUE(fs::is_symlink(dst / "note.md"));

  // The target folder itself being a link is refused too.
  fs::create_symlink(outside, dir_ / "linked-target");
  EXPECT_FALSE(examples::copy_missing(src, dir_ / "linked-target"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(CopyMissingTest, InstallExample) {
  write_file(resources() / "examples" / "climate-trends" / "README.md", "# Climate\n");
  write_file(resources() / "examples" / "climate-trends" / "data" / "t.csv", "year,t\n");
  auto env = make_env();
  const fs::path project = dir_ / "project";
  fs::create_directories(project);
  const auto held = workspace_files::open_folder(project).value();
  EXPECT_EQ(examples::install_example(env, "climate-trends", held).value(), "climate-trends");
  write_file(project / "climate-trends" / "README.md", "edited");
  // Together with the edit above this separates the two duties of a repeated install: restore the
  // deleted file, keep the changed one.
  fs::remove(project / "climate-trends" / "data" / "t.csv");
  EXPECT_EQ(examples::install_example(env, "climate-trends", held).value(), "climate-trends");
  EXPECT_EQ(read_file(project / "climate-trends" / "README.md"), "edited");
  EXPECT_EQ(read_file(project / "climate-trends" / "data" / "t.csv"), "year,t\n");

  // Example names are matched with their case.
  EXPECT_EQ(examples::install_example(env, "Climate-Trends", held).error().message(),
            "unknown example: Climate-Trends");
  // A known name whose files are absent gets its own message, distinct from an unknown name.
  EXPECT_EQ(examples::install_example(env, "airway-dexamethasone", held).error().message(),
            "example not bundled in this build");
  write_file(project / "climate-trends" / "data", "file in the way");
  fs::remove_all(project / "climate-trends" / "data");
  write_file(project / "climate-trends" / "data", "file in the way");
  // The copy's own reason is passed on behind a prefix, so the caller sees why the install
  // stopped.
  EXPECT_EQ(examples::install_example(env, "climate-trends", held).error().message(),
            "example install failed: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tep_core::runtime
