/*
 * Runs copy_protocol on real project folders and compares its JSON, or its refusal after a "!",
 * with the exact expected text. The fixture sets up a source project "S" with one protocol and an
 * empty target "T", and records snapshot requests. The tests then look at what is left in the
 * target's `protocols`, since a refused copy has to leave no trace. The last test uses a second
 * process to show that the lock is waited for.
 */
#include "core/projects/protocol_copy.hpp"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/base/json.hpp"
#include "core/projects/links.hpp"
#include "core/projects/sync_lock.hpp"
#include "core/projects/test_support.hpp"

namespace tep_core::protocol_copy {
namespace {
using project::testing::ProjectTest;
using project::testing::read_file;
using project::testing::write_file;
namespace fs = std::filesystem;

// Success and failure share one string, so a single comparison covers both. The "!" keeps an error
// message from being mistaken for a result.
std::string result_text(const Result<ProtocolCopy>& r) {
  return r ? json::dump(to_json(*r)) : "!" + r.error().message();
}

// The sample protocol has a nested file, a hidden file and an empty folder, three things a
// careless tree copy would drop. The target starts without a `protocols` folder, so the first copy
// also has to create it.
class ProtocolCopyTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    source_ = add_project(projects() / "src", "S", "Source");
    target_ = add_project(projects() / "dst", "T", "Target");
    write_file(source_ / "protocols" / "pcr" / "protocol.json",
               R"({"protocol_id":"p-1","version":3})");
    write_file(source_ / "protocols" / "pcr" / "steps" / "one.md", "mix");
    write_file(source_ / "protocols" / "pcr" / ".hidden", "h");
    fs::create_directories(source_ / "protocols" / "pcr" / "empty");
    // Replaces the real snapshot request with a recorder. The lambda holds `this`, so `snapshots`
    // belongs to the fixture and can be checked after each copy.
    env().set_links(project::Links{
        .request_snapshot = [this](const fs::path& folder) { snapshots.push_back(folder); }});
  }
  Result<ProtocolCopy> copy(const std::string& folder = "pcr") {
    return copy_protocol(env(), "S", folder, "T");
  }
  fs::path source_, target_;
  std::vector<fs::path> snapshots;
};

