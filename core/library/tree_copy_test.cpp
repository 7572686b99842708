/*
 * Checks tree copies, path mapping and item export against real folders, links and pipes in a
 * temporary folder, down to the exact error sentences. The copy tests judge a copy by listing both
 * sides and comparing the inventories, so they lean on the first test, which pins what an
 * inventory holds. The fixture gives each test its own folder, which lets names such as "src"
 * repeat. The mapping test works on path text alone and needs no folder.
 */
#include "core/library/tree_copy.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"
#include "core/library/item_export.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;

using tep_core::testing::write_file;

class TreeCopy : public ::testing::Test {
 protected:
  // Removed with folders the tests made read-only.
  tep_core::testing::TempDir top{"treecopy"};
};

TEST_F(TreeCopy, InventoryIsPreOrderInByteOrderWithDigestsAndLinkTexts) {
  const fs::path src = top / "src";
  // "B" (0x42) sorts before "a" (0x61) in byte order; an order that ignores case would put "a"
  // first and fail the list below.
  write_file(src / "B", "b");
  write_file(src / "a", "");
  write_file(src / "b" / "x", "xyz");
  write_file(src / "b" / "y" / "z", "");
  write_file(src / "c" / "w", "");
  // The target need not exist: the listing records the link's text and does not follow it.
  fs::create_directory_symlink("/somewhere/absolute", src / "link");
  auto list = inventory(src);
  ASSERT_TRUE(list);
  std::vector<std::string> paths;
  for (const auto& e : *list) paths.push_back(e.path.string());
  EXPECT_EQ(paths, (std::vector<std::string>{"", "B", "a", "b", "b/x", "b/y", "b/y/z", "c", "c/w",
                                             "link"}));
  EXPECT_TRUE((*list)[0].directory);
  // Index 2 is the empty file "a". It still carries a digest, that of zero bytes, rather than an
  // absent one.
  EXPECT_EQ((*list)[2].sha256, sha256_hex(""));
  EXPECT_EQ((*list)[4].bytes, 3u);
  EXPECT_EQ((*list)[9].link, fs::path("/somewhere/absolute"));
  EXPECT_EQ(
      to_json((*list)[9]).dump(),
      R"({"path":"link","bytes":0,"sha256":null,"link":"/somewhere/absolute","directory":false})");
  auto back = copy_entry_from_json(to_json((*list)[4]));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (*list)[4]);
  // The array form depends on field order alone: path, bytes, sha256, link, directory. Reordering
  // the fields would break this check while the object form above still passed.
  EXPECT_EQ(
      *copy_entry_from_json(Json::array({"b/x", 3, (*list)[4].sha256.value(), nullptr, false})),
      (*list)[4]);
  // "sha256" and "link" are missing here too, but they read as null, so the complaint names
  // `path`.
  EXPECT_EQ(copy_entry_from_json(Json::parse(R"({"bytes":0,"directory":true})")).error().message(),
            "missing field `path`");
  EXPECT_EQ(copy_entry_from_json(Json("x")).error().message(),
            "invalid type: string \"x\", expected struct CopyEntry");
  EXPECT_EQ(*path_mapping_from_json(Json::parse(R"({"from":"/a","to":"/b","extra":1})")),
            (PathMapping{"/a", "/b"}));
}

TEST_F(TreeCopy, InventoryRefusesPlaceholdersAndSpecialFiles) {
  write_file(top / "cloud" / "deep" / "paper.pdf.icloud", "");
  // A later fault, listed at the same time, does not change which one is reported.
  fs::create_directories(top / "cloud" / "later");
  // Opening a pipe that has no writer blocks, so a listing that tried to read this entry would
  // hang instead of failing. "deep" sorts before "later", which makes the placeholder the first
  // fault in listing order.
  ASSERT_EQ(::mkfifo((top / "cloud" / "later" / "p").c_str(), 0600), 0);
  EXPECT_EQ(inventory(top / "cloud").error().message(),
            "Download " + (top / "cloud" / "deep" / "paper.pdf.icloud").string() +
                " for offline use before copying the library");
  fs::create_directories(top / "pipes");
  ASSERT_EQ(::mkfifo((top / "pipes" / "p").c_str(), 0600), 0);
  EXPECT_EQ(inventory(top / "pipes").error().message(),
            "Unsupported file type: " + (top / "pipes" / "p").string());
}

