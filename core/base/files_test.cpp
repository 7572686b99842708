/*
 * Runs the file routines in a temporary folder and checks what is on disk afterwards: content,
 * permission bits, links and leftover temporaries, and the exact error sentences. The fixture
 * fixes the umask around each of its tests, because the expected modes depend on it. The binary
 * also has a second role: the killed-writer test starts it again with an environment variable set,
 * and a static initialiser then loops over atomic writes instead of letting the tests run. Tables
 * of cases pair inputs with expected answers, and one of them covers lies_within, which needs no
 * files.
 */
#include "core/base/files.hpp"
#include "core/base/paths.hpp"

#include "core/base/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two contents of different sizes, so a torn or mixed file cannot pass for either.
std::string content_a() { return std::string(200 * 1024, 'a'); }
std::string content_b() { return std::string(300 * 1024, 'b'); }

// When started with TEP_WRITE_ATOMIC_LOOP=<target>, this test binary becomes a writer
// that replaces the target with the two contents in turn until it is killed.
const int kWriterLoop = [] {
  // This runs during static initialisation, so a child with the variable set never gets as far as
  // the test runner. In an ordinary run the constant simply becomes 0.
  const char* target = std::getenv("TEP_WRITE_ATOMIC_LOOP");
  if (!target) return 0;
  // Built by calling functions rather than read from global strings, so the order in which globals
  // are initialised does not matter.
  const std::string a = content_a(), b = content_b();
  // The parent waits for exactly these six bytes. Output to a pipe is buffered, so without the
  // flush they would not arrive and both sides would be stuck.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (unsigned i = 0;; ++i) {
    // A failed write ends the child with code 3 rather than a signal, which the parent's SIGKILL
    // check reports. _Exit leaves at once, without running destructors or exit handlers in a
    // half-initialised program.
    if (!write_atomic(target, i % 2 ? b : a)) std::_Exit(3);
  }
}();

using testing::mode_of;
using testing::read_file;

// Looser on purpose than the pattern the clean-up uses: any dot name ending in ".tmp" counts, so a
// leftover with an unexpected middle part is noticed too.
std::vector<std::string> temp_siblings(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && name[0] == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  // Under umask 022 a default file gets 0666 less 022, which is 0644, and a default folder 0755.
  // The umask belongs to the whole process, so TearDown restores the former one.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  testing::TempDir dir_{"tep-files"};
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, WriteAtomicCreatesFoldersAndReplacesContent) {
  const fs::path target = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomic(target, "{\"x\":1}"));
  EXPECT_EQ(read_file(target), "{\"x\":1}");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0755u);

  // Empty content causes no write call at all, yet the new empty file must still replace the old
  // one.
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  // The permissions of the replaced file are not carried over.
  fs::permissions(target, fs::perms(0600));
  // The replacement is a new file created with 0666 less the umask, so the 0600 set on the old one
  // goes away with it.
  ASSERT_TRUE(write_atomic(target, "again"));
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_TRUE(temp_siblings(target.parent_path()).empty());
}

TEST_F(FilesTest, WriteAtomicPrivateModeFromCreation) {
  const fs::path target = dir_ / "private" / "nested" / "token.json";
  ASSERT_TRUE(write_atomic(target, "secret", FileMode::Private));
  EXPECT_EQ(mode_of(target), 0600u);
  // Both levels are checked because ensure_dirs has to pass the mode on through its recursion, not
  // just apply it to the last folder.
  EXPECT_EQ(mode_of(dir_ / "private"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "private" / "nested"), 0700u);
}

