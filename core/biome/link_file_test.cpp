/*
 * Exercises the link record and the removal journal against real folders that the fixture creates
 * on disk. Most tests make a project, write a link with remember_biome and then change one thing,
 * such as the account, the folder name or the workspace, to see which answer flips. Results that
 * wrap an optional are checked in two layers: the outer one says whether the call failed, the
 * inner one whether anything was found.
 */
#include "core/biome/link_file.hpp"

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/biome/removals.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/test_support.hpp"

namespace tep_core::biomes {
namespace {
namespace fs = std::filesystem;
using project::testing::read_file;
using project::testing::write_file;

// Exactly 16 hexadecimal digits, so it passes valid_local_id.
constexpr char kId[] = "0123456789abcdef";
// Has the 36-byte UUID shape that linked_biome asks of a workspace.
constexpr char kLab[] = "11111111-2222-3333-4444-555555555555";
constexpr char kOrigin[] = "https://cloud.example";

// The lab is fixed, so two devices made here differ only in user and token; a test of the lab has
// to change it by hand.
cloud::Device device(std::optional<std::string> user, std::string token = "tok") {
  cloud::Device d;
  d.user_id = std::move(user);
  d.access_token = std::move(token);
  d.lab_id = "lab-1";
  return d;
}

class LinkTest : public project::testing::ProjectTest {
 protected:
  // Returns the info as read back from the folder's metadata, so the tests work with what is
  // really on disk. Calls that leave out the id all share kId.
  project::ProjectInfo project(const std::string& folder, const std::string& id = kId) {
    add_project(projects() / folder, id, folder);
    return project::info_of(*project::read_meta(projects() / folder), projects() / folder);
  }
};

TEST_F(LinkTest, SavedLinkIsCompactWithAllSixKeysAndReadsBack) {
  const auto info = project("alpha");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device(std::nullopt)));
  const auto text = read_file(link_file(env(), kId).value());
  // Comparing the whole text pins the key order, the absence of white space and the nulls for the
  // missing user and workspace.
  EXPECT_EQ(text, R"({"folder":"alpha","origin":"https://cloud.example","lab":"lab-1","user":null,)"
                  R"("token_hash":")" +
                      sha256_hex("tok") + R"(","workspace":null})");
  const auto back = read_link(env(), kId).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->folder, "alpha");
  EXPECT_FALSE(back->workspace);
}

// Key order and unknown keys do not matter; a missing "lab", a repeated "folder" and text after
// the object are each refused.
TEST_F(LinkTest, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"token_hash":"h","lab":"l","origin":"o","folder":"f","extra":1})", true},
      {R"({"folder":"f","origin":"o","lab":"l","token_hash":"h"})", true},
      {R"({"folder":"f","origin":"o","token_hash":"h"})", false},
      {R"({"folder":"f","folder":"g","origin":"o","lab":"l","token_hash":"h"})", false},
      {R"({"folder":"f","origin":"o","lab":"l","token_hash":"h"} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_link(c.text).has_value(), c.ok) << c.text;
  // The error has to name the missing key, not merely fail.
  EXPECT_NE(
      parse_link(R"({"folder":"f","origin":"o","token_hash":"h"})").error().message().find("lab"),
      std::string::npos);
}

TEST_F(LinkTest, LocalIdsAndInvalidIdsHaveNoLink) {
  // One digit short, then the right length with a "g" in it; upper-case digits are accepted.
  EXPECT_FALSE(link_file(env(), "0123456789abcde"));
  EXPECT_FALSE(link_file(env(), "0123456789abcdeg"));
  EXPECT_TRUE(link_file(env(), "0123456789ABCDEF"));
  EXPECT_EQ(link_file(env(), "xyz").error().message(), "Invalid local biome id");
  // Reading and forgetting treat an invalid id as having no link, so both calls succeed although
  // link_file refuses the same text.
  EXPECT_FALSE(read_link(env(), "../../etc").value());
  EXPECT_TRUE(forget_link(env(), "../../etc"));
  EXPECT_TRUE(forget_link(env(), kId));  // no folder: fine
}

