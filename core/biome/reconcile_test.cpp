/*
 * Checks the sync's decision table, whole passes and the single file steps against a real
 * temporary folder and a cloud kept in memory. `MemoryCloud` logs the calls it gets and refuses
 * those whose digest does not fit; the fixture hands its manifest to `reconcile`. Several tests
 * first `settle` both sides, then change one or both, run another pass and compare the disk, the
 * cloud and the saved state. The check and the fault hook must be set before `run`, which copies
 * them into a new `Steps`.
 */
#include "core/biome/reconcile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/biome/local_ops.hpp"

namespace tep_core::biome_files {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// The cloud's files as a map, with the same conditional rules as the real endpoint.
class MemoryCloud : public Originals {
 public:
  std::map<std::string, std::string> files;  // path -> content
  std::vector<std::string> log;
  // Runs when the file is already open but not yet read, which lets a test edit it at that moment.
  std::function<void(const std::string&)> before_upload;

  DigestMap manifest() const {
    DigestMap out;
    for (const auto& [p, c] : files) out[p] = sha256_hex(c);
    return out;
  }
  Status trash(const std::string& path, const std::string& digest) override {
    log.push_back("trash " + path);
    auto it = files.find(path);
    if (it == files.end() || sha256_hex(it->second) != digest)
      return fail("Quamor returned HTTP 412");
    files.erase(it);
    return {};
  }
  Status rename(const std::string& from, const std::string& to,
                const std::string& digest) override {
    log.push_back("rename " + from + " " + to);
    auto it = files.find(from);
    if (it == files.end() || sha256_hex(it->second) != digest)
      return fail("Quamor returned HTTP 412");
    if (files.count(to)) return fail("Quamor returned HTTP 409");
    files[to] = it->second;
    files.erase(from);
    return {};
  }
  Result<std::string> upload(const std::string& path, UniqueFd file,
                             const std::optional<std::string>& base) override {
    log.push_back("upload " + path);
    if (before_upload) before_upload(path);
    std::string body;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0) body.append(buffer, n);
    auto it = files.find(path);
    // With a base the stored file must exist and still have that digest; without one the path must
    // be free. Otherwise the upload is refused and the map stays unchanged.
    if (base ? (it == files.end() || sha256_hex(it->second) != *base) : it != files.end())
      return fail("Quamor returned HTTP 412");
    files[path] = body;
    return sha256_hex(body);
  }
  Status download(const std::string& path, int fd) override {
    log.push_back("download " + path);
    auto it = files.find(path);
    if (it == files.end()) return fail("Quamor returned HTTP 404");
    if (::write(fd, it->second.data(), it->second.size()) < 0) return fail("write");
    return {};
  }
};

std::string h(const std::string& content) { return sha256_hex(content); }

// Each case gives L, R, S and E, then the row expected in a writable biome and in a read-only one.
// {a, b, none, a} is a file unchanged since its export while the cloud has other content: row 13
// when writable, 17 when not.
TEST(BiomeDecide, EveryRowBothWays) {
  const Digest none, a = h("a"), b = h("b"), c = h("c");
  struct Case {
    Digest l, r, s, e;
    int writable_row, readonly_row;
  } cases[] = {
      {none, none, none, none, 1, 1}, {none, none, a, none, 2, 2},  {a, none, none, a, 3, 3},
      {a, a, a, none, 4, 4},          {a, a, none, none, 5, 5},     {a, a, b, none, 5, 5},
      {none, a, a, none, 6, 7},       {none, a, b, none, 7, 7},     {none, a, none, none, 7, 7},
      {a, none, a, none, 8, 11},      {a, none, none, none, 9, 12}, {a, none, none, b, 9, 12},
      {a, none, b, none, 10, 11},     {a, b, a, none, 13, 16},      {a, b, none, a, 13, 17},
      {a, b, b, none, 14, 16},        {a, b, none, none, 15, 18},   {a, b, c, none, 15, 16},
      {a, b, none, c, 15, 18},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(static_cast<int>(decide(k.l, k.r, k.s, k.e, true)), k.writable_row);
    EXPECT_EQ(static_cast<int>(decide(k.l, k.r, k.s, k.e, false)), k.readonly_row);
  }
}

class BiomeReconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()) / "project";
    fs::create_directories(root_);
    // The state file lies outside the project folder, so a scan does not list it.
    state_ = fs::canonical(dir_.path()) / "biome" / "files.json";
  }
  Result<std::uint64_t> run(bool writable = true) {
    Steps steps{cloud_, check_, fault_};
    return reconcile(root_, state_, cloud_.manifest(), writable, steps);
  }
  State state() { return read_state(state_).value(); }
  DigestMap local() {
    DigestMap map;
    EXPECT_TRUE(scan(root_, root_, map));
    return map;
  }
  // Passes until one changes nothing; at most three.
  void settle(bool writable = true) {
    for (int k = 0; k < 3; ++k) {
      auto r = run(writable);
      ASSERT_TRUE(r) << r.error().message();
      if (*r == 0) return;
    }
    FAIL() << "three passes still changed something";
  }
  std::vector<std::string> trash_contents() {
    std::vector<std::string> out;
    if (!fs::exists(root_ / ".tepwork" / "biome-trash")) return out;
    for (const auto& e : fs::recursive_directory_iterator(root_ / ".tepwork" / "biome-trash"))
      if (e.is_regular_file()) out.push_back(read_file(e.path()));
    return out;
  }

  tep_core::testing::TempDir dir_{"tep-reconcile"};
  fs::path root_, state_;
  MemoryCloud cloud_;
  std::function<Status()> check_ = [] { return Status{}; };
  std::function<void(std::string_view)> fault_;
};

TEST_F(BiomeReconcile, FirstSyncUploadsDownloadsRecordsAndKeepsConflicts) {
  write_file(root_ / "mine.txt", "mine");
  write_file(root_ / "same.txt", "same");
  write_file(root_ / "both.txt", "local version");
  cloud_.files = {{"theirs/t.txt", "theirs"}, {"same.txt", "same"}, {"both.txt", "cloud version"}};
  auto changed = run();
  ASSERT_TRUE(changed) << changed.error().message();
  // Uploading mine.txt, recording same.txt, downloading theirs/t.txt and resolving both.txt make
  // four; the conflict copy belongs to the last and is not counted apart.
  EXPECT_EQ(*changed, 4u);
  EXPECT_EQ(read_file(root_ / "theirs" / "t.txt"), "theirs");
  EXPECT_EQ(cloud_.files.at("mine.txt"), "mine");
  EXPECT_EQ(read_file(root_ / "both.txt"), "cloud version");
  const std::string copy = "both (conflict " + h("local version").substr(0, 12) + ").txt";
  EXPECT_EQ(read_file(root_ / copy), "local version");
  EXPECT_EQ(cloud_.files.at(copy), "local version");
  EXPECT_EQ(trash_contents(), std::vector<std::string>{"local version"});
  settle();
  EXPECT_EQ(state().synced, local());
  EXPECT_EQ(cloud_.manifest(), local());
}

TEST_F(BiomeReconcile, ExportedFilesAreNotUploadedUnlessChanged) {
  write_file(root_ / "kept.txt", "from download");
  write_file(root_ / "edited.txt", "edited");
  // Only exported digests are set, with nothing synced. kept.txt still matches its digest and
  // gives row 3; edited.txt does not and is uploaded as new, row 9.
  ASSERT_TRUE(
      save(State{{}, {{"kept.txt", h("from download")}, {"edited.txt", h("original")}}}, state_));
  auto changed = run();
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1u);
  EXPECT_EQ(cloud_.files.count("kept.txt"), 0u);
  EXPECT_EQ(cloud_.files.at("edited.txt"), "edited");
}

TEST_F(BiomeReconcile, LocalRenameIsOneCloudRenameWhenWritable) {
  write_file(root_ / "a" / "old.txt", "content");
  cloud_.files = {{"a/old.txt", "content"}};
  // This records the path as synced. Without that entry the moved file would match no lost path
  // and would be uploaded.
  settle();
  fs::create_directories(root_ / "b");
  fs::rename(root_ / "a" / "old.txt", root_ / "b" / "new.txt");
  cloud_.log.clear();
  auto changed = run();
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1u);
  EXPECT_EQ(cloud_.log, std::vector<std::string>{"rename a/old.txt b/new.txt"});
  EXPECT_EQ(cloud_.files.at("b/new.txt"), "content");
}

