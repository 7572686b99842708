// The version store on real files: numbering, cut texts, bounded copies, pruning, reading
// copies back, lockfiles, run outputs and the helpers they share.
#include "core/provenance/versions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/store.hpp"

namespace tep_core::provenance {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::sparse_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Backdates a file by whole seconds, so that the test decides which copy counts as the oldest,
// however quickly the files were made one after another.
void set_mtime(const fs::path& path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Leaving `content` out gives a record without text; a copy can still be made, because that comes
// from the file on disk under `ws`. The Result is handed on unopened so that a test can look at
// the failure as well.
Result<ProvenanceRecord> append(const fs::path& ws, std::string path,
                                std::optional<std::string> content = std::nullopt) {
  return append_record(
      ws, RecordInput{.path = std::move(path), .tool = "edit", .content = std::move(content)});
}

TEST(ProvenanceHelpers, HashesAndBoundedReads) {
  // Reference values of SipHash-1-3 with zero keys over the text and 0xFF.
  EXPECT_EQ(content_hash(""), "30406ea523c53def");
  EXPECT_EQ(content_hash("hello"), "e037876b880b8ed9");
  EXPECT_EQ(sha256_hash("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  TempDir dir;
  write_file(dir.path() / "f", "12345");
  // The limit is inclusive: five bytes pass a limit of 5. Under a limit of 4 the caller gets
  // nothing rather than the first four bytes, and a missing file gives the same answer, so the two
  // cannot be told apart.
  EXPECT_EQ(read_bounded(dir.path() / "f", 5), "12345");
  EXPECT_EQ(read_bounded(dir.path() / "f", 4), std::nullopt);
  EXPECT_EQ(read_bounded(dir.path() / "missing", 4), std::nullopt);
}

TEST(ProvenanceHelpers, NormalizeRel) {
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  write_file(ws / "sub" / "f.txt", "x");
  struct Case {
    std::string path;
    const char* expected;  // normal form, or "!" and the sentence
  };
  // A "." inside a path is dropped, but a leading "./" is refused even though it would stay
  // inside. The workspace's own path is refused too, since it leaves no file name. An absolute
  // path inside the workspace need not exist: "not-yet/g.txt" has no folder on disk.
  const Case cases[] = {
      {"a//b/./c/", "a/b/c"},
      {"./a.txt", "!path must stay inside the workspace"},
      {"../a.txt", "!path must stay inside the workspace"},
      {"a/../../b", "!path must stay inside the workspace"},
      {"", "!path must stay inside the workspace"},
      {ws.string(), "!path must stay inside the workspace"},
      {(ws / "sub" / "f.txt").string(), "sub/f.txt"},
      {(ws / "not-yet" / "g.txt").string(), "not-yet/g.txt"},
      {(dir.path() / "elsewhere.txt").string(), "!path is outside the workspace"},
      {"/etc/passwd", "!path is outside the workspace"},
  };
  for (const auto& c : cases) {
    auto got = normalize_rel(ws, c.path);
    // Success and failure are folded into one string, so a single table holds both: a refused path
    // reads as "!" followed by its sentence.
    std::string text = got ? *got : "!" + got.error().message();
    EXPECT_EQ(text, c.expected) << c.path;
  }
}

TEST(ProvenanceHelpers, StorePathRefusesEscapesAndLinks) {
  TempDir dir;
  const fs::path ws = dir.path();
  EXPECT_EQ(store_path(ws, "logs/x.log").value(), ws / ".tepwork" / "logs" / "x.log");
  // Asking for a path also creates its parent folders, while the file itself is left to the
  // caller. The link made further down relies on this, as it needs `.tepwork` to exist.
  EXPECT_TRUE(fs::is_directory(ws / ".tepwork" / "logs"));
  for (const char* bad : {"../x", "/abs", "a/../b", ""}) {
    auto got = store_path(ws, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "invalid scientific storage path") << bad;
  }
  // The link's target does not exist. A check that followed links would find nothing here and let
  // the path through, so the link itself has to be examined.
  fs::create_symlink(dir.path() / "elsewhere", ws / ".tepwork" / "runs.jsonl");
  EXPECT_EQ(store_path(ws, "runs.jsonl").error().message(),
            "scientific storage must not use symbolic links");
}

TEST(ProvenanceHelpers, AppendLinesNeverJoinsATornLine) {
  TempDir dir;
  auto file = dir.path() / "runs.jsonl";
  ASSERT_TRUE(append_lines(file, "{\"a\":1}\n", "runs"));
  write_file(file, read_file(file) + "{\"torn\":");  // an append that died part-way
  ASSERT_TRUE(append_lines(file, "{\"b\":2}\n", "runs"));
  // The second append ends the torn text with a line feed before it writes its own line. The
  // damage stays confined to one unreadable line, and the record after it can still be read.
  EXPECT_EQ(read_file(file), "{\"a\":1}\n{\"torn\":\n{\"b\":2}\n");
}

TEST(VersionStore, NumbersVersionsPerPathAndCutsLongTexts) {
  TempDir dir;
  const fs::path ws = dir.path();
  // The numbers have a gap on purpose. The next version of a.txt is its highest plus one, 7 + 1 =
  // 8, not its count of records plus one, which would be 3; the 9 belongs to b.txt and has no
  // influence.
  write_file(ws / ".tepwork" / "provenance.jsonl",
             "{\"path\":\"a.txt\",\"version\":1,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"a.txt\",\"version\":7,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"b.txt\",\"version\":9,\"ts\":1,\"tool\":\"t\"}\n");
  EXPECT_EQ(append(ws, "a.txt").value().version, 8u);
  EXPECT_EQ(append(ws, "./c.txt").error().message(), "path must stay inside the workspace");
  EXPECT_EQ(append(ws, "c.txt").value().version, 1u);

  // 99,999 ASCII bytes and a three-byte character across byte 100,000: the cut falls
  // before the character.
  std::string split(99'999, 'x');
  split += "\u2026tail";
  auto record = append(ws, "d.txt", split).value();
  EXPECT_EQ(record.content, std::string(99'999, 'x') + std::string(kTruncationMark));
  EXPECT_EQ(append(ws, "d.txt", std::string(100'000, 'y')).value().content,
            std::string(100'000, 'y'));
  auto cut = append(ws, "d.txt", std::string(100'001, 'z')).value().content.value();
  // The mark comes on top of the limit: 100,000 bytes of text plus 16 for the mark (line feed 1,
  // ellipsis 3, " [truncated]" 12). Stored content can therefore be longer than kTextLimit.
  EXPECT_EQ(cut.size(), 100'016u);
  // The limit applies to `content`; a log of 150,000 bytes is kept whole.
  auto logged = append_record(ws, {.path = "d.txt", .tool = "t", .log = std::string(150'000, 'l')});
  EXPECT_EQ(logged.value().log->size(), 150'000u);

  // What was returned is what was stored.
  auto history = read_all(ws / ".tepwork" / "provenance.jsonl");
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), logged.value());
}

TEST(VersionStore, RememberedNumbersFollowChangesMadeElsewhere) {
  TempDir dir;
  const fs::path ws = dir.path();
  const fs::path file = ws / ".tepwork" / "provenance.jsonl";
  EXPECT_EQ(append(ws, "a.txt").value().version, 1u);
  EXPECT_EQ(append(ws, "a.txt").value().version, 2u);
  // Another writer appends a higher version; the next number follows it.
  write_file(file,
             read_file(file) + "{\"path\":\"a.txt\",\"version\":10,\"ts\":1,\"tool\":\"t\"}\n");
  EXPECT_EQ(append(ws, "a.txt").value().version, 11u);
  // The history is replaced by another file with lower numbers.
  fs::remove(file);
  write_file(file, "{\"path\":\"a.txt\",\"version\":5,\"ts\":1,\"tool\":\"t\"}\n");
  EXPECT_EQ(append(ws, "a.txt").value().version, 6u);
  // A byte that is not UTF-8 makes the history read as empty, every time.
  write_file(file, read_file(file) + "\xff\n");
  // The append still succeeds, but the bad byte stays in the file, so the second call does not see
  // the version 1 that the first one wrote. Version numbers can thus repeat for one path, and code
  // that looks up a version must not assume they are unique.
  EXPECT_EQ(append(ws, "a.txt").value().version, 1u);
  EXPECT_EQ(append(ws, "a.txt").value().version, 1u);
}

TEST(VersionStore, CopiesAreBoundedAndHiddenPathsGetNone) {
  TempDir dir;
  const fs::path ws = dir.path();
  sparse_file(ws / "big" / "exact.bin", 5'000'000);
  sparse_file(ws / "big" / "over.bin", 5'000'001);
  write_file(ws / ".config" / "settings.json", "{}");
  write_file(ws / "src" / ".hidden", "h");

  auto exact = append(ws, "big/exact.bin").value();
  ASSERT_TRUE(exact.snapshot);
  // The version goes before the extension and the file's folder is kept below the store. The
  // recorded path is relative to the workspace, so it has to be joined to `ws` before use.
  EXPECT_EQ(exact.snapshot->path, ".tepwork/versions/big/exact.v1.bin");
  EXPECT_EQ(exact.snapshot->size, 5'000'000u);
  EXPECT_EQ(fs::file_size(ws / exact.snapshot->path), 5'000'000u);
  EXPECT_FALSE(append(ws, "big/over.bin").value().snapshot);
  EXPECT_FALSE(append(ws, ".config/settings.json").value().snapshot);
  EXPECT_FALSE(append(ws, "src/.hidden").value().snapshot);
  EXPECT_FALSE(fs::exists(ws / ".tepwork" / "versions" / ".config"));
  // Going without a copy is no failure: each of the four appends left its record, though just one
  // has a snapshot.
  EXPECT_EQ(read_all(ws / ".tepwork" / "provenance.jsonl").size(), 4u);
}

TEST(VersionStore, CopiesAreNeverOverwrittenWhenNumberingRestarts) {
  TempDir dir;
  const fs::path ws = dir.path();
  write_file(ws / "a.txt", "one");
  auto first = append(ws, "a.txt").value();
  ASSERT_TRUE(first.snapshot);
  // The history goes; numbering starts again at 1 and meets the old copy.
  fs::remove(ws / ".tepwork" / "provenance.jsonl");
  // "two" is as long as "one", so comparing sizes would not show that the old copy differs; the
  // bytes have to be compared.
  write_file(ws / "a.txt", "two");
  auto differing = append(ws, "a.txt").value();
  EXPECT_EQ(differing.version, 1u);
  EXPECT_FALSE(differing.snapshot);
  EXPECT_EQ(read_file(ws / ".tepwork" / "versions" / "a.v1.txt"), "one");
  // An identical copy is reused.
  fs::remove(ws / ".tepwork" / "provenance.jsonl");
  write_file(ws / "a.txt", "one");
  EXPECT_EQ(append(ws, "a.txt").value().snapshot, first.snapshot);
}

TEST(VersionStore, RefusesALinkedHistoryAndMendsATornLine) {
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  write_file(dir.path() / "outside.jsonl", "");
  fs::create_directories(ws / ".tepwork");
  fs::create_symlink(dir.path() / "outside.jsonl", ws / ".tepwork" / "provenance.jsonl");
  EXPECT_EQ(append(ws, "a.txt").error().message(),
            "scientific storage must not use symbolic links");
  EXPECT_EQ(read_file(dir.path() / "outside.jsonl"), "");

  fs::remove(ws / ".tepwork" / "provenance.jsonl");
  write_file(ws / ".tepwork" / "provenance.jsonl",
             "{\"path\":\"a.txt\",\"version\":1,\"ts\":1,\"tool\":\"t\"}\n{\"path\":\"a.t");
  ASSERT_TRUE(append(ws, "a.txt"));
  auto history = read_all(ws / ".tepwork" / "provenance.jsonl");
  // The file now has three lines but gives two records, as the torn one is skipped when reading.
  // It does not count for numbering either, so the new record follows version 1.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].version, 2u);
}

TEST(VersionStore, PrunesOldestCopiesDownToTheBudget) {
  TempDir dir;
  const fs::path ws = dir.path();
  const fs::path store = ws / ".tepwork" / "versions";
  sparse_file(store / "old.v1.bin", 100'000'000);
  sparse_file(store / "sub" / "new.v1.bin", 100'000'000);
  // Both files together hold exactly kStoreBudget. The older one lies at the top and the newer in
  // a subfolder, so the order of deletion must come from the times across the whole tree, not from
  // the order of the walk.
  set_mtime(store / "old.v1.bin", 100);
  set_mtime(store / "sub" / "new.v1.bin", 50);
  prune_versions(ws);  // exactly 200,000,000 bytes: nothing goes
  EXPECT_TRUE(fs::exists(store / "old.v1.bin"));

  sparse_file(store / "newest.v1.bin", 1);
  prune_versions(ws);  // 200,000,001 bytes: the oldest goes, and only it
  EXPECT_FALSE(fs::exists(store / "old.v1.bin"));
  EXPECT_TRUE(fs::exists(store / "sub" / "new.v1.bin"));
  EXPECT_TRUE(fs::exists(store / "newest.v1.bin"));
}

TEST(VersionStore, ReadsCopiesBackOnlyWhenTheyAreIntact) {
  TempDir dir;
  const fs::path ws = dir.path();
  write_file(ws / "r.csv", "a,b\n");
  ASSERT_TRUE(append(ws, "r.csv"));
  write_file(ws / "r.csv", "a,b,c\n");
  ASSERT_TRUE(append(ws, "r.csv"));
  // No gone.txt exists on disk, so this appends a record without a copy. It is needed below to
  // tell "saved version unavailable" (a record, but no copy) from "version not found" (no record).
  ASSERT_TRUE(append(ws, "gone.txt"));

  EXPECT_EQ(read_snapshot_version(ws, "r.csv", 1).value(), "a,b\n");
  EXPECT_FALSE(compare_snapshot_version(ws, "r.csv", 1).value());
  EXPECT_TRUE(compare_snapshot_version(ws, "r.csv", 2).value());
  EXPECT_EQ(read_snapshot_version(ws, "r.csv", 3).error().message(), "version not found");
  EXPECT_EQ(read_snapshot_version(ws, "gone.txt", 1).error().message(),
            "saved version unavailable");
  EXPECT_EQ(versions_for(ws, "r.csv").value().size(), 2u);
  // A path without history gives an empty list, not an error.
  EXPECT_TRUE(versions_for(ws, "never.txt").value().empty());

  // With the size still 4 bytes, the edit shows up only if the content itself is checked against
  // what the record holds.
  write_file(ws / ".tepwork" / "versions" / "r.v1.csv", "a,X\n");  // same size, edited
  EXPECT_EQ(read_snapshot_version(ws, "r.csv", 1).error().message(), "saved version changed");
  fs::remove(ws / ".tepwork" / "versions" / "r.v1.csv");
  EXPECT_EQ(read_snapshot_version(ws, "r.csv", 1).error().message(), "saved version unavailable");
}

TEST(VersionStore, LockfileIds) {
  TempDir dir;
  write_file(dir.path() / ".tepwork" / "env" / "0a9F.txt", "numpy==2.0");
  EXPECT_EQ(read_env_lockfile_under(dir.path(), "0a9F").value(), "numpy==2.0");
  // Each entry breaks the rule in its own way: no digits at all, a path that climbs out, a dot,
  // and a letter just past "f".
  for (const char* bad : {"", "../x", "ab.c", "0a9g"}) {
    EXPECT_EQ(read_env_lockfile_under(dir.path(), bad).error().message(), "invalid lockfile id")
        << bad;
  }
  // `rfind(prefix, 0)` returns 0 exactly when the message starts with the prefix; what follows the
  // prefix is left unchecked.
  EXPECT_EQ(read_env_lockfile_under(dir.path(), "ff")
                .error()
                .message()
                .rfind("lockfile unavailable: ", 0),
            0u);
}

TEST(RunOutputs, CopiesShareOneBudgetPerRun) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::vector<bool> copied;
  };
  // In the first case the 10,000,000-byte output is above kCopyLimit, gets no copy and uses up
  // none of the run's 25,000,000 bytes. In the second, five copies take 22,500,000; a sixth would
  // make 27,000,000 and is passed over, yet the empty file after it still fits. One output without
  // a copy does not end the copying.
  const Case cases[] = {
      {{10'000'000, 4'000'000, 4'000'000}, {false, true, true}},
      {{4'500'000, 4'500'000, 4'500'000, 4'500'000, 4'500'000, 4'500'000, 0},
       {true, true, true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunOutputs outputs{.log = "python x.py", .run_id = "run-1"};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string name = "out" + std::to_string(i) + ".bin";
      sparse_file(dir.path() / name, c.sizes[i]);
      outputs.paths.push_back(name);
    }
    ASSERT_TRUE(link_run_outputs(dir.path(), outputs));
    auto history = read_all(dir.path() / ".tepwork" / "provenance.jsonl");
    ASSERT_EQ(history.size(), c.sizes.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
      EXPECT_EQ(history[i].snapshot.has_value(), c.copied[i]) << i;
      EXPECT_EQ(history[i].tool, "run");
      EXPECT_EQ(history[i].run_id, "run-1");
      // The records of one run carry the same time, so their order comes from their place in the
      // file and not from `ts`.
      EXPECT_EQ(history[i].ts, history[0].ts);
    }
  }
}

TEST(RunOutputs, ContinuesNumberingAndFailsWholeOnAnOutsidePath) {
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  write_file(ws / ".tepwork" / "provenance.jsonl",
             "{\"path\":\"r/t.csv\",\"version\":4,\"ts\":1,\"tool\":\"t\"}\n");
  // Both spellings normalise to r/t.csv, so the run lists one file twice. The second entry gets 6
  // because numbering within the batch counts the entry before it, although that is not yet in the
  // history file.
  ASSERT_TRUE(
      link_run_outputs(ws, {.paths = {"r//t.csv", (ws / "r" / "t.csv").string()}, .run_id = "x"}));
  auto history = read_all(ws / ".tepwork" / "provenance.jsonl");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].version, 5u);
  EXPECT_EQ(history[2].version, 6u);

  std::string before = read_file(ws / ".tepwork" / "provenance.jsonl");
  auto outside =
      link_run_outputs(ws, {.paths = {"a.txt", (dir.path() / "b.txt").string()}, .run_id = "y"});
  EXPECT_EQ(outside.error().message(), "path is outside the workspace");
  // a.txt comes first and is valid, yet it leaves no record: every path has to pass before
  // anything is appended.
  EXPECT_EQ(read_file(ws / ".tepwork" / "provenance.jsonl"), before);
  // A run without outputs succeeds.
  EXPECT_TRUE(link_run_outputs(ws, {.run_id = "z"}));
}

}  // namespace
}  // namespace tep_core::provenance
