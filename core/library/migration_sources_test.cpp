/*
 * Exercises the choice of library folders to move, the refusals that stop a move and the
 * free-space check, against real folders, links and a FIFO below a temporary folder. One fixture
 * holds the paths and two environments, with and without a Documents folder; each test builds its
 * own library there, calls the function under test and compares exact error texts. A second
 * fixture extends it with a `df` script whose output and exit status a test sets before calling
 * the check. Most tests are tables of cases run in a loop, so state left by one case has to be
 * cleared or kept apart before the next.
 */
#include "core/library/migration_sources.hpp"
#include "core/base/testing/files.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// The old library is not created here: some cases need it missing, so each test that wants it
// builds it.
class MigrationSources : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data); }

  // Keeps the order of the sources. Callers that compare a whole list sort it first, because
  // folders come in the order the system lists them.
  std::vector<std::string> relatives(const FoundSources& found) const {
    std::vector<std::string> out;
    for (const auto& s : found.sources) out.push_back(s.relative.string());
    return out;
  }

  // Members are initialized in the order they are declared, and each path below is built from
  // `top` or from a path above it, so this order must stay.
  tep_core::testing::TempDir top{"sources"};
  fs::path data = top / "data";
  fs::path docs = top / "Documents";
  // Must be spelled like the default folder `inventory_sources` derives from the Documents folder,
  // or the default-library cases would run as custom folders.
  fs::path old_library = docs / "Quamor";
  env::Env env = env::Env::create(data, top / "resources", docs, "test");
  // Without a Documents folder there is no default library, so an absent base text then ends in an
  // empty result rather than a refusal.
  env::Env env_without_documents = env::Env::create(data, top / "resources", std::nullopt, "test");
};

TEST_F(MigrationSources, IdentityIsTheEntryItselfNeverALinkTarget) {
  fs::create_directories(top / "real");
  fs::create_directory_symlink(top / "real", top / "link");
  struct stat real {
  }, link{};
  // `stat` for the folder and `lstat` for the link, so that `link` holds the link's own inode and
  // not that of `real`.
  ASSERT_EQ(::stat((top / "real").c_str(), &real), 0);
  ASSERT_EQ(::lstat((top / "link").c_str(), &link), 0);

  auto id = identity(top / "real");
  ASSERT_TRUE(id) << id.error().message();
  // The expected value repeats the sign-widening of `identity`: a device whose low 32 bits are
  // 0x80000001 becomes 0xFFFFFFFF80000001, not 0x0000000080000001.
  EXPECT_EQ(id->first, static_cast<std::uint64_t>(
                           static_cast<std::int64_t>(static_cast<std::int32_t>(real.st_dev))));
  EXPECT_EQ(id->second, real.st_ino);
  // A trailing separator or a final "." would make the system look through the link.
  for (const fs::path& spelled :
       {top / "link", fs::path((top / "link").string() + "/"), top / "link" / "."}) {
    auto l = identity(spelled);
    ASSERT_TRUE(l) << spelled;
    EXPECT_EQ(l->second, link.st_ino) << spelled;
  }
  EXPECT_EQ(identity(top / "missing").error().message(), "No such file or directory (os error 2)");
}

TEST_F(MigrationSources, SourceRecordsInventoryAndIdentityOfThePlainFolder) {
  write_file(old_library / "projects" / "p" / "notes.md", "hello");
  // `source` refuses a `.git` that is not a directory and a `.git/worktrees` entry; `.git/objects`
  // is neither.
  fs::create_directories(old_library / "repo" / ".git" / "objects");  // a repository is fine
  auto s = source(old_library, "");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->from, old_library);
  EXPECT_EQ(s->relative, fs::path());
  // Comparing with a second listing shows that `source` only reads the entries and passes them on
  // unfiltered. Nothing may write to the folder between the two calls.
  EXPECT_EQ(s->entries, *inventory(old_library));
  EXPECT_EQ(s->identity, *identity(old_library));
}

