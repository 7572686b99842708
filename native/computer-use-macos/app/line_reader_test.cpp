// The line reader against bytes written over a real socket pair, in pieces of chosen sizes,
// so that lines end inside a read, span reads and outgrow the buffer.
#include "native/computer-use-macos/app/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tep_computer_use {
namespace {

// Everything `reader` answers for `bytes`, written in pieces of `piece` bytes and then
// closed; a connection that ended early is marked by a last "<end>".
std::vector<std::string> lines_of(const std::string& bytes, std::size_t piece, std::size_t cap) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (!write_all(pair[1], std::string_view(bytes).substr(at, piece))) break;
    ::close(pair[1]);
  });
  std::vector<std::string> out;
  {
    LineReader reader(pair[0], cap);
    while (auto line = reader.next()) out.emplace_back(*line);
  }
  // The reader may stop before the writer is done; closing our end lets the writer finish.
  ::close(pair[0]);
  writer.join();
  return out;
}

TEST(LineReader, KeepsTheRulesOfAByteAtATimeReader) {
  // Outgrow the first buffer, the second a mapping of its own, and are given back after.
  const std::string big(300 * 1024, 'b');
  const std::string huge(3 * 1024 * 1024 + 5, 'h');
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t cap;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"short lines, the last without a newline", "a\n\nbc\nlast", 16, {"a", "", "bc", "last"}},
      {"a line of exactly the cap",
       std::string(16, 'x') + "\nnext\n",
       16,
       {std::string(16, 'x'), "next"}},
      {"one byte over the cap ends the connection",
       "ok\n" + std::string(17, 'x') + "\nlost\n",
       16,
       {"ok"}},
      {"over the cap with no newline at all", "ok\n" + std::string(40, 'x'), 16, {"ok"}},
      {"invalid UTF-8 ends the connection", "ok\n\xff\xfe\nlost\n", 16, {"ok"}},
      {"split UTF-8 is whole again",
       "h\xc3\xa9llo \xe2\x82\xac\n",
       64,
       {"h\xc3\xa9llo \xe2\x82\xac"}},
      {"short lines after a long one", "s\n" + big + "\nt\nu", big.size(), {"s", big, "t", "u"}},
      {"a mapped line between short ones",
       "s\n" + huge + "\nt\n" + big + "\nu\n",
       huge.size(),
       {"s", huge, "t", big, "u"}},
      {"a shorter mapped line in the block a longer one left",
       std::string(2 * 1024 * 1024 + 3, 'g') + "\ntail",
       huge.size(),
       {std::string(2 * 1024 * 1024 + 3, 'g'), "tail"}},
      {"invalid UTF-8 far into a long ASCII line",
       "ok\n" + big + "\xff" + "z\nlost\n",
       big.size() + 2,
       {"ok"}},
      {"a non-ASCII line read together with an ASCII one",
       "abc\n\xc3\xa9\n\xc3\nlost\n",
       16,
       {"abc", "\xc3\xa9"}},
      {"nothing at all", "", 16, {}},
  };
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
      // Small writes are slow for the big cases.
      if ((piece == 1 && c.bytes.size() > 4096) || (piece == 7 && c.bytes.size() > 1 << 20))
        continue;
      EXPECT_EQ(lines_of(c.bytes, piece, c.cap), c.lines) << c.name << ", pieces of " << piece;
    }
}

}  // namespace
}  // namespace tep_computer_use
