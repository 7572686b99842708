/*
 * Exercises the path rules, the state file with its journal, manifest checks and the folder walks
 * against real temporary directories. The journal test changes one in-memory state alongside the
 * files and compares the two after each step, including staged crashes. The folder tests share a
 * fixture with a project root in canonical form and room beside it for files the walks must not
 * reach.
 */
#include "core/biome/files_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::biome_files {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

TEST(BiomeFilePaths, Allowed) {
  const std::string long_component(256, 'a');
  std::string long_path;
  while (long_path.size() < 1025) long_path += "abcdefgh/";
  // The loop adds 9 bytes at a time and stops at 1026; the cut leaves 1025, one over the limit.
  // Each component has at most 8 bytes, so only the total length can refuse this path.
  long_path.resize(1025);
  long_path.back() = 'x';
  // Several cases sit on either side of a limit: 255 bytes pass and 256 fail, and "COM10" passes
  // while "COM¹" counts as a device name.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"a.txt", true},
      {".quamor/sources/x.json", true},
      {"CONSOLE.txt", true},
      {"COM10", true},
      {"résumé.pdf", true},
      {".quamor", false},
      {"docs/.quamor/x", false},
      {".quamor/.hidden", false},
      {".DS_Store", false},
      {"dir/.git/config", false},
      {"report.", false},
      {"report ", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"", false},
      {"CON", false},
      {"con.txt", false},
      {"LPT1.log", false},
      {"COM¹", false},
      {"Thumbs.DB", false},
      {"Node_Modules/x.js", false},
      {"opencode.JSON", false},
      {"a:b", false},
      {"what?.md", false},
      {"tab\there", false},
      {"c\xc2\x85.txt", false},
      {long_component, false},
      {std::string(255, 'a'), true},
      {long_path, false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.path), c.ok) << c.path;
}

TEST(BiomeFileState, FileFormatAndReadingRules) {
  State s;
  s.synced = {{"a.txt", "1"}, {"B.txt", "2"}};
  s.exported = {};
  // The map sorts by byte value, so "B.txt" (0x42) comes before "a.txt" (0x61) whatever the order
  // of insertion.
  EXPECT_EQ(state_text(s), R"({"synced":{"B.txt":"2","a.txt":"1"},"exported":{}})");
  EXPECT_EQ(parse_state(R"({"synced":{}})").value().exported.size(), 0u);
  EXPECT_NE(parse_state(R"({"exported":{}})").error().message().find("missing field `synced`"),
            std::string::npos);
  // Repeated keys are refused at the top level and, on the next line, inside a digest map.
  EXPECT_FALSE(parse_state(R"({"synced":{},"synced":{}})"));
  EXPECT_FALSE(parse_state(R"({"synced":{"a":"1","a":"2"}})"));
  EXPECT_FALSE(parse_state(R"({"synced":{}} x)"));
  tep_core::testing::TempDir dir("tep-bf");
  EXPECT_EQ(read_state(dir.path() / "files.json").value(), State{});
  // The folder "b" does not exist yet, so saving has to create it.
  ASSERT_TRUE(save(s, dir.path() / "b" / "files.json"));
  EXPECT_EQ(read_state(dir.path() / "b" / "files.json").value(), s);
}