TEST_F(MigrationSources, SourceRefusesLinksAndLinkedWorktreesWithoutChangingAnything) {
  const std::string worktree =
      "A linked Git worktree needs relocation before this library can move; its existing files "
      "are unchanged";
  struct Case {
    const char* name;
    // Returns the path to hand to `source`, which may be a link or may not exist.
    std::function<fs::path(const fs::path&)> make;  // builds below the given folder
    std::string error;                              // "{}" stands for the returned path
  };
  const std::vector<Case> cases = {
      {"root is a link",
       [](const fs::path& at) {
         fs::create_directories(at / "target");
         // The link leads to an ordinary folder, so a look that followed it would find nothing to
         // refuse.
         fs::create_directory_symlink(at / "target", at / "root");
         return at / "root";
       },
       "Managed library root is a symbolic link: {}"},
      {"root is a link spelled with a trailing separator",
       [](const fs::path& at) {
         fs::create_directories(at / "target");
         fs::create_directory_symlink(at / "target", at / "root");
         // The separator has to show up in the expected message too: `source` inspects the plain
         // form of the path but reports it as the caller spelled it.
         return fs::path((at / "root").string() + "/");
       },
       "Managed library root is a symbolic link: {}"},
      {".git file of a linked worktree",
       [](const fs::path& at) {
         // The text is only there for realism: `source` decides by the name `.git` and by the
         // entry not being a directory, and never reads the file.
         write_file(at / "root" / "proj" / ".git", "gitdir: /elsewhere/.git/worktrees/proj\n");
         return at / "root";
       },
       worktree},
      {".git as a link",
       [](const fs::path& at) {
         fs::create_directories(at / "root" / "proj");
         // The link counts as an entry that is not a directory, so it falls under the same rule as
         // the `.git` file, wherever it points.
         fs::create_directory_symlink("/elsewhere", at / "root" / "proj" / ".git");
         return at / "root";
       },
       worktree},
      {"repository with linked worktrees",
       [](const fs::path& at) {
         // The match is on the `worktrees` entry itself, whose last two components are `.git` and
         // `worktrees`; `other` below it plays no part.
         fs::create_directories(at / "root" / "proj" / ".git" / "worktrees" / "other");
         return at / "root";
       },
       worktree},
      {"missing folder", [](const fs::path& at) { return at / "absent"; },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, because several cases create the same names `target` and
    // `root`, and creating a link over an existing one fails.
    const fs::path at = top / ("case-" + random_hex(4));
    fs::create_directories(at);
    const fs::path from = c.make(at);
    auto s = source(from, "x");
    ASSERT_FALSE(s) << c.name;
    std::string expected = c.error;
    // Only the messages about links contain the placeholder; the others are compared as they
    // stand.
    if (auto pos = expected.find("{}"); pos != std::string::npos)
      expected.replace(pos, 2, from.string());
    EXPECT_EQ(s.error().message(), expected) << c.name;
  }
}

// The cases where the decision needs no folder content beyond the candidate's existence.
TEST_F(MigrationSources, CandidateChoiceAndItsRefusals) {
  // This folder is never created. The comparison with the internal library comes before the checks
  // for an absolute and an existing path, so naming it is still accepted.
  const std::string internal = (data / "library").string();
  const std::string not_absolute = "The saved library path is not absolute";
  auto connect = [](const fs::path& p) {
    return "Connect or restore the existing library at " + p.string() + " before retrying";
  };
  struct Case {
    const char* name;
    bool documents;
    bool old_library_exists;
    std::optional<std::string> base;
    Conversations conversations;
    std::string error;  // empty: no sources, no warnings
  };
  // A base text that is present but blank does not fall back to the default folder: " \t\n" trims
  // to an empty path, which is not absolute and is refused. A missing default folder is ignored
  // only while no conversation lies in it, whereas a missing folder named by the base text is
  // refused even with no conversations.
  const std::vector<Case> cases = {
      {"nothing known", false, false, std::nullopt, {}, ""},
      {"base names the internal library", true, true, "  " + internal + "\n", {}, ""},
      {"base names the internal library with a trailing separator",
       true,
       true,
       internal + "/",
       {},
       ""},
      {"empty base", true, true, "", {}, not_absolute},
      {"blank base", true, true, " \t\n", {}, not_absolute},
      {"relative base", true, true, "Documents/Quamor", {}, not_absolute},
      {"default missing and unused", true, false, std::nullopt, {{"ses_1", top / "elsewhere"}}, ""},
      {"default missing but a conversation worked in it",
       true,
       false,
       std::nullopt,
       {{"ses_1", top / "elsewhere"}, {"ses_2", old_library / "projects" / "p"}},
       connect(old_library)},
      {"base names a missing folder",
       true,
       true,
       (top / "gone").string(),
       {},
       connect(top / "gone")},
  };
  for (const auto& c : cases) {
    // Cases that need the old library missing run after cases that created it.
    fs::remove_all(old_library);
    if (c.old_library_exists) fs::create_directories(old_library / "projects");
    auto found =
        inventory_sources(c.documents ? env : env_without_documents, c.base, c.conversations);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error().message();
      EXPECT_TRUE(found->sources.empty()) << c.name;
      EXPECT_TRUE(found->warnings.empty()) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().message(), c.error) << c.name;
    }
  }
}