TEST_F(BiomeReconcile, LocalRenameInReadOnlyBiomeKeepsNewAndRestoresOld) {
  write_file(root_ / "old.txt", "content");
  cloud_.files = {{"old.txt", "content"}};
  settle(false);
  fs::rename(root_ / "old.txt", root_ / "new.txt");
  // The old path is missing locally but still in the cloud, so it is downloaded again (row 7),
  // while the new one stays local (row 12) and does not count as a change.
  settle(false);
  EXPECT_EQ(read_file(root_ / "old.txt"), "content");
  EXPECT_EQ(read_file(root_ / "new.txt"), "content");
  EXPECT_EQ(cloud_.files.count("new.txt"), 0u);
}

TEST_F(BiomeReconcile, CloudRenameMovesLocallyAndPrunesButSparesQuamor) {
  write_file(root_ / "docs" / "deep" / "x.txt", "x");
  write_file(root_ / ".quamor" / "notes" / "n.md", "n");
  cloud_.files = {{"docs/deep/x.txt", "x"}, {".quamor/notes/n.md", "n"}};
  settle();
  cloud_.files.erase("docs/deep/x.txt");
  cloud_.files["moved/x.txt"] = "x";
  cloud_.files.erase(".quamor/notes/n.md");
  cloud_.files[".quamor/n.md"] = "n";
  cloud_.log.clear();
  auto changed = run();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 2u);
  EXPECT_TRUE(cloud_.log.empty());  // nothing downloaded
  EXPECT_EQ(read_file(root_ / "moved" / "x.txt"), "x");
  // Pruning removes docs/deep and then docs, both emptied by the move; .quamor/notes is empty as
  // well but lies under the spared folder.
  EXPECT_FALSE(fs::exists(root_ / "docs"));
  EXPECT_TRUE(fs::is_directory(root_ / ".quamor" / "notes"));
}

TEST_F(BiomeReconcile, ConcurrentEditsAndDeletions) {
  write_file(root_ / "ee.txt", "v1");
  write_file(root_ / "ed.txt", "v1");
  write_file(root_ / "de.txt", "v1");
  cloud_.files = {{"ee.txt", "v1"}, {"ed.txt", "v1"}, {"de.txt", "v1"}};
  settle();
  write_file(root_ / "ee.txt", "local edit");
  cloud_.files["ee.txt"] = "cloud edit";
  write_file(root_ / "ed.txt", "local edit of deleted");
  cloud_.files.erase("ed.txt");
  fs::remove(root_ / "de.txt");
  cloud_.files["de.txt"] = "cloud edit of deleted";
  // ee.txt changed on both sides, row 15; ed.txt was edited here and deleted there, row 10; de.txt
  // was deleted here and edited there, row 7, so the cloud's version comes back.
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(root_ / "ee.txt"), "cloud edit");
  EXPECT_EQ(read_file(root_ / ("ee (conflict " + h("local edit").substr(0, 12) + ").txt")),
            "local edit");
  EXPECT_FALSE(fs::exists(root_ / "ed.txt"));
  const std::string ed_copy = "ed (conflict " + h("local edit of deleted").substr(0, 12) + ").txt";
  EXPECT_EQ(cloud_.files.at(ed_copy), "local edit of deleted");
  EXPECT_EQ(read_file(root_ / "de.txt"), "cloud edit of deleted");
  settle();
  EXPECT_EQ(cloud_.manifest(), local());
}