// User ids decide when both sides have one; in the other rows the token does. The origin must
// match in either case.
TEST_F(LinkTest, OwnershipTable) {
  const auto info = project("alpha");
  struct Case {
    const char* what;
    cloud::Device made_by;
    cloud::Device asker;
    std::string origin;
    bool owned;
  } cases[] = {
      {"no user, same token, any later user", device(std::nullopt), device("u2"), kOrigin, true},
      {"user ids equal, tokens differ", device("u1", "a"), device("u1", "b"), kOrigin, true},
      {"user ids differ, tokens equal", device("u1"), device("u2"), kOrigin, false},
      {"link with user, device without: token decides", device("u1", "a"),
       device(std::nullopt, "a"), kOrigin, true},
      {"token differs without user ids", device(std::nullopt, "a"), device(std::nullopt, "b"),
       kOrigin, false},
      {"another origin", device("u1"), device("u1"), "https://other.example", false},
  };
  for (const auto& c : cases) {
    // Each row overwrites the link of the row before it, so the rows do not depend on one another.
    ASSERT_TRUE(remember_biome(env(), info, kOrigin, c.made_by));
    const auto owned = owned_biome(env(), kId, c.origin, c.asker);
    // A link of another account is an empty answer, not an error, so the call itself must succeed
    // in every row.
    ASSERT_TRUE(owned) << c.what;
    EXPECT_EQ(owned->has_value(), c.owned) << c.what;
  }
  auto other_lab = device("u1");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, other_lab));
  other_lab.lab_id = "lab-2";
  EXPECT_FALSE(owned_biome(env(), kId, kOrigin, other_lab).value());
}

TEST_F(LinkTest, RenamedFolderIsFoundAgainOnceAndTwoMatchesRefuse) {
  const auto info = project("alpha");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device("u1")));
  // The rename bypasses relink, so the link still says "alpha" and the folder has to be found by
  // its id.
  fs::rename(projects() / "alpha", projects() / "beta");
  auto owned = owned_biome(env(), kId, kOrigin, device("u1")).value();
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->folder.filename(), "beta");
  EXPECT_EQ(read_link(env(), kId).value()->folder, "alpha");  // not rewritten

  // The copy carries the same id and neither folder has the recorded name, so the search meets two
  // matches and refuses to choose.
  fs::copy(projects() / "beta", projects() / "gamma", fs::copy_options::recursive);
  EXPECT_EQ(owned_biome(env(), kId, kOrigin, device("u1")).error().message(),
            "Biome folder changed");
  fs::remove_all(projects() / "beta");
  fs::remove_all(projects() / "gamma");
  // With both folders gone the search finds nothing, which is an empty answer and no longer an
  // error.
  EXPECT_FALSE(owned_biome(env(), kId, kOrigin, device("u1")).value());
}

TEST_F(LinkTest, SymlinkedProjectFolderIsRefused) {
  const auto info = project("alpha");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device("u1")));
  fs::create_directories(dir_ / "elsewhere");
  fs::rename(projects() / "alpha", dir_ / "elsewhere" / "alpha");
  // The metadata is still readable through the symbolic link, so the id matches; the refusal comes
  // from comparing the resolved path.
  fs::create_directory_symlink(dir_ / "elsewhere" / "alpha", projects() / "alpha");
  EXPECT_EQ(owned_biome(env(), kId, kOrigin, device("u1")).error().message(),
            "Biome folder changed");
}

// Walks a link through its stages: pending, workspace recorded in the link file alone, then
// recorded in the project's metadata as well. Only the last counts as linked.
TEST_F(LinkTest, LinkedNeedsUuidWorkspaceOnBothSides) {
  auto info = project("alpha");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device("u1")));
  EXPECT_TRUE(owned_biome(env(), kId, kOrigin, device("u1")).value());
  EXPECT_FALSE(linked_biome(env(), kId, kOrigin, device("u1")).value());  // pending

  auto link = *read_link(env(), kId).value();
  link.workspace = kLab;
  ASSERT_TRUE(save_link(env(), kId, link));
  EXPECT_FALSE(linked_biome(env(), kId, kOrigin, device("u1")).value());  // recorded only

  auto meta = *project::read_meta(projects() / "alpha");
  meta.web_workspace_id = kLab;
  ASSERT_TRUE(project::write_meta(projects() / "alpha", meta));
  const auto linked = linked_biome(env(), kId, kOrigin, device("u1")).value();
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->workspace, kLab);

  // The link is still owned, but its workspace fails the shape test, so it no longer counts as
  // linked.
  link.workspace = "not-a-uuid";
  ASSERT_TRUE(save_link(env(), kId, link));
  EXPECT_FALSE(linked_biome(env(), kId, kOrigin, device("u1")).value());
}