// Every spelling in the table has to be recognized as the default folder, which gives one source
// with an empty relative path. Taken for a custom folder, it would give a warning and no source,
// since `p` has no project record.
TEST_F(MigrationSources, TheDefaultFolderMovesWholeHoweverItIsSpelled) {
  write_file(old_library / "projects" / "p" / "a.txt", "a");
  write_file(old_library / "loose.txt", "b");
  const std::string spelled = old_library.string();
  struct Case {
    const char* name;
    std::optional<std::string> base;
  };
  const std::vector<Case> cases = {
      {"no base file", std::nullopt},
      {"blanks and a line feed around it", "  " + spelled + "\n"},
      {"a trailing separator", spelled + "/"},
      {"an inner dot", (docs / "." / "Quamor").string()},
  };
  for (const auto& c : cases) {
    auto found = inventory_sources(env, c.base, {});
    ASSERT_TRUE(found) << c.name << ": " << found.error().message();
    ASSERT_EQ(found->sources.size(), 1u) << c.name;
    EXPECT_EQ(found->sources[0].relative, fs::path()) << c.name;
    // Below the root there are four entries: `loose.txt`, `projects`, `projects/p` and
    // `projects/p/a.txt`. The fifth is the root itself.
    EXPECT_EQ(found->sources[0].entries.size(), 5u) << c.name;
    EXPECT_TRUE(found->warnings.empty()) << c.name;
  }
  // A base file that names the default folder through a link is refused, naming the link.
  fs::create_directory_symlink(old_library, top / "alias");
  // The refusal also shows that the alias was matched to the default folder: as a custom folder it
  // would have succeeded with only a warning.
  auto linked = inventory_sources(env, (top / "alias").string(), {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "Managed library root is a symbolic link: " + (top / "alias").string());
}

TEST_F(MigrationSources, ACustomFolderGivesUpOnlyProjectsAndConversationFolders) {
  const fs::path custom = top / "Research";
  // Unknown keys such as `extra` are ignored; only the types of `id` and `name` matter.
  write_file(custom / "projects" / "alpha" / ".tepwork" / "project.json",
             R"({"id":"p1","name":"Alpha","extra":[1,2]})");
  write_file(custom / "projects" / "alpha" / "data.csv", "1,2\n");
  fs::create_directories(custom / "projects" / "beta");  // no record: stays
  // This record and the next two each fail a different test: text that does not parse, a `name`
  // that is not a string, and a value that is not an object.
  write_file(custom / "projects" / "gamma" / ".tepwork" / "project.json", "{not json");
  write_file(custom / "projects" / "delta" / ".tepwork" / "project.json", R"({"name":7})");
  write_file(custom / "projects" / "epsilon" / ".tepwork" / "project.json", "[]");
  write_file(custom / "projects" / "readme.txt", "a file, not a folder");
  // The record can be read through this link, so only the `lstat` check on the entry keeps `alpha`
  // from being listed a second time as `linked`.
  fs::create_directory_symlink(custom / "projects" / "alpha", custom / "projects" / "linked");
  // Has no project record, so it moves only because the conversation `ses_b` works in it.
  fs::create_directories(custom / "sessions" / "s1");
  fs::create_directories(custom / "sessions" / "s2");  // nobody works here: stays
  write_file(custom / "misc" / "keep.txt", "stays");
  // A project record that is a FIFO is no record (reading it would wait forever).
  fs::create_directories(custom / "projects" / "zeta" / ".tepwork");
  ASSERT_EQ(::mkfifo((custom / "projects" / "zeta" / ".tepwork" / "project.json").c_str(), 0600),
            0);

  // `ses_a` lies outside the custom folder and is left out of the coverage check. `ses_c` works
  // below `alpha`, in a folder that does not exist on disk, and counts as covered because `alpha`
  // moves.
  const Conversations conversations = {
      {"ses_a", top / "unrelated"},
      {"ses_b", custom / "sessions" / "s1" / "."},  // the same folder, written differently
      {"ses_c", custom / "projects" / "alpha" / "sub"},
  };
  auto found = inventory_sources(env, custom.string() + "\n", conversations);
  ASSERT_TRUE(found) << found.error().message();
  auto names = relatives(*found);
  std::sort(names.begin(), names.end());  // the listing order is the system's
  EXPECT_EQ(names, (std::vector<std::string>{"projects/alpha", "sessions/s1"}));
  for (const auto& s : found->sources) {
    EXPECT_EQ(s.from, custom / s.relative);
    EXPECT_TRUE(s.identity);
  }
  EXPECT_EQ(found->warnings, (std::vector<std::string>{"Unrelated files in the custom folder " +
                                                       custom.string() + " were left in place"}));
  EXPECT_EQ(read_file(custom / "misc" / "keep.txt"), "stays");

  // Projects come before conversation folders, whatever the names.
  EXPECT_EQ(found->sources.front().relative, fs::path("projects/alpha"));
}

// Each conversation here lies within the custom folder but not within `alpha`, the only source
// found. One such conversation is enough to refuse the whole migration.
TEST_F(MigrationSources, ConversationsOutsideWhatMovesStopTheCustomMigration) {
  const fs::path custom = top / "Research";
  write_file(custom / "projects" / "alpha" / ".tepwork" / "project.json", R"({"id":"p1"})");
  fs::create_directory_symlink(custom / "projects" / "alpha", custom / "projects" / "linked");
  fs::create_directories(custom / "misc");
  const std::string unclassified =
      "Some conversations use an unclassified custom folder. The previous library remains in "
      "place; review its ownership before migration";
  struct Case {
    const char* name;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"folder outside projects and sessions", custom / "misc"},
      {"the custom folder itself", custom},
      {"a linked project, recorded by the link's path", custom / "projects" / "linked"},
  };
  for (const auto& c : cases) {
    auto found = inventory_sources(env, custom.string(), {{"ses_1", c.folder}});
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().message(), unclassified) << c.name;
  }
  // Nothing to classify: no sources, and still the one warning.
  auto empty = inventory_sources(env, (custom / "misc").string(), {});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->sources.empty());
  EXPECT_EQ(empty->warnings.size(), 1u);
}