TEST_F(TreeCopy, ValidateDestinationRefusesOverlapsAndExistingTargets) {
  fs::create_directories(top / "src" / "inner");
  fs::create_directories(top / "dest");
  // The text of "via/x" shows no relation to "src"; the overlap appears once the parent is made
  // canonical.
  fs::create_directory_symlink(top / "src", top / "via");
  // A check that follows links would call this name free. The expected refusal shows that the link
  // itself counts as an existing destination.
  fs::create_symlink("nowhere", top / "dangling");
  const fs::path s = top / "src";
  struct Case {
    fs::path destination;
    // Either "ok:" and the accepted path or the error sentence, so one comparison covers both
    // outcomes.
    std::string expect;
  };
  for (const auto& c : std::vector<Case>{
           {top / "new", "ok:" + (top / "new").string()},
           {top / "a" / ".." / "x", "Destination must not contain parent traversal"},
           {"/", "Destination has no parent"},
           {top / "missing" / "x", "No such file or directory (os error 2)"},
           {top / "dest", "Destination already exists: " + (top / "dest").string()},
           {top / "dangling", "Destination already exists: " + (top / "dangling").string()},
           {s / "inner" / "x", "Destination overlaps the source"},
           {top / "via" / "x", "Destination overlaps the source"},
       }) {
    auto got = validate_destination(s, c.destination);
    EXPECT_EQ(got ? "ok:" + got->string() : got.error().message(), c.expect) << c.destination;
  }
  // The overlap the other way round: a folder that holds the source must itself exist, so the
  // existence check answers first.
  EXPECT_EQ(validate_destination(s / "inner", top).error().message(),
            "Destination already exists: " + top.path().string());
}

