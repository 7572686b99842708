// The scan of a drop over one fixture tree that holds every case of the walk: hidden and
// desktop names, a .git folder, links dropped and found, limits met and passed (sparse
// files), pointer files good and damaged, and the order of a folder's files.
#include "core/cloud_import/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::cloud_import {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::sparse_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

constexpr char kPointer[] = R"({"doc_id":"1AbCdEfGhIjK_-9","email":"me@example.org"})";

class ScanTree : public ::testing::Test {
 protected:
  ScanTree() {
    const fs::path data = root() / "Data";
    write_file(data / "a.pdf", "%PDF");
    write_file(data / "notes.txt", "x");
    write_file(data / "Thumbs.DB", "x");
    write_file(data / "Desktop.ini", "x");
    write_file(data / ".hidden.pdf", "x");
    write_file(data / ".git" / "readme.md", "x");
    write_file(data / "sub" / "b.png", "png");
    write_file(data / "sub" / "deeper" / "c.md", "md");
    sparse_file(data / "big.csv", 30'000'000);
    fs::create_symlink(data / "a.pdf", data / "link.pdf");
    fs::create_directories(root() / "Elsewhere");
    write_file(root() / "Elsewhere" / "e.csv", "e");
    fs::create_directory_symlink(root() / "Elsewhere", data / "linked-folder");

    sparse_file(root() / "Report.PDF", 52428800);
    sparse_file(root() / "Over.pdf", 52428801);
    write_file(root() / "good.gdoc", kPointer);
    write_file(root() / "bad.GDOC", "{not json");
    write_file(root() / "name.", "x");
    write_file(root() / "noext", "x");
    write_file(root() / ".DS_Store", "x");
    write_file(root() / "desktop.INI", "x");
    fs::create_symlink(root() / "Elsewhere", root() / "DroppedLink");
  }
  const fs::path& root() const { return dir_.path(); }
  std::string at(const std::string& name) const { return (root() / name).string(); }

  TempDir dir_{"import-scan"};
};

ScanEntry accepted(std::string path, std::string name, std::string dir, std::uint64_t size,
                   std::uint64_t max_mb) {
  return ScanEntry{std::move(path), std::move(name), std::move(dir), size, std::nullopt, max_mb};
}
ScanEntry refused(std::string path, std::string name, std::string dir, std::uint64_t size,
                  const char* why, std::uint64_t max_mb) {
  return ScanEntry{std::move(path), std::move(name), std::move(dir), size, why, max_mb};
}

