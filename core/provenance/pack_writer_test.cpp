// A pack written here is one git reads and verifies: every object (large, empty, repeated)
// comes back as it went in; a pack never finished, or one without objects, leaves nothing.
#include "core/provenance/pack_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/loose_objects.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using provenance::testing::git_out;
using provenance::testing::GitSandbox;
using tep_core::testing::TempDir;

std::string object_of(std::string_view type, const std::string& body) {
  std::string object = std::string(type) + " " + std::to_string(body.size());
  object.push_back('\0');
  return object + body;
}

std::vector<std::string> pack_folder(const fs::path& ws) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(ws / ".git" / "objects" / "pack")) {
    out.push_back(entry.path().filename().string());
  }
  return out;
}

class PackWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { git_out(ws_, {"init", "-q"}); }
  GitSandbox sandbox_;
  TempDir dir_{"pack"};
  fs::path ws_ = dir_.path();
};

TEST_F(PackWriterTest, GitReadsAndVerifiesEveryObject) {
  // Sizes on both sides of each step of the entry header (4 bits, then 7 more a byte), a
  // body that does not compress, an empty one, and one object twice.
  std::vector<std::string> bodies{"",
                                  "a",
                                  std::string(15, 'x'),
                                  std::string(16, 'y'),
                                  std::string(2047, 'z'),
                                  std::string(2048, '\0')};
  std::string noise;
  for (std::uint32_t i = 0; i < 300'000; ++i)
    noise.push_back(static_cast<char>((i * 2654435761U) >> 24));
  bodies.push_back(noise);
  PackEntryMaker maker;
  PackWriter pack(ws_ / ".git" / "objects");
  std::vector<std::string> names;
  for (const auto& body : bodies) {
    auto made = maker.make("blob", object_of("blob", body));
    ASSERT_TRUE(made) << made.error().message();
    names.push_back(hex_of(made->raw));
    ASSERT_TRUE(pack.add(*made));
  }
  auto again = maker.make("blob", object_of("blob", "a"));
  ASSERT_TRUE(again && pack.add(*again));
  const std::string tree_body = std::string("100644 a\0", 9) + *raw_of(names[1]);
  auto tree = maker.make("tree", object_of("tree", tree_body));
  ASSERT_TRUE(tree && pack.add(*tree));
  EXPECT_EQ(pack.count(), bodies.size() + 1);
  auto placed = pack.finish();
  ASSERT_TRUE(placed) << placed.error().message();
  ASSERT_TRUE(fs::is_regular_file(*placed));

  fs::path index = *placed;
  index.replace_extension(".idx");
  git_out(ws_, {"verify-pack", index.string()});
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(git_out(ws_, {"cat-file", "blob", names[i]}), bodies[i]) << i;
  }
  EXPECT_EQ(git_out(ws_, {"ls-tree", "--name-only", hex_of(tree->raw)}), "a\n");
  // Only the pack and its index: no temporary file stays.
  EXPECT_EQ(pack_folder(ws_).size(), 2U);
  git_out(ws_, {"fsck", "--strict", "--no-progress"});
}

TEST_F(PackWriterTest, AnUnfinishedOrEmptyPackLeavesNothing) {
  {
    PackEntryMaker maker;
    PackWriter pack(ws_ / ".git" / "objects");
    auto made = maker.make("blob", object_of("blob", "left"));
    ASSERT_TRUE(made && pack.add(*made));
  }
  EXPECT_TRUE(pack_folder(ws_).empty());
  PackWriter empty(ws_ / ".git" / "objects");
  auto placed = empty.finish();
  ASSERT_TRUE(placed);
  EXPECT_TRUE(placed->empty());
  EXPECT_TRUE(pack_folder(ws_).empty());
  PackEntryMaker maker;
  EXPECT_FALSE(maker.make("tag-like", object_of("blob", "x")));
}

}  // namespace
}  // namespace tep_core::git_snapshot