TEST_F(BiomeReconcile, ReadOnlyEditGoesToTheTrash) {
  write_file(root_ / "a.txt", "v1");
  cloud_.files = {{"a.txt", "v1"}};
  settle(false);
  write_file(root_ / "a.txt", "my edit");
  // Row 16 makes no conflict copy, so the trash is where the edit can be found afterwards.
  ASSERT_TRUE(run(false));
  EXPECT_EQ(read_file(root_ / "a.txt"), "v1");
  EXPECT_EQ(trash_contents(), std::vector<std::string>{"my edit"});
  EXPECT_TRUE(cloud_.log.back().rfind("upload", 0) != 0);
}

TEST_F(BiomeReconcile, EditBetweenScanAndUploadIsReportedAndSettledNextTime) {
  write_file(root_ / "a.txt", "first");
  // The hook changes the file after it was scanned and opened but before it is read, so the cloud
  // gets "second" where the scan saw "first".
  cloud_.before_upload = [&](const std::string&) {
    write_file(root_ / "a.txt", "second");
    cloud_.before_upload = nullptr;
  };
  auto r = run();
  ASSERT_FALSE(r);
  // The path appears twice because `per_path` puts it before a message that already names it.
  EXPECT_EQ(r.error().message(), "a.txt: a.txt changed during upload; retry");
  EXPECT_EQ(state().synced.count("a.txt"), 0u);
  // Cloud and folder now both hold the second version, so the next pass only has to record it, row
  // 5.
  settle();
  EXPECT_EQ(cloud_.files.at("a.txt"), "second");
}

TEST_F(BiomeReconcile, CloudTurnedOffMidPassStopsWithFilesJsonTrue) {
  for (int k = 0; k < 4; ++k)
    write_file(root_ / ("f" + std::to_string(k) + ".txt"), "x" + std::to_string(k));
  int checks = 0;
  check_ = [&]() -> Status {
    // Counting starts once the cloud has two files. The check after f1.txt is uploaded is the
    // first and passes; the one before f2.txt is the second and fails, so both uploaded files are
    // recorded and the rest are not tried.
    if (cloud_.files.size() >= 2 && ++checks > 1) return fail("Quamor Cloud is disabled.");
    return {};
  };
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Quamor Cloud is disabled.");
  for (const auto& [p, d] : state().synced) EXPECT_EQ(cloud_.manifest().at(p), d) << p;
  EXPECT_LE(state().synced.size(), cloud_.files.size());
}

TEST_F(BiomeReconcile, DisallowedPathInFilesJsonEndsThePass) {
  write_file(root_ / "a.txt", "a");
  // z/.git/x sorts after a.txt in byte order, so a.txt is uploaded and saved before the refused
  // path stops the pass.
  ASSERT_TRUE(save(State{{{"z/.git/x", h("q")}}, {}}, state_));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid shared file path");
  EXPECT_EQ(state().synced.count("a.txt"), 1u);
}

TEST_F(BiomeReconcile, LeftoverDownloadTemporariesAreRemovedAtTheStart) {
  // The prefix and 24 hex digits are the form of a download's temporary name, and the subfolder
  // shows that clearing goes below the root.
  write_file(root_ / "sub" / ".quamor-sync-0123456789abcdef01234567", "partial");
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(root_ / "sub" / ".quamor-sync-0123456789abcdef01234567"));
}