TEST_F(MigrationSources, AProjectThatCannotMoveStopsTheWholeInventory) {
  const fs::path custom = top / "Research";
  // An empty object is a valid record, since `id` and `name` are checked only where present.
  // Without it `alpha` would stay behind and its worktree would never be looked at.
  write_file(custom / "projects" / "alpha" / ".tepwork" / "project.json", "{}");
  write_file(custom / "projects" / "alpha" / "code" / ".git", "gitdir: /x/.git/worktrees/code");
  auto found = inventory_sources(env, custom.string(), {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "A linked Git worktree needs relocation before this library can move; its existing "
            "files are unchanged");
  EXPECT_TRUE(fs::exists(custom / "projects" / "alpha" / "code" / ".git"));
}

// A `df` stand-in first on PATH: it records its arguments and LC_ALL and prints what the
// test put in `out`, then exits with the status in `code`.
class FreeSpace : public MigrationSources {
 protected:
  void SetUp() override {
    MigrationSources::SetUp();
    // Copied into a string before PATH is changed, with a fallback because `getenv` returns null
    // for an unset variable.
    old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    // Put back whatever the tests make of PATH.
    path_.emplace("PATH", old_path);
    fs::create_directories(bin);
    write_file(bin / "df",
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" \"LC_ALL=$LC_ALL\" > \"$here/args\"\n"
               "cat \"$here/out\"\n"
               "exit $(cat \"$here/code\")\n");
    // The script needs the execute permission to be started through PATH.
    fs::permissions(bin / "df", fs::perms::owner_all);
  }
  void TearDown() override {
    path_.reset();
    MigrationSources::TearDown();
  }
  // The script reads `out` and `code` each time it runs, so a test can call this again for every
  // case. The old PATH stays behind `bin` because the script itself needs `dirname` and `cat`.
  void fake(const std::string& out, int code = 0) {
    write_file(bin / "out", out);
    write_file(bin / "code", std::to_string(code));
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }

  fs::path bin = top / "bin";
  std::string old_path;
  std::optional<tep_core::testing::ScopedEnv> path_;
};

TEST_F(FreeSpace, ReadsTheFreeBlocksOfTheLastLine) {
  const std::string header = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n";
  const std::string unreadable = "Could not read the available storage capacity";
  struct Case {
    const char* name;
    std::string out;
    int code;
    std::uint64_t needed;
    std::string error;  // empty: accepted
  };
  // The fourth field counts blocks of 1024 bytes, so 100 blocks are 102400 bytes: needing exactly
  // that passes, one byte more is refused. The unreadable cases need 0 bytes, so a shortage cannot
  // be what refuses them. 18014398509481983 is the largest 64-bit value divided by 1024, rounded
  // down; one block more would overflow when multiplied.
  const std::vector<Case> cases = {
      {"exactly enough", header + "/dev/sda1 1000 900 100 90% /\n", 0, 102400, ""},
      {"one byte short", header + "/dev/sda1 1000 900 100 90% /\n", 0, 102401,
       "Not enough free storage: 102401 bytes needed, 102400 available. Original data is "
       "unchanged"},
      {"carriage returns and no final line feed",
       header + "/dev/sda1 1000 900 100 90% /\r\n"
                "tmpfs 5 4 3 60% /x\r",
       0, 3072, ""},
      {"a plus sign", header + "d 1 1 +7 1% /\n", 0, 7168, ""},
      {"three fields", header + "d 1 1\n", 0, 0, unreadable},
      {"a word instead of a number", header + "d 1 1 many 1% /\n", 0, 0, unreadable},
      {"a negative number", header + "d 1 1 -5 1% /\n", 0, 0, unreadable},
      {"no output at all", "", 0, 0, unreadable},
      {"an empty last line", header + "d 1 1 5 1% /\n\n", 0, 0, unreadable},
      {"the largest count that fits", header + "d 1 1 18014398509481983 1% /\n", 0,
       18446744073709550592ULL, ""},
      {"a count whose bytes overflow", header + "d 1 1 18014398509481984 1% /\n", 0, 0, unreadable},
      {"a count beyond 64 bits", header + "d 1 1 99999999999999999999 1% /\n", 0, 0, unreadable},
      {"df fails", "", 1, 0, "Could not verify free storage for migration"},
  };
  for (const auto& c : cases) {
    fake(c.out, c.code);
    auto checked = verify_free_space(data, c.needed);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message(), c.error) << c.name;
    }
  }
  // The file holds the arguments of the last run only. That case exits with 1, but the script
  // writes its arguments before it exits.
  EXPECT_EQ(read_file(bin / "args"), "-Pk\n" + data.string() + "\nLC_ALL=C\n");
}

