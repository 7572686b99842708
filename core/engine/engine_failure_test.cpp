// How the engine's standard error becomes log lines, the kept tail and a failure reason.
#include "core/engine/engine_failure.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using process::ExitStatus;

TEST(EngineFailure, DescribeExit) {
  EXPECT_EQ(describe_exit(ExitStatus{3, std::nullopt}), "code=3");
  EXPECT_EQ(describe_exit(ExitStatus{0, std::nullopt}), "code=0");
  EXPECT_EQ(describe_exit(ExitStatus{std::nullopt, 9}), "signal=9");
  EXPECT_EQ(describe_exit(ExitStatus{}), "status unavailable");
  EXPECT_EQ(describe_exit(std::nullopt), "status unavailable");
}

TEST(EngineFailure, ReasonFromStderr) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> reason;
  };
  // Only the first five letters of a line are compared, in any case, so "errors: 2" counts as an
  // error line while "an error in the middle" does not and the newest line is taken alone.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"starting", "Error: bind failed", "at listen", "exiting"},
       "Error: bind failed at listen exiting"},
      // The newest error line wins over an older one.
      {{"error one", "ok", "ERROR two", "tail"}, "ERROR two tail"},
      {{"starting", "listening", "bye"}, "bye"},
      {{"an error in the middle", "last"}, "last"},
      {{"errors: 2"}, "errors: 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_from_stderr(c.lines), c.reason);

  // Cut at 500 characters, counted as Unicode scalar values, not bytes.
  std::string long_line = "Error ";
  // Each of these characters takes two bytes, so a cut by bytes would keep about half as many of
  // them.
  for (int i = 0; i < 600; ++i) long_line += "\u00e9";
  auto reason = reason_from_stderr({long_line});
  ASSERT_TRUE(reason);
  std::string expected = "Error ";
  // "Error " is 6 characters, which leaves 494 of the 500 for the accented ones.
  for (int i = 0; i < 494; ++i) expected += "\u00e9";
  EXPECT_EQ(*reason, expected + "\u2026");
  // Text of exactly 500 characters stays whole: the cut and its ellipsis need a 501st character.
  std::string exactly(500, 'x');
  EXPECT_EQ(reason_from_stderr({exactly}), exactly);
}

// Feeds the bytes in pieces of the given size, so a line can span several feeds and must be
// carried over between them.
std::vector<std::string> split_all(const std::string& bytes, std::size_t piece) {
  std::vector<std::string> lines;
  StderrLineSplitter splitter;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    splitter.feed(std::string_view(bytes).substr(i, piece), sink);
  }
  splitter.finish(sink);
  return lines;
}

TEST(EngineFailure, SplitterEndsLinesAtCarriageReturnsLineFeedsAndTheCap) {
  // The pieces are "a\r\n", "b\rc" and "\nd": "c" waits in the splitter until the next piece
  // brings its line feed, and "d" comes out only at the finish.
  EXPECT_EQ(split_all("a\r\nb\rc\nd", 3), (std::vector<std::string>{"a", "", "b", "c", "d"}));
  EXPECT_EQ(split_all("a\n", 1), (std::vector<std::string>{"a", ""}));
  // Sixteen pieces of 4096 bytes fill the cap of 65536 exactly; the remaining 4464 bytes form the
  // second line.
  auto long_lines = split_all(std::string(70000, 'x'), 4096);
  ASSERT_EQ(long_lines.size(), 2u);
  EXPECT_EQ(long_lines[0].size(), 65536u);
  EXPECT_EQ(long_lines[1].size(), 4464u);
}

TEST(EngineFailure, CleanLine) {
  struct Case {
    std::string raw;
    std::optional<std::string> clean;
  };
  // The second case needs both trims, since spaces inside the colour sequences show up only once
  // those are removed. The lone escape is written as two literals because "b" would otherwise be
  // read as a further hex digit.
  const Case cases[] = {
      {"\x1b[31mError: boom\x1b[0m", "Error: boom"},
      {"  \x1b[1;32m ok \x1b[0m  ", "ok"},
      {"a\x1b"
       "b",
       "ab"},                    // a lone escape loses only itself
      {"tail \x1b[12", "tail"},  // an unfinished sequence at the end goes
      {"\x1b[0m\x1b[K", std::nullopt},
      {" \t ", std::nullopt},
      {"  plain text \t", "plain text"},
      {"  plain \xc3\xa9 text \t", "plain \xc3\xa9 text"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_stderr_line(c.raw), c.clean) << c.raw;
}

class DrainTest : public ::testing::Test {
 protected:
  std::string log() { return tep_core::testing::read_file(dir_ / "debug.log"); }
  tep_core::testing::TempDir dir_{"drain"};
};

TEST_F(DrainTest, LogsCleanLinesAndKeepsTheTailOfItsOwnGeneration) {
  env::Env env = env::Env::create(dir_, dir_, std::nullopt, "1");
  // The tail takes lines only for the generation it was last restarted with, so this number must
  // match the one given to the drain below.
  env.runtime().restart_stderr_tail(7);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The output is larger than the pipe holds, so it is written from a second thread while the
  // drain reads; closing the write end is what lets the drain return.
  std::thread writer([fd = fds[1]] {
    std::string out = "\x1b[33mwarming up\x1b[0m\r\n";
    out += std::string(1024 * 1024, 'y');  // one line of 1 MiB, no break
    out += "\n   \n";
    for (int i = 0; i < 9; ++i) out += "line " + std::to_string(i) + "\n";
    // Without a line break at the end, this line is handed over only by the splitter's finish.
    out += "Error: last words";
    std::size_t done = 0;
    while (done < out.size()) done += ::write(fd, out.data() + done, out.size() - done);
    ::close(fd);
  });
  drain_stderr(env, fds[0], -1, 7);
  writer.join();
  ::close(fds[0]);

  const std::string text = log();
  EXPECT_NE(text.find(" [opencode] warming up\n"), std::string::npos);
  EXPECT_EQ(text.find("\x1b"), std::string::npos);
  // The 1 MiB line reaches the log in 64 KiB pieces.
  EXPECT_NE(text.find(" [opencode] " + std::string(65536, 'y') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(65537, 'y')), std::string::npos);
  auto tail = env.runtime().stderr_lines();
  ASSERT_EQ(tail.size(), 8u);
  EXPECT_EQ(tail.front(), "line 2");
  EXPECT_EQ(tail.back(), "Error: last words");

  // A reader of an earlier start only logs; the tail belongs to the newer start.
  env.runtime().restart_stderr_tail(8);
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // These 13 bytes fit in the pipe, so no writer thread is needed here.
  ASSERT_EQ(::write(fds[1], "Error: stale\n", 13), 13);
  ::close(fds[1]);
  drain_stderr(env, fds[0], -1, 7);
  ::close(fds[0]);
  EXPECT_TRUE(env.runtime().stderr_lines().empty());
  EXPECT_NE(log().find("[opencode] Error: stale"), std::string::npos);
}

}  // namespace
}  // namespace tep_core::engine
