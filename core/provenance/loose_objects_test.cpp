// Loose objects written here are the ones git reads and would have written, and objects git
// wrote are read here; what is damaged, of another type or not loose is told apart.
#include "core/provenance/loose_objects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using provenance::testing::git_out;
using provenance::testing::GitSandbox;
using provenance::testing::trimmed;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Members initialise in declaration order, so `ws_` must follow `dir_` and precede `objects_`.
// `SetUp` runs after all of them, so `objects_` is built on a path that `git init` has yet to
// make.
class LooseObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { git_out(ws_, {"init", "-q"}); }
  fs::path object_path(const std::string& hex) {
    return ws_ / ".git" / "objects" / hex.substr(0, 2) / hex.substr(2);
  }
  GitSandbox sandbox_;
  TempDir dir_{"loose"};
  fs::path ws_ = dir_.path();
  LooseObjects objects_{ws_ / ".git" / "objects"};
};

TEST_F(LooseObjectsTest, WrittenObjectsAreTheOnesGitWrites) {
  // The length is spelled out because the text holds a NUL: built from the bare literal, the
  // string would end after its first 12 bytes.
  write_file(ws_ / "data.txt", std::string("text with a \0 inside\n", 21));
  write_file(ws_ / "empty", "");
  auto file = objects_.write_file(ws_ / "data.txt", 1 << 20);
  ASSERT_TRUE(file && *file) << (file ? "not stored" : file.error().message());
  EXPECT_FALSE((*file)->executable);
  EXPECT_EQ(hex_of((*file)->raw), trimmed(git_out(ws_, {"hash-object", "data.txt"})));
  auto empty = objects_.write_file(ws_ / "empty", 1 << 20);
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(hex_of((*empty)->raw), trimmed(git_out(ws_, {"hash-object", "empty"})));

  // A tree naming both blobs.
  const std::string body = std::string("100644 data.txt\0", 16) + (*file)->raw +
                           std::string("100755 empty\0", 13) + (*empty)->raw;
  // The lengths 16 and 13 count each entry's closing NUL, so the body is 16 + 20 + 13 + 20 = 69
  // bytes. Git wants entries sorted by name, hence data.txt before empty. The mode 100755 comes
  // from this body alone; the file on disk is not executable.
  auto tree = objects_.write("tree", body);
  ASSERT_TRUE(tree) << tree.error().message();
  const std::string listing = "100644 blob " + hex_of((*file)->raw) + "\tdata.txt\n" +
                              "100755 blob " + hex_of((*empty)->raw) + "\tempty\n";
  EXPECT_EQ(git_out(ws_, {"ls-tree", hex_of(*tree)}), listing);
  TempDir scratch{"tree-bytes"};
  write_file(scratch.path() / "tree", body);
  // Without `-w`, `hash-object` only computes the name, so git's answer is independent of the
  // object already stored.
  EXPECT_EQ(
      hex_of(*tree),
      trimmed(git_out(ws_, {"hash-object", "-t", "tree", (scratch.path() / "tree").string()})));
  EXPECT_EQ(git_out(ws_, {"cat-file", "blob", hex_of((*file)->raw)}),
            std::string("text with a \0 inside\n", 21));
  git_out(ws_, {"fsck", "--strict", "--no-progress"});

  // Written again, the object in place is kept (the same file) and no temporary is left.
  struct stat before {};
  // The inode number tells a kept file from one replaced by a new file with identical bytes, which
  // a comparison of contents could not.
  ASSERT_EQ(::stat(object_path(hex_of(*tree)).c_str(), &before), 0);
  ASSERT_TRUE(objects_.write("tree", body));
  struct stat after {};
  ASSERT_EQ(::stat(object_path(hex_of(*tree)).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Read-only, and no more readable than the umask allows, as git leaves its objects.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask 0777 drops the file-type bits. Under umask 077, for example, the expected mode is
  // 0400.
  EXPECT_EQ(after.st_mode & 0777, 0444 & ~mask);
  for (const auto& entry : fs::recursive_directory_iterator(ws_ / ".git" / "objects")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tmp_obj_")) << entry.path();
  }
}

TEST_F(LooseObjectsTest, FilesThatAreNoSmallRegularFilesAreLeftToGit) {
  write_file(ws_ / "run.sh", "#!/bin/sh\n");
  fs::permissions(ws_ / "run.sh", fs::perms::owner_all);
  // Exactly as long as the limit passed below, which pins the limit as exclusive: 1000 bytes are
  // already too many.
  write_file(ws_ / "big.bin", std::string(1000, 'b'));
  // The target is a small regular file that would be stored if the link were followed.
  fs::create_symlink("run.sh", ws_ / "link");
  auto run = objects_.write_file(ws_ / "run.sh", 1000);
  ASSERT_TRUE(run && *run);
  EXPECT_TRUE((*run)->executable);
  // Each of these must come back as a success holding nothing, not as an error.
  for (const char* name : {"big.bin", "link", "missing", "."}) {
    auto skipped = objects_.write_file(ws_ / name, 1000);
    ASSERT_TRUE(skipped) << name << ": " << skipped.error().message();
    EXPECT_FALSE(*skipped) << name;
  }
}

TEST_F(LooseObjectsTest, ReadsGitsObjectsAndRefusesDamagedOnes) {
  write_file(ws_ / "a.txt", "a\n");
  // `add` stores the blob loose and `write-tree` the tree, so both objects read below are git's
  // own work.
  git_out(ws_, {"add", "a.txt"});
  const std::string tree = trimmed(git_out(ws_, {"write-tree"}));
  auto body = objects_.read(*raw_of(tree), "tree");
  ASSERT_TRUE(body && *body) << (body ? "not found" : body.error().message());
  EXPECT_EQ(**body, std::string("100644 a.txt\0", 13) +
                        *raw_of(trimmed(git_out(ws_, {"hash-object", "a.txt"}))));

  // Not loose: nothing, so the caller asks git; of another type, or damaged: an error.
  auto packed = objects_.read(std::string(20, '\x11'), "tree");
  ASSERT_TRUE(packed);
  EXPECT_FALSE(*packed);
  // The blob exists, so asking for it as a tree must fail rather than answer nothing, which would
  // mean "not loose".
  EXPECT_FALSE(objects_.read(*raw_of(trimmed(git_out(ws_, {"hash-object", "a.txt"}))), "tree"));
  const fs::path file = object_path(tree);
  // Git leaves its objects read-only; the owner needs write permission before the bytes can be
  // changed in place.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  std::string bytes = tep_core::testing::read_file(file);
  // A zlib stream ends in a four-byte Adler-32 checksum, and this flips a bit inside it. The
  // deflated data stays intact, so the damage shows only if the checksum is verified.
  bytes[bytes.size() - 3] ^= 0x40;
  write_file(file, bytes);
  auto damaged = objects_.read(*raw_of(tree), "tree");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace tep_core::git_snapshot