TEST_F(FilesTest, WriteAtomicFailuresLeaveTargetAndNoTemp) {
  // These are the two paths that name no entry. They are refused before a folder is created or
  // opened.
  for (const char* path : {"", "/"}) {
    auto result = write_atomic(path, "x");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), "config path has no parent directory") << path;
  }

  // Renaming a file over a folder fails; the temporary file is removed.
  fs::create_directories(dir_ / "folder");
  // The temporary file is created, filled and synced in the parent before the rename fails, so
  // this covers the clean-up after a late failure.
  auto over_folder = write_atomic(dir_ / "folder", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().message(), "Is a directory (os error 21)");
  EXPECT_TRUE(temp_siblings(dir_).empty());

  // A parent that is a file.
  std::ofstream(dir_ / "plain") << "keep";
  // Here the failure comes early: mkdir on "plain" reports EEXIST, stat shows that it is no
  // folder, and no temporary file is ever made.
  auto under_file = write_atomic(dir_ / "plain" / "child", "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "File exists (os error 17)");
  EXPECT_EQ(read_file(dir_ / "plain"), "keep");
}

TEST_F(FilesTest, WriteAtomicReplacesALinkInsteadOfWritingThroughIt) {
  std::ofstream(dir_ / "elsewhere") << "untouched";
  fs::create_symlink(dir_ / "elsewhere", dir_ / "config.json");
  // The rename acts on the entry itself, so the link is replaced and the file it points to is
  // never opened.
  ASSERT_TRUE(write_atomic(dir_ / "config.json", "new"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "config.json"));
  EXPECT_EQ(read_file(dir_ / "config.json"), "new");
  EXPECT_EQ(read_file(dir_ / "elsewhere"), "untouched");
}

TEST_F(FilesTest, WriteAtomicBareNameGoesToCurrentFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  auto result = write_atomic("bare.txt", "here");
  // The current folder is shared by the whole process. It is restored before the assertion,
  // because a failed ASSERT returns from the test and would skip this line.
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(read_file(dir_ / "bare.txt"), "here");
}

