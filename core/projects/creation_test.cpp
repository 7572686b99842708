/*
 * Checks the naming rules on plain strings, then the creation of projects on real folders. The
 * folder tests cover numbering up to the last free name, two processes claiming the same names at
 * once, and the name limit through create_project. What was written is read back with the registry
 * and metadata functions, not just taken from the returned values.
 */
#include "core/projects/creation.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/test_support.hpp"

namespace tep_core::project {
namespace {
using testing::ProjectTest;
namespace fs = std::filesystem;

TEST(FolderSlug, FollowsTheNamingRules) {
  const std::string two_byte(150 * 2, 'x');
  std::string e150;
  // Each "é" is two bytes, so this is 300 bytes and the slug keeps the first 100 characters.
  for (int i = 0; i < 150; ++i) e150 += "é";
  std::string cut_after_dot(197, 'a');
  // 202 bytes in all. The cut at 200 leaves "-.b" at the end; the piece was ".bcd" when pieces
  // were judged, so it is not dropped as full stops alone.
  cut_after_dot += "-.bcd";
  struct Case {
    std::string name, slug;
  } cases[] = {
      {"  My data / run 2  ", "My-data-run-2"},
      {"a -- b", "a-b"},
      {"...", "project"},
      {".hidden.", "hidden"},
      {"x-.-y", "x-y"},
      {"x.-y", "x.-y"},
      {"Données: run 2", "Données-run-2"},
      {std::string(300, 'q'), std::string(200, 'q')},
      {e150, e150.substr(0, 200)},
      {"a-b.", "a-b"},
      {"a-.b", "a-.b"},
      {cut_after_dot, std::string(197, 'a') + "-.b"},
      {"tab\there\u3000wide", "tab-here-wide"},
      {"\u00a0", "project"},
      {"a*b?c<d>e|f\"g\\h", "a-b-c-d-e-f-g-h"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_slug(c.name), c.slug) << c.name;
}

TEST(Utf16Length, CountsSurrogatePairsTwice) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("é"), 1u);
  // One code point above U+FFFF, four bytes in UTF-8, two units in UTF-16.
  EXPECT_EQ(utf16_length("\U0001F600"), 2u);
}

class Creation : public ProjectTest {};

TEST_F(Creation, NumbersFoldersAndReusesFreedNames) {
  // Neither level exists yet, so the first call must also make the parents.
  const fs::path parent = dir_ / "not" / "yet";
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) made.push_back(create_in(parent, " Data ").value().first);
  EXPECT_EQ(made, (std::vector<fs::path>{parent / "Data", parent / "Data-2", parent / "Data-3"}));
  fs::remove_all(parent / "Data-2");
  EXPECT_EQ(create_in(parent, "Data")->first, parent / "Data-2");
  // With Data, Data-2 and Data-3 already there, this takes all 99 names, and the next claim must
  // fail instead of trying Data-100.
  for (int n = 4; n <= 99; ++n) fs::create_directory(parent / ("Data-" + std::to_string(n)));
  EXPECT_EQ(create_in(parent, "Data").error().message(), "File exists (os error 17)");
  EXPECT_EQ(create_in(parent, " \t").error().message(), "project name is empty");
  auto meta = read_meta(parent / "Data").value();
  EXPECT_EQ(meta.name, "Data");
  EXPECT_EQ(meta.id.size(), 16u);
  EXPECT_EQ(meta.id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Creation, TwoProcessesNeverShareAFolder) {
  const fs::path parent = dir_ / "race";
  // Each process makes 50 projects of the same name, half in each of two parents (a slug
  // has 99 names per parent); every claim must land in a folder of its own.
  std::vector<pid_t> children;
  // i % 2 sends 25 projects of each process to each parent: 50 per parent, well under the 99
  // names.
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      // The child reports by exit status, which holds 0 to 50 without loss, and _exit keeps it
      // from running the test program's own exit handlers.
      for (int i = 0; i < 50; ++i)
        if (!create_in(parent / std::to_string(i % 2), "Data")) ++failures;
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  int failures = 0;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to add up, so it must fail here.
    ASSERT_TRUE(WIFEXITED(status));
    failures += WEXITSTATUS(status);
  }
  EXPECT_EQ(failures, 0);
  std::set<std::string> ids;
  std::size_t folders = 0;
  for (const auto& sub : {parent / "0", parent / "1"})
    for (const auto& entry : fs::directory_iterator(sub)) {
      ++folders;
      ids.insert(read_meta(entry.path()).value().id);
    }
  EXPECT_EQ(folders, 100u);
  // Distinct ids also show that the two processes do not go on from one random state copied by
  // fork.
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(Creation, CreatesANamedProjectWithinTheNameLimit) {
  int commits = 0;
  // Counts the commits in place of a real snapshot, so the test can tell that refused names never
  // reach one.
  env().set_links(Links{.commit_best_effort = [&](const fs::path&, const std::string& message) {
    EXPECT_EQ(message, "Initialize project");
    ++commits;
  }});
  const std::string astral = "\U0001F600";
  std::string a100, a101;
  // 100 characters of two units each: exactly 200 units, though 400 bytes. One more makes 202 and
  // is refused.
  for (int i = 0; i < 100; ++i) a100 += astral;
  a101 = a100 + astral;
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{std::string(200, 'n'), true},
               {std::string(201, 'n'), false},
               {"  " + std::string(200, 'm') + "  ", true},
               {a100, true},
               {a101, false}};
  for (const auto& c : cases) {
    auto made = create_project(env(), c.name);
    ASSERT_EQ(made.has_value(), c.ok) << c.name.size();
    if (!c.ok) {
      EXPECT_EQ(made.error().message(), "Biome names can contain at most 200 characters");
      continue;
    }
    auto folder = project_folder(env(), made->id).value();
    EXPECT_EQ(made->path, fs::canonical(folder).string());
    EXPECT_EQ(read_meta(folder)->created_at, made->created_at);
    EXPECT_FALSE(made->imported);
  }
  // Three of the five names are accepted; the refused ones must leave neither a commit nor a
  // listed project.
  EXPECT_EQ(commits, 3);
  EXPECT_EQ(list_projects(env())->size(), 3u);
}

}  // namespace
}  // namespace tep_core::project