TEST_F(FreeSpace, ADfThatCannotStartIsNamedAsTheStorageCheck) {
  // PATH becomes this one empty folder, so neither the script nor the system's `df` can be found.
  fs::create_directories(top / "empty");
  ::setenv("PATH", (top / "empty").c_str(), 1);
  // With 0 bytes needed, only the failed start can cause the refusal. The expected text has lost
  // the prefix "Could not start df: ", which `verify_free_space` cuts off.
  auto checked = verify_free_space(data, 0);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "Check free storage: No such file or directory (os error 2)");
}

TEST_F(FreeSpace, TheSystemDfAnswersForARealVolume) {
  // `fake` is not called in this test, so PATH still leads to the system's own `df`.
  auto enough = verify_free_space(data, 0);
  EXPECT_TRUE(enough) << enough.error().message();
  // No volume can satisfy this: the available bytes are a multiple of 1024 and so at most
  // 18446744073709550592.
  auto too_much = verify_free_space(data, 18446744073709551615ULL);
  ASSERT_FALSE(too_much);
  // The available amount differs between machines, so only the text before and after it is
  // compared.
  EXPECT_TRUE(too_much.error().message().starts_with(
      "Not enough free storage: 18446744073709551615 bytes needed, "))
      << too_much.error().message();
  EXPECT_TRUE(too_much.error().message().ends_with(" available. Original data is unchanged"));
}

}  // namespace
}  // namespace tep_core::library
