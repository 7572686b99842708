// The records of a downloaded web workspace: the manifest and index readers, the local
// forms of cloud paths and names.
#include "core/projects/web_index.hpp"

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"

namespace tep_core::web_download {
namespace {

TEST(SafeRel, UnsafePathsAreRefusedWhole) {
  // The list covers the different grounds for refusal: a leading dot, an inner empty segment, an
  // absolute path (its first segment is empty), a backslash, a colon, a trailing slash and the
  // empty path.
  for (const char* path : {"../x", ".git/config", "a//b", "/etc/x", "a\\b", "c:x", "a/", ""}) {
    auto rel = safe_rel(path);
    ASSERT_FALSE(rel) << path;
    // The path is quoted as a JSON string, so the backslash of a\b appears doubled in the message.
    EXPECT_EQ(rel.error().message(), "unsafe path in the download: " + Json(path).dump());
  }
  // A good path is rewritten segment by segment: CON.txt gains its underscore even in the middle
  // of the path.
  EXPECT_EQ(safe_rel("Notes/CON.txt/a?b").value(), "Notes/_CON.txt/a_b");
}

TEST(LocalName, DesktopSafeNames) {
  // In the c1 case two bytes of UTF-8 (U+0085) become a single underscore, so control characters
  // are replaced per code point, not per byte.
  const std::pair<std::string, std::string> cases[] = {
      {"CON.txt", "_CON.txt"}, {"lpt1", "_lpt1"},         {"notes.", "notes._"},
      {"a?b|c", "a_b_c"},      {"tab\there", "tab_here"}, {"c1\xc2\x85x", "c1_x"},
      {"end ", "end _"},       {"plain.md", "plain.md"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(local_name(name), expected) << name;

  // 245 + 5 = 250 bytes is over the limit. The short extension survives, and the stem is cut to
  // fit: 186 + 1 + 8 + 5 = 200.
  const std::string long_json = std::string(245, 'n') + ".json";
  const std::string hash = sha256_hex(long_json).substr(0, 8);
  EXPECT_EQ(local_name(long_json), std::string(186, 'n') + "-" + hash + ".json");
  EXPECT_EQ(local_name(long_json).size(), 200u);
  // This 11-byte extension is not kept: the name is cut at 191 bytes and ends in the hash, 191 + 1
  // + 8 = 200.
  const std::string long_ext = std::string(239, 'n') + ".abcdefghij";  // 11 bytes with the dot
  EXPECT_EQ(local_name(long_ext),
            long_ext.substr(0, 191) + "-" + sha256_hex(long_ext).substr(0, 8));
  // Exactly 200 bytes is still within the limit and comes back unchanged.
  EXPECT_EQ(local_name(std::string(200, 'n')), std::string(200, 'n'));
}

TEST(ManifestReader, ShapesAndRefusals) {
  auto read = read_manifest(R"({"workspace":{"id":"w"},"entries":[{"path":"a"},
      {"path":"b","fileId":null,"content":null,"url":null},{"path":"c","fileId":"F","content":"x","extra":1}]})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->workspace.name, "");
  ASSERT_EQ(read->entries.size(), 3u);
  EXPECT_FALSE(read->entries[1].file_id);
  EXPECT_EQ(read->entries[2].content, "x");
  // Each record also as an array of its values.
  auto arrays = read_manifest(R"([["w","n"],[["a",null,"x",null]]])");
  ASSERT_TRUE(arrays) << arrays.error().message();
  EXPECT_EQ(arrays->entries[0].content, "x");

  // Matched as parts of the message, because the full sentence also carries a position in the
  // text.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"entries":[]})", "missing field `workspace`"},
      {R"({"workspace":{"name":"n"},"entries":[]})", "missing field `id`"},
      {R"({"workspace":{"id":"w","id":"v"},"entries":[]})", "duplicate field `id`"},
      {R"({"workspace":{"id":"w","name":null},"entries":[]})", "invalid type: null"},
      {R"({"workspace":5,"entries":[]})", "expected struct ManifestWorkspace"},
      {R"([["w"],[]])", "expected struct ManifestWorkspace with 2 elements"},
      {R"({"workspace":{"id":"w"},"entries":[{"fileId":"x"}]})", "missing field `path`"},
      {R"({"workspace":{"id":"w"},"entries":[]} x)", "trailing"},
  };
  for (const auto& [text, part] : refusals) {
    auto refused = read_manifest(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().message().find(part), std::string::npos)
        << text << " gave " << refused.error().message();
  }
}

TEST(IndexReader, FilesInOrderAndAttachmentsAbsentOrGiven) {
  auto bare = read_index(R"({"version":1,"workspaceId":"w"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->files.empty());
  EXPECT_FALSE(bare->attachments);
  auto full = read_index(R"({"files":{"b":"x/b.md","a":"a.md"},"attachments":[]})");
  ASSERT_TRUE(full);
  // "b" stays before "a": a sorted container would lose the document order.
  EXPECT_EQ(full->files,
            (std::vector<std::pair<std::string, std::string>>{{"b", "x/b.md"}, {"a", "a.md"}}));
  EXPECT_EQ(full->attachments, std::vector<std::string>{});
  EXPECT_FALSE(read_index(R"({"files":{"a":1}})"));
  EXPECT_EQ(LocalPage({"p", "projects/x/a.md"}).to_json().dump(),
            R"({"projectId":"p","path":"projects/x/a.md"})");
}

}  // namespace
}  // namespace tep_core::web_download