TEST_F(ProtocolCopyTest, RefusesBadNamesProjectsAndSources) {
  auto inplace = add_project(projects() / "inplace", "I", "In place");
  auto meta = *project::read_meta(inplace);
  // A source path marks the project as imported. It names an existing folder because list_projects
  // drops projects whose source path is no folder, and the answer would then be "project not
  // found".
  meta.source_path = dir_.string();
  ASSERT_TRUE(project::write_meta(inplace, meta));
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", source_ / "protocols" / "linked");
  write_file(source_ / "protocols" / "nojson" / "protocol.json", "not json");
  // The id is the number 5, not a string, so the document counts as having none.
  write_file(source_ / "protocols" / "noid" / "protocol.json", R"({"protocol_id":5})");
  fs::create_directories(source_ / "protocols" / "missing");
  // The linked document would be valid if it were read, so the "filelink" case fails only because
  // the link is not followed.
  write_file(dir_ / "p.json", R"({"protocol_id":"x"})");
  fs::create_directories(source_ / "protocols" / "filelink");
  fs::create_symlink(dir_ / "p.json", source_ / "protocols" / "filelink" / "protocol.json");
  struct Case {
    std::string from, folder, to, answer;
  } cases[] = {
      {"S", "", "T", "!\"\" is not a protocol folder name"},
      {"S", ".", "T", "!\".\" is not a protocol folder name"},
      {"S", "..", "T", "!\"..\" is not a protocol folder name"},
      {"S", ".x", "T", "!\".x\" is not a protocol folder name"},
      {"S", "a/b", "T", "!\"a/b\" is not a protocol folder name"},
      {"S", "a\\b\"\n", "T", "!\"a\\\\b\\\"\\n\" is not a protocol folder name"},
      {"Q", "pcr", "Q", "!This protocol is already in this biome"},
      {"nope", "pcr", "T", "!project not found"},
      {"S", "pcr", "nope", "!project not found"},
      {"S", "pcr", "I", "!Protocols are not copied into or out of an imported folder"},
      {"S", "linked", "T", "!protocols/linked is not a protocol folder of this biome"},
      {"S", "absent", "T", "!protocols/absent is not a protocol folder of this biome"},
      {"S", "nojson", "T",
       "!protocols/nojson/protocol.json is not a library protocol (no protocol_id)"},
      {"S", "noid", "T",
       "!protocols/noid/protocol.json is not a library protocol (no protocol_id)"},
      {"S", "missing", "T",
       "!protocols/missing/protocol.json is not a library protocol (no protocol_id)"},
      {"S", "filelink", "T",
       "!protocols/filelink/protocol.json is not a library protocol (no protocol_id)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result_text(copy_protocol(env(), c.from, c.folder, c.to)), c.answer) << c.folder;
  // No refusal in the table may get as far as creating the target's `protocols` folder or asking
  // for a snapshot.
  EXPECT_FALSE(fs::exists(target_ / "protocols"));
  EXPECT_TRUE(snapshots.empty());
}

TEST_F(ProtocolCopyTest, CopiesThenReusesAndTakesFreeNames) {
  EXPECT_EQ(result_text(copy()), R"({"kind":"copied","folder":"pcr"})");
  EXPECT_EQ(read_file(target_ / "protocols" / "pcr" / "steps" / "one.md"), "mix");
  EXPECT_EQ(read_file(target_ / "protocols" / "pcr" / ".hidden"), "h");
  EXPECT_TRUE(fs::is_directory(target_ / "protocols" / "pcr" / "empty"));
  EXPECT_EQ(snapshots, (std::vector<fs::path>{target_}));
  EXPECT_EQ(result_text(copy()), R"({"kind":"reused","folder":"pcr"})");
  // Still one: a reuse changes nothing on disk, so it asks for no snapshot.
  EXPECT_EQ(snapshots.size(), 1u);
  // Another protocol where the name is: the copy goes to "name (2)", then "name (3)",
  // past a dangling link and past an empty folder, which is never replaced.
  write_file(source_ / "protocols" / "qc" / "protocol.json", R"({"protocol_id":"q"})");
  fs::create_directories(target_ / "protocols" / "qc");
  fs::create_symlink("nowhere", target_ / "protocols" / "qc (2)");
  // The raw string uses the delimiter x because the text holds `)"`, which would end a plain
  // R"(...)" literal too early.
  EXPECT_EQ(result_text(copy("qc")), R"x({"kind":"copied","folder":"qc (3)"})x");
  EXPECT_TRUE(fs::is_empty(target_ / "protocols" / "qc"));
  // Leftover staging folders of an interrupted copy go with the next copy.
  fs::create_directories(target_ / "protocols" / ".quamor-copy-0123456789abcdef" / "half");
  // A protocol with a new id is needed here: a reuse or a conflict returns before the step that
  // clears leftovers.
  write_file(source_ / "protocols" / "new" / "protocol.json", R"({"protocol_id":"n"})");
  EXPECT_EQ(result_text(copy("new")), R"({"kind":"copied","folder":"new"})");
  for (const auto& e : fs::directory_iterator(target_ / "protocols"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".quamor-copy-"));
}

// Each copy sees the target as the previous one left it, and none of them writes there. The
// numeric version 2 is reported as the text "2", and a document without a version as "?".
TEST_F(ProtocolCopyTest, ReportsConflictsUnlessAnIdenticalCopyExists) {
  write_file(target_ / "protocols" / "a-old" / "protocol.json",
             R"({"protocol_id":"p-1","version":2})");
  EXPECT_EQ(result_text(copy()), R"({"kind":"conflict","version":"2"})");
  write_file(target_ / "protocols" / "a-old" / "protocol.json", R"({"protocol_id":"p-1"})");
  EXPECT_EQ(result_text(copy()), R"({"kind":"conflict","version":"?"})");
  // Now "a-old" conflicts and "z-same" is identical. The identical one must win whichever the
  // listing gives first, and its own folder name is reported, not "pcr".
  write_file(target_ / "protocols" / "z-same" / "protocol.json",
             read_file(source_ / "protocols" / "pcr" / "protocol.json"));
  EXPECT_EQ(result_text(copy()), R"({"kind":"reused","folder":"z-same"})");
  EXPECT_TRUE(snapshots.empty());
}

TEST_F(ProtocolCopyTest, ALinkAnywhereRefusesTheCopyAndLeavesTheTargetAsItWas) {
  // The link sits one level down, so the top folder passes its checks and the refusal comes from
  // the copying itself, after the staging folder has been made.
  fs::create_symlink("/etc/hostname", source_ / "protocols" / "pcr" / "steps" / "sneaky");
  EXPECT_EQ(result_text(copy()),
            "!sneaky is a link or a special file, or is reached through a link, so the protocol "
            "was not copied");
  EXPECT_FALSE(fs::exists(target_ / "protocols"));  // made by this copy, removed again
  // With `protocols` already there, the failed copy must keep the folder and its contents. Finding
  // only "kept" also shows that the staging folder is gone.
  fs::create_directories(target_ / "protocols" / "kept");
  EXPECT_FALSE(copy());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target_ / "protocols"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"kept"}));
  fs::remove_all(target_ / "protocols");
  write_file(target_ / "protocols", "a file");
  // With the link removed the source is copyable again, so the refusal can only come from the
  // plain file in place of the target folder.
  fs::remove(source_ / "protocols" / "pcr" / "steps" / "sneaky");
  EXPECT_EQ(result_text(copy()), "!protocols in the other biome is a link or a file, not a folder");
}

// Another process holding the biome sync lock keeps the copy waiting until it lets go.
TEST_F(ProtocolCopyTest, WaitsForTheBiomeSyncLockOfAnotherProcess) {
  // The child writes one byte once it holds the lock, so the parent cannot start its copy too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const fs::path marker = dir_ / "released";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Taken after the fork, so the lock belongs to the child and the parent has to get its own.
    auto lock = biomes::sync_lock(env());
    // _exit ends the child on the spot, without returning into the test framework or running the
    // fixture's cleanup on folders the parent still uses.
    if (!lock || !lock->lock_exclusive_blocking()) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    // Gives the parent time to run into the held lock. A copy that ignored it would normally
    // finish within this pause, before the marker exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Written while the lock is still held, so a copy that waited for the release must find the
    // marker.
    write_file(marker, "done");
    ::_exit(0);  // closing the file releases the lock
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(result_text(copy()), R"({"kind":"copied","folder":"pcr"})");
  EXPECT_TRUE(fs::exists(marker)) << "the copy ran while the other process held the lock";
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 1 would mean that the child never got the lock, and the wait would prove
  // nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tep_core::protocol_copy