TEST_F(TreeCopy, CopyIsVerifiedAndCarriesPermissionsLast) {
  const fs::path src = top / "src";
  write_file(src / "ro" / "data.txt", "content");
  write_file(src / "run.sh", "#!/bin/sh\n");
  fs::create_symlink("run.sh", src / "alias");
  ::chmod((src / "run.sh").c_str(), 0750);
  ::chmod((src / "ro").c_str(), 0555);
  // "ro" has mode 0555 in the source. Had its copy received that mode on creation, an ordinary
  // user could not have put data.txt into it.
  ASSERT_TRUE(copy_verified(src, top / "copy"));
  // An inventory holds no permission bits, so equality here says nothing about modes; the stat
  // calls below check those.
  EXPECT_EQ(*inventory(top / "copy"), *inventory(src));
  struct stat st {};
  ::stat((top / "copy" / "ro").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0555u);
  ::stat((top / "copy" / "run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(fs::read_symlink(top / "copy" / "alias"), "run.sh");

  write_file(top / "single.txt", "one");
  // The source may also be a single file, whose inventory is just the root entry.
  ASSERT_TRUE(copy_verified(top / "single.txt", top / "single-copy.txt"));
  EXPECT_EQ(fs::file_size(top / "single-copy.txt"), 3u);
}

TEST_F(TreeCopy, CopyBetweenTwoFileSystemsCarriesEveryByte) {
  // Between two file systems the kernel may not copy by itself; the bytes then pass
  // through the copy's own buffer, in several blocks for the larger file.
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(top.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
  const tep_core::testing::TempDir shm_folder("treecopy", "/dev/shm");
  const fs::path src = shm_folder / "src";
  // That is 307207 bytes, an odd length, so the last block of an even-sized buffer is a partial
  // one.
  std::string large(300 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, and no power of two is a multiple of 251. Blocks of such
  // a size that were swapped or written twice would therefore change the content and the digest.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  write_file(src / "d" / "large", large);
  write_file(src / "small", "s");
  auto copied = copy_verified(src, top / "copy");
  const auto listed = inventory(src);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(*inventory(top / "copy"), *listed);
}

TEST_F(TreeCopy, CopyOfATreeWrittenToMeanwhileFailsAndLeavesTheSourceAlone) {
  const fs::path src = top / "src";
  for (int i = 0; i < 40; ++i)
    write_file(src / "d" / ("f" + std::to_string(i)), std::string(i, 'x'));
  write_file(src / "log.txt", "start\n");
  // Taken of "d" alone, because log.txt keeps changing and a listing of all of "src" would not
  // match later.
  const auto before = *inventory(src / "d");
  // The log grows from before the copy starts until after it ends, as with a program
  // still writing into the library.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Append mode keeps the first line and adds behind it, so each earlier state of the log is a
    // prefix of each later one. The prefix check in the loop below rests on this.
    std::ofstream log(src / "log.txt", std::ios::app);
    while (!stop) log << "line" << std::endl;
  });
  while (fs::file_size(src / "log.txt") < 100) std::this_thread::yield();
  // On a loaded machine the writer may not run at all while one copy lasts; such a copy
  // is right to succeed, and then holds the log as it once was. Copy until a write lands
  // inside the copy (bounded), checking every copy that succeeded on the way.
  std::optional<Status> refused;
  for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
    // Each attempt needs a new name: an existing destination is refused, and a failed copy leaves
    // its files behind.
    const fs::path destination = top / ("copy-" + std::to_string(attempt));
    auto copied = copy_verified(src, destination);
    if (copied) {
      const std::string kept = tep_core::testing::read_file(destination / "log.txt");
      const std::string now = tep_core::testing::read_file(src / "log.txt");
      // The log may have grown since the copy ended, so the two texts need not be equal; the copy
      // has to be a prefix of the present log. A log now shorter than the copy would fail as well.
      EXPECT_EQ(now.compare(0, kept.size(), kept), 0) << "a copy that succeeded holds a log "
                                                         "the source never had";
      continue;
    }
    refused = std::move(copied);
  }
  // The writer has to be joined before the assertion below, which leaves the test on failure:
  // destroying a thread that is still joinable ends the whole process.
  stop = true;
  writer.join();
  ASSERT_TRUE(refused) << "no copy in 50 overlapped a write to the log";
  EXPECT_EQ(*inventory(src / "d"), before);
}

TEST(MapPath, LongestMatchingPrefixWinsByWholeComponents) {
  const std::vector<PathMapping> m = {{"/old", "/new"}, {"/old/projects", "/store/projects"}};
  EXPECT_EQ(map_path("/old/projects/x", m), fs::path("/store/projects/x"));
  EXPECT_EQ(map_path("/old/notes", m), fs::path("/new/notes"));
  EXPECT_EQ(map_path("/old/../etc", m), std::nullopt);
  // "/older" starts with the text "/old" but is another component, so a plain string prefix test
  // would map it wrongly.
  EXPECT_EQ(map_path("/older/x", m), std::nullopt);
  // Path comparison goes by components, and a trailing slash adds an empty last one, so "/new/"
  // differs from "/new". An exact match gives the form with the slash.
  EXPECT_EQ(map_path("/old", m), fs::path("/new/"));
  EXPECT_EQ(map_path("/a/x", {{"/a", "/first"}, {"/a", "/second"}}), fs::path("/second/x"));
}

TEST_F(TreeCopy, IndependentCopyRefusesAnyLink) {
  write_file(top / "item" / "deep" / "f", "f");
  // The link points to a file inside the same item and resolves, yet it is refused: any link at
  // any depth counts.
  fs::create_symlink("f", top / "item" / "deep" / "l");
  EXPECT_EQ(independent_copy(top / "item", top / "out").error().message(),
            "This item contains symbolic links. Export your data to preserve these as references.");
  // The refusal comes before anything is created, unlike a failed verified copy, which leaves its
  // partial result.
  EXPECT_FALSE(fs::exists(top / "out"));
}

TEST_F(TreeCopy, ExportItemTakesLibraryBaseAndProjectItemsOutsideTheDataFolder) {
  const fs::path data = top / "data";
  const fs::path library = data / "library";
  write_file(library / "projects" / "p" / "r.csv", "1");
  fs::create_directories(library / "sessions");
  write_file(top / "imported" / "n.txt", "n");
  write_file(top / "stranger" / "s.txt", "s");
  auto env = env::Env::create(data, top / "res", std::nullopt, "test");
  env.set_links(
      workspace_files::Links{.is_inside_registered_project = [&](const auto&, const fs::path& p) {
        return p.string().starts_with((top / "imported").string());
      }});
  ASSERT_TRUE(export_item(env, library / "projects" / "p", top / "out-p"));
  EXPECT_TRUE(fs::exists(top / "out-p" / "r.csv"));
  ASSERT_TRUE(export_item(env, top / "imported" / "n.txt", top / "n-copy.txt"));
  EXPECT_EQ(export_item(env, top / "stranger", top / "s-copy").error().message(),
            "Export source is outside the library and registered projects");
  // By its text "data-link/x" lies outside the data folder, so the refusal below depends on
  // resolving the link.
  fs::create_directory_symlink(data, top / "data-link");
  EXPECT_EQ(export_item(env, library / "projects" / "p", top / "data-link" / "x").error().message(),
            "Choose an export location outside Quamor's internal storage");
  // This file could be exported above and still is not managed: the two calls answer different
  // questions.
  EXPECT_EQ(*is_managed(env, top / "imported" / "n.txt"), false);
  fs::create_directory_symlink(library / "projects", top / "to-lib");
  EXPECT_EQ(*is_managed(env, top / "to-lib" / "p"), true);
  EXPECT_EQ(is_managed(env, top / "missing").error().message(),
            "No such file or directory (os error 2)");
  // Keep this step last: the guard lives until the test ends, and exports are refused while it is
  // held.
  auto guard = (*env.library())->try_maintenance();
  EXPECT_EQ(export_item(env, library / "projects" / "p", top / "later").error().message(),
            "Library maintenance is in progress");
}

}  // namespace
}  // namespace tep_core::library