// The journal of a pass: records replay in order over the state file, a last line a crash
// cut short is ignored and dropped before the next record, folding is safe to repeat, and a
// whole replacement never picks up changes of an older journal.
TEST(BiomeFileState, JournalReplaysFoldsAndSurvivesATornLine) {
  tep_core::testing::TempDir dir("tep-bj");
  const fs::path file = dir.path() / "biome" / "files.json";
  ASSERT_TRUE(save(State{{{"a.txt", "1"}, {"gone.txt", "9"}}, {{"old.txt", "5"}}}, file));
  State s = read_state(file).value();
  StateJournal journal(file);
  s.synced["b.txt"] = "2";
  s.synced.erase("gone.txt");
  // `append` takes paths, not values, so the state is changed first: "b.txt" is recorded as "2",
  // and the erased "gone.txt" as null.
  ASSERT_TRUE(journal.append(s, {"b.txt", "gone.txt"}, {}));
  s.synced["a.txt"] = "3";
  s.exported.erase("old.txt");
  // One record can carry both sections, here a new digest and a removal.
  ASSERT_TRUE(journal.append(s, {"a.txt"}, {"old.txt"}));
  EXPECT_EQ(read_state(file).value(), s);
  // The steps are still in the journal, so the comparison above covered the replay and not just
  // the state file.
  EXPECT_EQ(::access(journal_of(file).c_str(), F_OK), 0);
  EXPECT_EQ(fs::status(journal_of(file)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A crash in the middle of an append.
  {
    // The text ends inside a string and has no newline, as after a write that was cut short.
    std::ofstream torn(journal_of(file), std::ios::app);
    torn << R"({"synced":{"a.txt":"4)";
  }
  EXPECT_EQ(read_state(file).value(), s) << "a torn last line is a step never recorded";
  // A new object is needed because the cut tail is dropped when the journal is opened, on an
  // object's first append.
  StateJournal after_crash(file);
  s.synced["c.txt"] = "6";
  ASSERT_TRUE(after_crash.append(s, {"c.txt"}, {}));
  // Had the tail stayed, the new record would have been glued to it, making a complete line that
  // does not parse.
  EXPECT_EQ(read_state(file).value(), s);

  // Folding writes the state whole; a crash before the journal goes replays it harmlessly.
  const std::string records = read_file(journal_of(file));
  ASSERT_TRUE(fold_journal(file));
  EXPECT_FALSE(fs::exists(journal_of(file)));
  EXPECT_EQ(parse_state(read_file(file)).value(), s);
  // Putting the old records back beside the folded state recreates a crash between writing the
  // state and removing the journal.
  write_file(journal_of(file), records);
  EXPECT_EQ(read_state(file).value(), s);

  // A whole replacement folds the journal first, so its changes never reach the new state.
  const State fresh{{}, {{"new.txt", "7"}}};
  // The restored journal is still there. Without the fold, reading back would add "a.txt", "b.txt"
  // and "c.txt" to the new state.
  ASSERT_TRUE(save(fresh, file));
  EXPECT_FALSE(fs::exists(journal_of(file)));
  EXPECT_EQ(read_state(file).value(), fresh);

  // A damaged record in the middle is an error, never a silently shorter state.
  write_file(journal_of(file), "{\"synced\":{\"a\":1}}\n");
  // The digest is the number 1, neither text nor null.
  EXPECT_FALSE(read_state(file));
  // The bad line has its newline and a good record after it, so it cannot pass for a cut tail.
  write_file(journal_of(file), "not json\n{}\n");
  EXPECT_FALSE(read_state(file));
}

TEST(BiomeFileState, CheckedManifest) {
  const std::string d(64, 'a');
  const std::string upper(64, 'A');
  auto ok = checked(Manifest{true, {{"a.txt", d}, {"b.txt", upper}}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->writable);
  EXPECT_EQ(ok->files.at("b.txt"), upper);
  // Each manifest breaks one rule: a repeated path, 63 digits, a "g" as the last digit, and a path
  // that climbs out of the root.
  for (const auto& bad :
       {Manifest{true, {{"a.txt", d}, {"a.txt", d}}}, Manifest{true, {{"a.txt", d.substr(1)}}},
        Manifest{true, {{"a.txt", std::string(63, 'a') + "g"}}}, Manifest{true, {{"../a.txt", d}}}})
    EXPECT_EQ(checked(bad).error().message(), "Invalid biome file manifest");
  // "x" is accepted as a digest because parsing checks only the shape, and the unknown "size" is
  // ignored.
  EXPECT_TRUE(parse_manifest(R"({"writable":false,"files":[{"path":"a","sha256":"x","size":3}]})"));
  EXPECT_FALSE(parse_manifest(R"({"writable":false,"files":[{"path":"a"}]})"));
}

class BiomeScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link, which `open_root` would refuse,
    // so it is resolved first. The extra "project" level leaves room for folders outside the root.
    root_ = fs::canonical(dir_.path()) / "project";
    fs::create_directories(root_);
  }
  tep_core::testing::TempDir dir_{"tep-scan"};
  fs::path root_;
};

TEST_F(BiomeScan, ListsAllowedFilesSkipsLinksAndHiddenFolders) {
  write_file(root_ / "a.txt", "A");
  write_file(root_ / "sub" / "b.txt", "B");
  write_file(root_ / ".quamor" / "sources" / "x.json", "X");
  // `.quamor` is entered, but a hidden folder below it is still refused.
  write_file(root_ / ".quamor" / ".cache" / "x", "C");
  write_file(root_ / ".tepwork" / "project.json", "{}");
  write_file(root_ / "node_modules" / "m.js", "M");
  write_file(root_ / ".quamor-sync-0123456789abcdef01234567", "partial");
  fs::create_directories(dir_.path() / "outside");
  write_file(dir_.path() / "outside" / "secret", "S");
  // One link leads to a file inside the root and the other to a folder outside; neither may be
  // listed.
  fs::create_symlink(root_ / "a.txt", root_ / "link.txt");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "linked");
  DigestMap map;
  ASSERT_TRUE(scan(root_, root_, map));
  DigestMap want = {{"a.txt", sha256_hex("A")},
                    {"sub/b.txt", sha256_hex("B")},
                    {".quamor/sources/x.json", sha256_hex("X")}};
  EXPECT_EQ(map, want);
  // Three files of one byte each, the same ones the scan listed.
  EXPECT_EQ(local_size(root_), 3u);
}

