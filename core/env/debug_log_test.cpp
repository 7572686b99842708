/*
 * Appends records to a debug.log in a temporary folder and reads the file back, checking record
 * format, permissions, the cut of a large log, links, replaced files and concurrent writers. Times
 * differ from run to run, so records are matched by pattern or compared with the times removed.
 * The logger keeps one open file for the whole process, so that state carries over from one call,
 * and one test, to the next; several checks depend on it noticing that the path now names another
 * file.
 */
#include "core/env/debug_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"

namespace tep_core::debug_log {
namespace {

namespace fs = std::filesystem;

using tep_core::testing::read_file;

class DebugLogTest : public ::testing::Test {
 protected:
  // With a umask of 022, the 0700 and 0600 checked below must come from the logger itself; a
  // stricter umask would hide modes that are too open. The umask belongs to the whole process,
  // hence the restore in `TearDown`.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  tep_core::testing::TempDir temp_{"tep-debug-log"};
  // Not there yet: the log creates its folder.
  fs::path dir_ = temp_ / "data";
  mode_t old_umask_ = 0;
};

TEST_F(DebugLogTest, RecordsAreTimestampSpaceTextNewline) {
  const fs::path data = dir_ / "data";
  auto env = env::Env::create(data, dir_ / "resources", std::nullopt, "1.0");
  append(env, "[opencode] first");
  // A line feed inside the text is written as it is, so one record may span two lines.
  append_at(data, "two\nlines");
  EXPECT_TRUE(std::regex_match(read_file(data / "debug.log"),
                               std::regex("[1-9][0-9]* \\[opencode\\] first\n"
                                          "[1-9][0-9]* two\nlines\n")));
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data / "debug.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LargeLogIsCutToItsLastTwoMebibytes) {
  fs::create_directories(dir_);
  const std::size_t mib = 1024 * 1024;
  struct Case {
    std::size_t size;
    bool cut;
  };
  // The limit itself is not cut: exactly 4 MiB stays whole, and one byte more is reduced to 2 MiB.
  for (Case c : {Case{5 * mib, true}, Case{4 * mib, false}, Case{4 * mib + 1, true}}) {
    std::string original(c.size, '\0');
    // The repeating alphabet shows which part was kept. Of 5 MiB the tail starts at offset
    // 3145728, which is 14 modulo 26, so it begins with 'o' and not with the 'a' of the file's
    // start.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 26);
    { std::ofstream(dir_ / "debug.log", std::ios::binary) << original; }
    // After the first case the logger still has this file open, and the test has rewritten it in
    // place, so the cut must go by the file's present size.
    append_at(dir_, "new");
    const std::string after = read_file(dir_ / "debug.log");
    const std::string kept = c.cut ? original.substr(original.size() - 2 * mib) : original;
    // Also guards the `substr` below, which throws if the start lies past the end.
    ASSERT_GT(after.size(), kept.size()) << c.size;
    EXPECT_EQ(after.compare(0, kept.size(), kept), 0) << c.size;
    EXPECT_TRUE(std::regex_match(after.substr(kept.size()), std::regex("[0-9]+ new\n"))) << c.size;
  }
}

TEST_F(DebugLogTest, DoesNotFollowALinkedLog) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "victim") << "untouched";
  fs::create_symlink(dir_ / "victim", dir_ / "debug.log");
  append_at(dir_, "should go nowhere");
  EXPECT_EQ(read_file(dir_ / "victim"), "untouched");
}

// The log is kept open between records, so a log that was removed, moved away or replaced
// by a link must be noticed: records go to whatever the path names now, never to the old
// file, and never through a link.
TEST_F(DebugLogTest, ALogRemovedMovedOrReplacedIsNotWrittenThroughTheOldFile) {
  const fs::path log = dir_ / "debug.log";
  append_at(dir_, "first");
  fs::remove(log);
  append_at(dir_, "second");
  EXPECT_TRUE(std::regex_match(read_file(log), std::regex("[0-9]+ second\n")));

  // A rename keeps the inode, so the logger's open descriptor now leads to moved.log; "third" must
  // not land there.
  fs::rename(log, dir_ / "moved.log");
  append_at(dir_, "third");
  EXPECT_TRUE(std::regex_match(read_file(log), std::regex("[0-9]+ third\n")));
  EXPECT_TRUE(std::regex_match(read_file(dir_ / "moved.log"), std::regex("[0-9]+ second\n")));

  fs::remove_all(dir_);
  append_at(dir_, "fourth");
  EXPECT_TRUE(std::regex_match(read_file(log), std::regex("[0-9]+ fourth\n")));

  std::ofstream(dir_ / "victim") << "untouched";
  fs::remove(log);
  // The link has an inode of its own, so the logger drops the open file, and its reopening refuses
  // to follow the link. The record is lost without an error.
  fs::create_symlink(dir_ / "victim", log);
  append_at(dir_, "fifth");
  EXPECT_EQ(read_file(dir_ / "victim"), "untouched");
}

// Many lines handed over at once are cut before the same record as the same lines appended
// one by one, and read the same apart from their times.
TEST_F(DebugLogTest, LinesHandedOverTogetherAreCutLikeSingleRecords) {
  const std::size_t mib = 1024 * 1024;
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back("line " + std::to_string(1000 + i));
  std::string filler(4 * mib - 2000, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>('a' + i % 26);
  // The filler is letters only and line numbers have four digits, so the pattern matches nothing
  // but times.
  const auto without_times = [](const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9]{13} "), "T ");
  };

  const fs::path together = dir_ / "together";
  const fs::path one_by_one = dir_ / "one-by-one";
  for (const fs::path& data : {together, one_by_one}) {
    fs::create_directories(data);
    std::ofstream(data / "debug.log", std::ios::binary) << filler;
  }
  auto env = env::Env::create(together, dir_ / "resources", std::nullopt, "1.0");
  append_lines(env, "[opencode] ", lines);
  for (const std::string& line : lines) append_at(one_by_one, "[opencode] " + line);

  const std::string batch = read_file(together / "debug.log");
  const std::string single = read_file(one_by_one / "debug.log");
  EXPECT_LT(batch.size(), 3 * mib);  // it was cut
  EXPECT_EQ(without_times(batch), without_times(single));
  // The last line is present, so the batch went on after the cut.
  EXPECT_NE(batch.find("[opencode] line 1399\n"), std::string::npos);
}

TEST_F(DebugLogTest, ConcurrentRecordsStayWhole) {
  // 1600 records of at most 335 bytes make about half a mebibyte, well below the cut, so none may
  // be missing from the count.
  const int threads = 8, per_thread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < per_thread; ++i) {
        append_at(dir_, "thread " + std::to_string(t) + " record " + std::to_string(i) + " " +
                            std::string(300, 'x'));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::istringstream lines(read_file(dir_ / "debug.log"));
  const std::regex record("[0-9]+ thread [0-7] record [0-9]+ x{300}");
  int count = 0;
  // A torn or mixed record fails the pattern, and a lost one shows in the count.
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, record)) << line.substr(0, 80);
  }
  EXPECT_EQ(count, threads * per_thread);
}

}  // namespace
}  // namespace tep_core::debug_log