TEST_F(FilesTest, WriteAtomicRemovesOnlyDeadWritersTemps) {
  const fs::path target = dir_ / "state.json";
  // The stream is a temporary that closes at the end of its statement, so each file exists with no
  // descriptor open and no lock on it.
  auto make = [&](const std::string& name) {
    std::ofstream(dir_ / name) << "partial";
    return dir_ / name;
  };
  // Nobody holds a lock on this file, which is exactly how the leftover of a dead writer looks.
  const fs::path dead = make(".state.json.0123456789abcdef.tmp");
  const fs::path live = make(".state.json.fedcba9876543210.tmp");
  // Each name misses the pattern in one respect and must survive although it is just as unlocked
  // as the dead writer's file.
  const std::vector<fs::path> unrelated = {
      make(".state.json.0123456789ABCDEF.tmp"),  // not lower-case hex
      make(".state.json.0123456789abcde.tmp"),   // 15 digits
      make(".other.json.0123456789abcdef.tmp"),  // another target
      make("state.json.0123456789abcdef.tmp"),   // no leading dot
  };
  // A writer that is still alive holds its lock.
  int live_fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  // flock belongs to the open file, not the process. The clean-up opens the file anew, so its
  // attempt conflicts with this lock even though both run in the same process.
  ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);

  ASSERT_TRUE(write_atomic(target, "done"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  for (const fs::path& path : unrelated) EXPECT_TRUE(fs::exists(path)) << path;
  ::close(live_fd);
}

// A writer killed at arbitrary moments never leaves a torn target, and the next write
// clears whatever temporary file the kills left behind.
TEST_F(FilesTest, WriteAtomicSurvivesKilledWriter) {
  const fs::path target = dir_ / "crash.json";
  const std::string a = content_a(), b = content_b();
  ASSERT_TRUE(write_atomic(target, a));

  std::mt19937 random(std::random_device{}());
  // Up to 20 milliseconds, so that over the rounds the kill falls into different stages of a
  // write.
  std::uniform_int_distribution<int> pause_us(0, 20000);
  int kills_leaving_temp = 0;
  for (int round = 0; round < 60; ++round) {
    // /proc/self/exe is this test binary, and the variable turns the new process into the endless
    // writer.
    auto child = process::spawn(process::Command("/proc/self/exe")
                                    .set_env("TEP_WRITE_ATOMIC_LOOP", target.string())
                                    .set_stdout(process::Stdio::Pipe));
    ASSERT_TRUE(child) << child.error().message();
    char ready[6] = {};
    // The pause below is then counted from the start of the write loop, not from the start of the
    // process.
    ASSERT_EQ(::read(child->stdout_pipe().get(), ready, 6), 6);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    // SIGKILL cannot be caught, so the child gets no chance to remove its temporary file.
    ASSERT_TRUE(child->signal_group(SIGKILL));
    auto status = child->wait();
    ASSERT_TRUE(status);
    // A child that ended by itself has no signal, and value_or(0) makes the comparison fail for
    // it.
    ASSERT_EQ(status->signal.value_or(0), SIGKILL) << status->describe();

    const std::string now = read_file(target);
    // Either 204,800 bytes of one letter or 307,200 of the other. A cut or mixed file equals
    // neither.
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    // Whether a kill leaves a file depends on timing, so the number is printed and not asserted.
    if (!temp_siblings(dir_).empty()) ++kills_leaving_temp;
  }
  std::cout << "kills that left a temporary file: " << kills_leaving_temp << " of 60\n";

  // The last child has been waited for, so the locks it held are gone and this write can remove
  // what it left.
  ASSERT_TRUE(write_atomic(target, "settled"));
  EXPECT_EQ(read_file(target), "settled");
  EXPECT_TRUE(temp_siblings(dir_).empty());
}

TEST_F(FilesTest, WriteAtomicAtReplacesInsideTheHeldFolderWithExactPermissions) {
  fs::create_directories(dir_ / "held");
  std::ofstream(dir_ / "held" / "notes.md") << "old";
  ::chmod((dir_ / "held" / "notes.md").c_str(), 0640);
  // An O_PATH descriptor can be neither read nor synced, so this covers the step in
  // write_atomic_at that reopens the folder.
  UniqueFd folder(::open((dir_ / "held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  // The folder's path now names something else: the write still lands in the held one.
  fs::rename(dir_ / "held", dir_ / "moved");
  // A decoy at the old path: a writer that looked the folder up again by name would put the file
  // here.
  fs::create_directories(dir_ / "held");
  // 0640 differs from the 0644 that the default mode gives under this umask, so the mode check
  // below shows that the exact bits were applied.
  ASSERT_TRUE(write_atomic_at(folder.get(), "notes.md", "new", FileMode::Default, 0640));
  EXPECT_EQ(read_file(dir_ / "moved" / "notes.md"), "new");
  EXPECT_EQ(mode_of(dir_ / "moved" / "notes.md"), 0640u);
  EXPECT_FALSE(fs::exists(dir_ / "held" / "notes.md"));
  EXPECT_TRUE(temp_siblings(dir_ / "moved").empty());
}

TEST_F(FilesTest, ReadSmallFileRefusesWhatIsNotASmallRegularFile) {
  const fs::path outside = dir_ / "outside.txt";
  // The content is a word that can be searched for in the refusals, to show that none of them
  // repeats it.
  std::ofstream(outside) << "secret";
  std::ofstream(dir_ / "plain.txt") << "value";
  fs::create_symlink(outside, dir_ / "link.txt");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  // Nobody opens the other end, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  // 64 and 65 bytes lie on either side of the limit passed below: the first must be read and the
  // second refused.
  std::ofstream(dir_ / "at-limit.txt") << std::string(64, 'x');
  std::ofstream(dir_ / "too-large.txt") << std::string(65, 'x');

  // When `expected` is null on a successful row, the test checks that there is content but does
  // not compare it.
  struct Case {
    const char* name;
    const char* expected;  // the content, or a part of the refusal
    bool refused;
  };
  const Case cases[] = {
      {"plain.txt", "value", false},
      {"at-limit.txt", nullptr, false},
      {"link.txt", "is a symbolic link", true},
      {"zero", "is a symbolic link", true},
      {"fifo", "is not a regular file", true},  // and the call does not wait for a writer
      {"folder", "is not a regular file", true},
      {"too-large.txt", "is larger than 64 bytes and was not read", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_small_file(dir_ / c.name, 64);
    // Asks for the same entry through a held folder. The descriptor closes when the lambda
    // returns, after the answer has been read.
    auto read_at = [&] {
      UniqueFd folder(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      return read_small_file_at(folder.get(), c.name, dir_ / c.name, 64);
    }();
    // Both readers must agree on every row, down to the path that the refusal names.
    for (const auto& answer : {read, read_at}) {
      if (c.refused) {
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().message().find(c.expected), std::string::npos)
            << answer.error().message();
        EXPECT_NE(answer.error().message().find((dir_ / c.name).string()), std::string::npos);
        EXPECT_EQ(answer.error().message().find("secret"), std::string::npos);
      } else {
        ASSERT_TRUE(answer) << answer.error().message();
        ASSERT_TRUE(answer->has_value());
        if (c.expected) {
          EXPECT_EQ(**answer, c.expected);
        }
      }
    }
  }
  // A missing file is a successful answer without a value, not a failure.
  auto missing = read_small_file(dir_ / "missing.txt");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // Opening this device succeeds, so only the regular-file test can refuse it.
  EXPECT_FALSE(read_small_file("/dev/null"));
}

TEST_F(FilesTest, TightenPrivate) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "link");
  tighten_private(dir_ / "file");
  // The change must reach the folder behind the link with 0700, which a choice based on the link's
  // own type would get wrong.
  tighten_private(dir_ / "link");
  tighten_private(dir_ / "missing");  // nothing happens, nothing is reported
  EXPECT_EQ(mode_of(dir_ / "file"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "folder"), 0700u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, CopyDirCopiesTreesIntoExistingDestinations) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst";
  fs::create_directories(src / "empty" / "deeper");
  fs::create_directories(src / "sub");
  std::ofstream(src / "sub" / "data.txt") << "new data";
  std::ofstream(src / "run.sh") << "#!/bin/sh\n";
  fs::permissions(src / "run.sh", fs::perms(0755));
  std::ofstream(dir_ / "outside.txt") << "via link";
  fs::create_symlink(dir_ / "outside.txt", src / "link.txt");
  fs::create_directories(dst / "sub");
  std::ofstream(dst / "sub" / "data.txt") << "old";
  std::ofstream(dst / "only-here.txt") << "kept";

  // Without a third argument links are followed, so link.txt has to arrive as a plain file with
  // the content of outside.txt.
  ASSERT_TRUE(copy_dir(src, dst));
  EXPECT_TRUE(fs::is_directory(dst / "empty" / "deeper"));
  // "sub" was already in the destination: the copy goes into it and replaces the file of the same
  // name.
  EXPECT_EQ(read_file(dst / "sub" / "data.txt"), "new data");
  EXPECT_EQ(read_file(dst / "only-here.txt"), "kept");
  EXPECT_EQ(mode_of(dst / "run.sh"), 0755u);
  EXPECT_FALSE(fs::is_symlink(dst / "link.txt"));
  EXPECT_EQ(read_file(dst / "link.txt"), "via link");

  auto missing = copy_dir(dir_ / "absent", dir_ / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  // A link to a folder is copied as a file, which fails.
  fs::create_directory_symlink(src / "sub", src / "folder-link");
  // Entries come in no fixed order, so how much reaches dst2 before the failure is open, and only
  // the error is checked.
  auto through_link = copy_dir(src, dir_ / "dst2");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message(), "Is a directory (os error 21)");
}

TEST(LiesWithin, ComparesWholeComponentsAndIgnoresSeparatorsAndDots) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // Two rows settle the less obvious rules: "/a/bc" is outside "/a/b" although the text starts the
  // same, and "/a/b/../c" counts as inside because ".." is not resolved.
  const Case cases[] = {
      {"/a/b", "/a/b", true},           {"/a/b/c", "/a/b", true},
      {"/a/b/c", "/a/b/", true},        {"/a//b/./c", "/a/b", true},
      {"/a/b", "/a/b/c", false},        {"/a/bc", "/a/b", false},
      {"/a/b/../c", "/a/b", true},      {"/x/a/b", "/a/b", false},
      {"relative/x", "relative", true}, {"/", "/", true},
      {"/anything", "/", true},         {"a", "/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST_F(FilesTest, CopyDirKeepsOrRefusesLinksWhenAsked) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src / "sub");
  std::ofstream(src / "sub" / "plain.txt") << "plain";
  std::ofstream(dir_ / "outside.txt") << "outside";
  fs::create_symlink(dir_ / "outside.txt", src / "sub" / "link.txt");
  // Points back at the folder that holds src, so a copy that went through it would meet its own
  // source again.
  fs::create_directory_symlink(dir_, src / "folder-link");

  // Kept links are links in the copy, pointing where they pointed; nothing is read through.
  ASSERT_TRUE(copy_dir(src, dir_ / "kept", CopyLinks::Keep));
  EXPECT_EQ(read_file(dir_ / "kept" / "sub" / "plain.txt"), "plain");
  // An ASSERT, because read_symlink on the next line throws when the entry is not a link.
  ASSERT_TRUE(fs::is_symlink(dir_ / "kept" / "sub" / "link.txt"));
  EXPECT_EQ(fs::read_symlink(dir_ / "kept" / "sub" / "link.txt"), dir_ / "outside.txt");
  EXPECT_TRUE(fs::is_symlink(dir_ / "kept" / "folder-link"));
  // Copying again over the first copy replaces the links instead of failing.
  ASSERT_TRUE(copy_dir(src, dir_ / "kept", CopyLinks::Keep));

  // Refused: the first link ends the copy with its path named.
  fs::remove(src / "folder-link");
  // With folder-link gone a single link is left, so the path in the message does not depend on the
  // order of the listing.
  auto refused = copy_dir(src, dir_ / "refused", CopyLinks::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            (src / "sub" / "link.txt").string() + " is a link, not a file");
  // The refusal comes before anything is created under the link's name.
  EXPECT_FALSE(fs::exists(dir_ / "refused" / "sub" / "link.txt"));
}

TEST_F(FilesTest, ReadWholeFileAnswersBytesNothingOrTheSystemsSentence) {
  // More than one read's worth, with bytes a text reader would stumble over.
  std::string binary(200 * 1024, 'z');
  // 204,800 bytes take three full reads of 65,536 and one of 8,192. A null byte this early would
  // cut the result to 7 bytes if it were handled as a C string.
  binary[7] = '\0';
  // Offset 70,000 lies in the second read, beyond the first 65,536 bytes.
  binary[70000] = '\r';
  testing::write_file(dir_ / "binary", binary);
  testing::write_file(dir_ / "empty", "");
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "binary", dir_ / "link");

  struct Case {
    const char* name;
    fs::path path;
    // No value stands for a missing file and an empty string for a file without bytes; the two
    // must not be confused.
    std::optional<std::string> bytes;  // when the read succeeds
    std::string error;                 // when it fails
  };
  // The last row shows that only ENOENT means "nothing": a path below a regular file gives
  // ENOTDIR, which is an error.
  const std::vector<Case> cases = {
      {"binary file", dir_ / "binary", binary, ""},
      {"empty file", dir_ / "empty", std::string(), ""},
      {"link to a file", dir_ / "link", binary, ""},
      {"missing", dir_ / "missing", std::nullopt, ""},
      {"folder", dir_ / "folder", std::nullopt, "Is a directory (os error 21)"},
      {"below a file", dir_ / "binary" / "inner", std::nullopt, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto read = read_whole_file(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    // Compares optional with optional, so an empty answer for a missing file would fail here.
    EXPECT_EQ(*read, c.bytes) << c.name;
  }
  // Files of the kernel report no size and are read all the same.
  auto self = read_whole_file("/proc/self/status");
  // The first half checks that the read succeeded, the second that the file was found.
  ASSERT_TRUE(self && *self);
  EXPECT_NE((*self)->find("Pid:"), std::string::npos);
}

}  // namespace
}  // namespace tep_core