TEST_F(LinkTest, LinkableAndOldDownload) {
  auto info = project("alpha");
  EXPECT_TRUE(linkable(env(), info).value());
  EXPECT_FALSE(old_download(env(), info).value());

  auto imported = info;
  imported.imported = true;
  EXPECT_FALSE(linkable(env(), imported).value());
  // Six characters, so the id is invalid. read_link would find nothing for it, and only the id
  // check in front keeps the project from being linkable.
  auto bad_id = info;
  bad_id.id = "nothex";
  EXPECT_FALSE(linkable(env(), bad_id).value());

  // The same project with a workspace id and no link moves from linkable to old download.
  auto download = info;
  download.web_workspace_id = kLab;
  EXPECT_FALSE(linkable(env(), download).value());
  EXPECT_TRUE(old_download(env(), download).value());

  // The journal is matched by id, so one entry blocks both answers until drop_removal takes it
  // out.
  ASSERT_TRUE(record_removal(env(), info, false));
  EXPECT_FALSE(linkable(env(), info).value());
  EXPECT_FALSE(old_download(env(), download).value());
  ASSERT_TRUE(drop_removal(env(), kId));

  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device("u1")));
  EXPECT_FALSE(linkable(env(), info).value());
  EXPECT_FALSE(old_download(env(), download).value());
  ASSERT_TRUE(forget_link(env(), kId));
  // The whole biome folder has to be gone, not just the link file in it.
  EXPECT_FALSE(fs::exists(link_file(env(), kId).value().parent_path()));

  // Valid id, no link and no removal: what rules this project out is its place outside the
  // projects folder.
  add_project(base_ / "outside", "fedcba9876543210", "outside");
  const auto outside = project::info_of(*project::read_meta(base_ / "outside"), base_ / "outside");
  EXPECT_FALSE(linkable(env(), outside).value());
}

TEST_F(LinkTest, RelinkFollowsTheFolderAndIgnoresProjectsWithoutLink) {
  // Without a link, relink succeeds and must not create one, as the next line checks.
  EXPECT_TRUE(relink(env(), kId, projects() / "beta"));
  EXPECT_FALSE(read_link(env(), kId).value());
  const auto info = project("alpha");
  ASSERT_TRUE(remember_biome(env(), info, kOrigin, device("u1")));
  // No folder named "beta" exists here; relink takes the name from the path without looking at the
  // disk.
  ASSERT_TRUE(relink(env(), kId, projects() / "beta"));
  EXPECT_EQ(read_link(env(), kId).value()->folder, "beta");
}

TEST_F(LinkTest, BiomeDirMatchesIdAndRecordedPath) {
  const auto info = project("alpha");
  EXPECT_EQ(biome_dir(base_, kId, info.path), projects() / "alpha");
  // The id matches but the path is one character off, which is enough for no answer.
  EXPECT_FALSE(biome_dir(base_, kId, info.path + "x"));
  EXPECT_FALSE(biome_dir(base_, "fedcba9876543210", info.path));
}

TEST_F(LinkTest, RemovalJournalRules) {
  auto a = project("alpha");
  auto b = project("beta", "fedcba9876543210");
  b.moved_from = {"/old"};
  std::uint64_t now = 1000;
  // Captures `now` by reference, so setting the variable moves the time that the next record gets.
  const Clock clock = [&] { return now; };
  ASSERT_TRUE(record_removal(env(), a, false, clock));
  now = 2000;
  ASSERT_TRUE(record_removal(env(), b, true, clock));
  now = 3000;
  // Recording the same project again replaces its entry and moves it to the end: two entries
  // remain, b from 2000 and then a from 3000.
  ASSERT_TRUE(record_removal(env(), a, true, clock));
  const auto list = biome_removals(env()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_EQ(list[1].id, a.id);
  EXPECT_EQ(list[1].at, 3000u);
  EXPECT_TRUE(list[1].deleted);
  const auto text = read_file(env().data_dir() / "biome-removals.json");
  EXPECT_NE(text.find(R"("movedFrom":["/old"])"), std::string::npos);
  // a has no earlier paths, so its entry must leave the "movedFrom" key out.
  EXPECT_EQ(
      text.find(R"("id":"0123456789abcdef","name":"alpha","path":")" + a.path + R"(","movedFrom")"),
      std::string::npos);

  const auto read = parse_removals(R"([{"id":"x","name":"n","path":"p","at":5}])").value();
  // An entry without the "movedFrom" and "deleted" keys still reads, as no earlier paths and not
  // deleted.
  EXPECT_TRUE(read[0].moved_from.empty());
  EXPECT_FALSE(read[0].deleted);
  EXPECT_FALSE(parse_removals("{}"));
  write_file(env().data_dir() / "biome-removals.json", "[");
  EXPECT_FALSE(biome_removals(env()));
  // A journal that does not parse stops the write too, and the broken file keeps its bytes instead
  // of being replaced by a fresh list.
  EXPECT_FALSE(record_removal(env(), a, false, clock));
  EXPECT_EQ(read_file(env().data_dir() / "biome-removals.json"), "[");
}

}  // namespace
}  // namespace tep_core::biomes