TEST_F(ScanTree, DroppedFilesAreJudgedInTheGivenOrder) {
  const auto entries =
      scan({at("Report.PDF"), at("Over.pdf"), at("missing.pdf"), at("good.gdoc"), at("bad.GDOC"),
            at("name."), at("noext"), at(".DS_Store"), at("desktop.INI")});
  const std::vector<ScanEntry> expected = {
      accepted(at("Report.PDF"), "Report.PDF", "", 52428800, 50),
      refused(at("Over.pdf"), "Over.pdf", "", 52428801, "size", 50),
      accepted(at("good.gdoc"), "good.gdoc", "", sizeof kPointer - 1, 20),
      refused(at("bad.GDOC"), "bad.GDOC", "", 9, "type", 20),
      refused(at("name."), "name.", "", 1, "type", 20),
      refused(at("noext"), "noext", "", 1, "type", 20),
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(scan({}).empty());
}

TEST_F(ScanTree, ADroppedFolderIsWalkedWithItsFilesBeforeItsSubFolders) {
  const auto entries = scan({at("Data"), at("DroppedLink")});
  // Within one folder the file system's order holds; across folders the walk's.
  std::vector<std::string> dirs;
  for (const auto& e : entries) dirs.push_back(e.dir);
  const std::vector<std::string> order = {
      "Data", "Data", "Data", "Data/sub", "Data/sub/deeper", "DroppedLink"};
  EXPECT_EQ(dirs, order);

  std::map<std::string, ScanEntry> by_name;
  for (const auto& e : entries) by_name.emplace(e.name, e);
  const fs::path data = root() / "Data";
  EXPECT_EQ(by_name.at("a.pdf"), accepted((data / "a.pdf").string(), "a.pdf", "Data", 4, 50));
  EXPECT_EQ(by_name.at("notes.txt"),
            refused((data / "notes.txt").string(), "notes.txt", "Data", 1, "type", 20));
  EXPECT_EQ(by_name.at("big.csv"),
            refused((data / "big.csv").string(), "big.csv", "Data", 30'000'000, "size", 20));
  EXPECT_EQ(by_name.at("b.png"),
            accepted((data / "sub" / "b.png").string(), "b.png", "Data/sub", 3, 50));
  EXPECT_EQ(by_name.at("c.md").dir, "Data/sub/deeper");
  // The dropped link is followed and named by the link; the link inside Data is not.
  EXPECT_EQ(by_name.at("e.csv"),
            accepted((root() / "DroppedLink" / "e.csv").string(), "e.csv", "DroppedLink", 1, 20));
  EXPECT_EQ(by_name.size(), entries.size());
  for (const char* gone : {"Thumbs.DB", "Desktop.ini", ".hidden.pdf", "readme.md", "link.pdf"})
    EXPECT_EQ(by_name.count(gone), 0u) << gone;
}

// The folders of a wide tree are listed side by side; the answer keeps the order of a walk
// that takes the folders found last first and lists every folder's files before its
// sub-folders, whichever thread listed what.
TEST_F(ScanTree, AWideTreeKeepsTheWalksOrder) {
  const fs::path top = root() / "Wide";
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 3; ++b)
      for (int f = 0; f < 4; ++f)
        write_file(top / ("d" + std::to_string(a)) / ("e" + std::to_string(b)) /
                       ("f" + std::to_string(f) + ".csv"),
                   "x");
  write_file(top / "own.csv", "x");
  // The same walk done plainly, in the file system's listing order.
  std::vector<std::string> expected;
  std::vector<std::pair<fs::path, std::string>> stack{{top, "Wide"}};
  while (!stack.empty()) {
    auto [folder, relative] = stack.back();
    stack.pop_back();
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory())
        stack.emplace_back(e.path(), relative + "/" + name);
      else
        expected.push_back(relative + "/" + name);
    }
  }
  ASSERT_EQ(expected.size(), 12u * 3 * 4 + 1);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> got;
    for (const auto& e : scan({top.string()})) got.push_back(e.dir + "/" + e.name);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

TEST_F(ScanTree, AFolderWithoutALastComponentListsFromItsOwnFiles) {
  const auto entries = scan({(root() / "Elsewhere").string() + "/"});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dir, "");
  EXPECT_EQ(entries[0].name, "e.csv");
  // The same file dropped twice appears twice.
  EXPECT_EQ(scan({at("noext"), at("noext")}).size(), 2u);
}

TEST_F(ScanTree, NamesThatAreNotUtf8AreRepairedButTheFilesAreReadWhereTheyAre) {
  // A pointer file must be read at its real bytes, not at the repaired text of its path.
  const fs::path odd = root() / "Odd";
  write_file(odd / "minutes\xff.gdoc", kPointer);
  write_file(odd / "d\xfe" / "x.csv", "x");
  const auto entries = scan({odd.string()});
  ASSERT_EQ(entries.size(), 2u);
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(entries[0], accepted(odd.string() + "/minutes" + fffd + ".gdoc",
                                 "minutes" + fffd + ".gdoc", "Odd", sizeof kPointer - 1, 20));
  EXPECT_EQ(entries[1],
            accepted(odd.string() + "/d" + fffd + "/x.csv", "x.csv", "Odd/d" + fffd, 1, 20));
}

TEST(ScanEntryJson, AnAcceptedEntryHasNoRejectedKey) {
  const ScanEntry ok{"/p/a.pdf", "a.pdf", "", 4, std::nullopt, 50};
  EXPECT_EQ(ok.to_json().dump(),
            R"({"path":"/p/a.pdf","name":"a.pdf","dir":"","size":4,"maxMb":50})");
  const ScanEntry no{"/p/a.txt", "a.txt", "D", 4, "type", 20};
  EXPECT_EQ(
      no.to_json().dump(),
      R"({"path":"/p/a.txt","name":"a.txt","dir":"D","size":4,"rejected":"type","maxMb":20})");
}

}  // namespace
}  // namespace tep_core::cloud_import