TEST(BiomeLocalOps, ConflictNames) {
  const std::string d = "0123456789abcdef";
  // The tag takes twelve digits of the digest and goes before the last dot, and attempt 1 adds -2
  // because the plain name counts as the first.
  EXPECT_EQ(conflict_name("a/report.final.pdf", d, 0),
            "a/report.final (conflict 0123456789ab).pdf");
  EXPECT_EQ(conflict_name("Makefile", d, 0), "Makefile (conflict 0123456789ab)");
  EXPECT_EQ(conflict_name("notes/plan.md", d, 1), "notes/plan (conflict 0123456789ab-2).md");
  std::string name;
  while (name.size() < 250) name += "é";
  name += ".txt";
  // The name has 254 bytes and the tag adds 24, so the stem must shrink to 227 bytes or fewer.
  // That number is odd while é has two bytes, so a plain cut there would split a character.
  const std::string cut = conflict_name(name, d, 0);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(allowed(cut)) << cut;
  // A deep folder leaves the name less than 255 bytes: 40 here, so the stem keeps 12.
  std::string deep;
  while (deep.size() < 984) deep += std::string(122, 'f') + "/";
  // Eight parts of 123 bytes make exactly 984. The last slash is taken off here and comes back
  // with the file name, which therefore starts at offset 984.
  deep.resize(984 - 1);
  deep += "/a-rather-long-file-name.txt";
  const std::string deep_copy = conflict_name(deep, d, 0);
  EXPECT_EQ(deep_copy.size(), 1024u);
  EXPECT_EQ(deep_copy.substr(984), "a-rather-lon (conflict 0123456789ab).txt");
  // When not even the tag fits, the name is refused rather than cut into the folder part.
  std::string deeper(1010, 'g');
  // The slashes keep each component within 200 bytes, so only the whole length is at fault: the
  // folder part takes 1011 of 1024 bytes and leaves 13, less than the 24-byte tag.
  for (std::size_t k = 200; k < deeper.size(); k += 200) deeper[k] = '/';
  EXPECT_FALSE(allowed(conflict_name(deeper + "/x.txt", d, 0)));
}

class BiomeLocal : public BiomeReconcile {};

TEST_F(BiomeLocal, ReceiveNeverOverwritesAFileThatAppeared) {
  write_file(root_ / "a.txt", "user's new file");
  cloud_.files = {{"a.txt", "cloud"}};
  Steps steps{cloud_, check_, fault_};
  // Passing no local digest says that the path was free at the scan, so a file found there now
  // must stop the step.
  EXPECT_FALSE(receive(root_, "a.txt", h("cloud"), std::nullopt, steps));
  EXPECT_EQ(read_file(root_ / "a.txt"), "user's new file");
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_FALSE(is_download_name(e.path().filename().string()));
}

TEST_F(BiomeLocal, DisplaceOfAnEditedFilePutsItBack) {
  write_file(root_ / "a.txt", "edited after scan");
  Steps steps{cloud_, check_, fault_};
  auto r = displace(root_, "a.txt", h("what the scan saw"), steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a.txt changed during sync; retry");
  EXPECT_EQ(read_file(root_ / "a.txt"), "edited after scan");
}

TEST_F(BiomeLocal, KeepCopyReusesSameContentAndSkipsOtherContent) {
  write_file(root_ / "a.txt", "mine");
  const std::string first = conflict_name("a.txt", h("mine"), 0);
  // The first name is taken by other content, so attempt 1 is used. A second call finds the same
  // content there and returns that name instead of making another copy.
  write_file(root_ / first, "something else");
  Steps steps{cloud_, check_, fault_};
  auto name = keep_copy(root_, "a.txt", h("mine"), {}, steps);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, conflict_name("a.txt", h("mine"), 1));
  EXPECT_EQ(keep_copy(root_, "a.txt", h("mine"), {}, steps).value(), *name);
  // A copy whose content check fails leaves nothing under a conflict name.
  write_file(root_ / "b.txt", "changed");
  EXPECT_EQ(keep_copy(root_, "b.txt", h("scanned"), {}, steps).error().message(),
            "b.txt changed during sync");
  for (const auto& e : fs::directory_iterator(root_)) {
    const auto n = e.path().filename().string();
    EXPECT_EQ(n.find("b (conflict"), std::string::npos) << n;
    EXPECT_FALSE(is_download_name(n)) << n;
  }
}

TEST_F(BiomeLocal, CaseOnlyRenameWalksTopDown) {
  std::vector<std::pair<std::string, std::string>> renames;
  const RenameAt record = [&](const fs::path& a, const fs::path& b) {
    renames.emplace_back(a.lexically_relative(root_).string(),
                         b.lexically_relative(root_).string());
    return 0;
  };
  ASSERT_TRUE(case_only_rename(root_, "Docs/Readme.md", "docs/README.md", record));
  // The second source already has the folder's new case: the parent is renamed first, and the walk
  // goes on beneath its new name.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Docs", "docs"}, {"docs/Readme.md", "docs/README.md"}};
  EXPECT_EQ(renames, want);
}

}  // namespace
}  // namespace tep_core::biome_files