TEST_F(BiomeScan, TopLevelQuamorFileIsSkipped) {
  write_file(root_ / ".quamor", "not a folder");
  DigestMap map;
  // The name gets past the exception that lets the walk enter a `.quamor` folder, so it must be
  // refused as a regular file.
  ASSERT_TRUE(scan(root_, root_, map));
  EXPECT_TRUE(map.empty());
}

TEST_F(BiomeScan, UnderRefusesLinksOnTheWayAndTakesMissingTails) {
  write_file(root_ / "docs" / "a.txt", "A");
  EXPECT_EQ(under(root_, "docs/a.txt").value(), root_ / "docs" / "a.txt");
  EXPECT_EQ(under(root_, "new/deeper/x.txt").value(), root_ / "new" / "deeper" / "x.txt");
  fs::create_directories(dir_.path() / "away");
  // The link takes the old folder's name, so "docs/a.txt" still leads to a file and only the link
  // can cause the refusal.
  fs::rename(root_ / "docs", root_ / "docs-real");
  fs::create_directory_symlink(root_ / "docs-real", root_ / "docs");
  // The message names the link, not the file at the end of the path.
  EXPECT_EQ(under(root_, "docs/a.txt").error().message(),
            "Cannot share " + (root_ / "docs").string());
  mkfifo((root_ / "pipe").c_str(), 0600);
  EXPECT_EQ(under(root_, "pipe").error().message(), "Cannot share " + (root_ / "pipe").string());
  EXPECT_EQ(under(root_ / "gone", "a").error().message(), "Biome folder changed");
}

TEST_F(BiomeScan, LocalSizeSwallowsErrors) {
  EXPECT_EQ(local_size(root_ / "missing"), 0u);
  write_file(root_ / "a.txt", "12345");
  // "CON" is a device name and is not counted, so the total is 5 rather than 7.
  write_file(root_ / "CON", "xx");
  EXPECT_EQ(local_size(root_), 5u);
}

TEST_F(BiomeScan, RememberExportKeepsWhatTheTestKeeps) {
  write_file(root_ / "a.txt", "A");
  write_file(root_ / "b.txt", "B");
  const fs::path biome = dir_.path() / "biome";
  // The biome folder does not exist beforehand, and the filter receives paths relative to the
  // root.
  ASSERT_TRUE(remember_export(root_, biome, [](const std::string& p) { return p != "b.txt"; }));
  const auto state = read_state(biome / "files.json").value();
  EXPECT_TRUE(state.synced.empty());
  EXPECT_EQ(state.exported, (DigestMap{{"a.txt", sha256_hex("A")}}));
}

TEST_F(BiomeScan, ClearDownloadFilesRemovesOnlyExactTemporaries) {
  const std::string name = ".quamor-sync-0123456789abcdef01234567";
  write_file(root_ / name, "x");
  write_file(root_ / "deep" / "er" / name, "x");
  write_file(root_ / ".quamor-sync-0123456789ABCDEF01234567", "upper");
  write_file(root_ / ".quamor-sync-0123", "short");
  fs::create_directories(dir_.path() / "target");
  write_file(dir_.path() / "target" / "keep", "k");
  fs::create_symlink(dir_.path() / "target" / "keep", root_ / "sub-link");
  fs::create_directories(root_ / "links");
  // This link carries an exact temporary name, so only its being a link keeps it from removal.
  fs::create_symlink(dir_.path() / "target" / "keep", root_ / "links" / name);
  clear_download_files(root_);
  EXPECT_FALSE(fs::exists(root_ / name));
  EXPECT_FALSE(fs::exists(root_ / "deep" / "er" / name));
  EXPECT_TRUE(fs::exists(root_ / ".quamor-sync-0123456789ABCDEF01234567"));
  EXPECT_TRUE(fs::exists(root_ / ".quamor-sync-0123"));
  EXPECT_TRUE(fs::is_symlink(root_ / "links" / name));
  // Ties the generator to the matcher: if they disagreed, leftover downloads would not be cleared.
  EXPECT_TRUE(is_download_name(download_name()));
}

}  // namespace
}  // namespace tep_core::biome_files
