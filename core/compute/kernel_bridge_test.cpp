// The two bridge scripts, run by real python3 and Rscript through the kernel's own
// descriptors: cells and their replies, and cells that write around the protocol or read
// from it without breaking it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/compute/kernel.hpp"
#include "core/compute/testing/kernel_env.hpp"

namespace tep_core::compute {
namespace {

struct Cell {
  std::string code;
  bool ok;
  std::string stdout_text;  // exact unless `stdout_contains`
  std::optional<std::string> result;
  std::string error_contains;  // empty: error is null
  bool stdout_contains = false;
};

class BridgeTest : public ::testing::Test {
 protected:
  ExecResult run(const std::string& language, const std::string& code) {
    auto answer = kernels_.exec_in(language + ":@workspace", code, [&] {
      return spawn_kernel(sandbox_.env, language, sandbox_.workspace(), std::nullopt,
                          language + ":@workspace");
    });
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer.value_or(ExecResult{});
  }

  void check(const std::string& language, const std::vector<Cell>& cells) {
    for (const auto& cell : cells) {
      SCOPED_TRACE(cell.code);
      const ExecResult got = run(language, cell.code);
      EXPECT_EQ(got.ok, cell.ok);
      if (cell.stdout_contains)
        EXPECT_NE(got.stdout_text.find(cell.stdout_text), std::string::npos) << got.stdout_text;
      else
        EXPECT_EQ(got.stdout_text, cell.stdout_text);
      EXPECT_EQ(got.result, cell.result);
      if (cell.error_contains.empty()) {
        EXPECT_EQ(got.error, std::nullopt);
      } else {
        ASSERT_TRUE(got.error.has_value());
        EXPECT_NE(got.error->find(cell.error_contains), std::string::npos) << *got.error;
      }
    }
  }

  testing::SandboxedEnv sandbox_;
  Kernels kernels_;
};

TEST_F(BridgeTest, PythonCells) {
  check("python",
        {
            {"", true, "", std::nullopt, ""},
            {"x = 41", true, "", std::nullopt, ""},
            {"print('hi')\nx + 1", true, "hi\n", "42", ""},
            {"None", true, "", std::nullopt, ""},
            {"'a' * 3", true, "", "'aaa'", ""},
            {"import sys\nprint('warn', file=sys.stderr)", true, "warn\n", std::nullopt, ""},
            {"print('before')\n1/0", false, "before\n", std::nullopt, "ZeroDivisionError"},
            {"def f(:\n  pass", false, "", std::nullopt, "SyntaxError"},
            {"print('héllo ✓')\n'ü'", true, "héllo ✓\n", "'ü'", ""},
        });
  // A runtime error's traceback shows the cell's frames and nothing of the bridge that ran
  // it; a syntax error shows the offending line alone.
  auto failed = run("python", "def g():\n    raise ValueError('v')\ng()");
  EXPECT_EQ(failed.error,
            "Traceback (most recent call last):\n"
            "  File \"<cell>\", line 3, in <module>\n"
            "  File \"<cell>\", line 2, in g\n"
            "ValueError: v\n");
  auto syntax = run("python", "x = (");
  ASSERT_TRUE(syntax.error);
  EXPECT_EQ(syntax.error->find("Traceback"), std::string::npos) << *syntax.error;
  EXPECT_EQ(syntax.error->rfind("  File \"<cell>\", line 1", 0), 0u) << *syntax.error;
}

// Everything a cell printed before it failed reaches the answer, in the order it was
// produced, whichever road it took: Python's own streams, a child process on the
// descriptors, C's buffered stdio, or the standard error stream.
TEST_F(BridgeTest, PythonOutputBeforeAnErrorIsKeptInOrder) {
  struct Case {
    std::string code;
    std::string stdout_text;
    std::string error_tail;
  };
  const std::vector<Case> cases = {
      {"import os, sys\nprint('a')\nos.system('echo b')\nprint('c', file=sys.stderr)\n"
       "sys.stdout.write('d')\n1/0",
       "a\nb\nc\nd", "ZeroDivisionError: division by zero\n"},
      {"import ctypes\nctypes.CDLL(None).printf(b'from-c\\n')\nprint('py')\nraise KeyError('k')",
       "from-c\npy\n", "KeyError: 'k'\n"},
      {"print('x', end='')\nundefined_name", "x",
       "NameError: name 'undefined_name' is not defined\n"},
  };
  run("python", "kept = 'still here'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ExecResult got = run("python", c.code);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.stdout_text, c.stdout_text);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->ends_with(c.error_tail)) << *got.error;
    EXPECT_EQ(got.error->find(".py\""), std::string::npos) << *got.error;
    // The kernel lives on with its namespace.
    EXPECT_EQ(run("python", "kept").result, "'still here'");
  }
}

TEST_F(BridgeTest, RCells) {
  check("r",
        {
            {"", true, "", std::nullopt, ""},
            {"x <- 41", true, "", std::nullopt, ""},
            {"x + 1", true, "", "[1] 42", ""},
            {"1\n2", true, "[1] 1", "[1] 2", ""},
            {"cat('a\\tb\\a\\n')\ninvisible(0)", true, "a\tb", std::nullopt, ""},
            {"warning('careful')\n3", true, "careful", "[1] 3", "", true},
            {"cat('before\\n')\nstop('boom')\n4", false, "before", std::nullopt, "Error: boom"},
            {"f <- function( {", false, "", std::nullopt, "Error: "},
            {"cat('héllo ✓\\n')", true, "héllo ✓", std::nullopt, ""},
            {"\"q\\\"uote\\\\\"", true, "", "[1] \"q\\\"uote\\\\\"", ""},
        });
}

// Cells that write on the bridge's standard streams from outside the language's own
// printing, or read its standard input, must neither corrupt a reply nor swallow the
// next request; the kernel keeps its variables through all of them.
TEST_F(BridgeTest, PythonCellsCannotReachTheProtocol) {
  run("python", "kept = 'still here'");
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"import subprocess\nsubprocess.run(['echo', 'from-child'])", "from-child\n"},
      {"import os\nos.system('echo from-system; echo oops >&2')", "from-system\noops\n"},
      {"import os\nos.write(1, b'{\"raw\": 1}\\n')", "{\"raw\": 1}\n"},
      {"import sys\nprint('direct', file=sys.__stdout__)", "direct\n"},
      {"import ctypes\nlibc = ctypes.CDLL(None)\nlibc.printf(b'from-c\\n')\nlibc.fflush(None)",
       "from-c\n"},
      {"import subprocess\nsubprocess.run(['cat'])", ""},
      {"import os\nos.read(0, 100)", ""},
  };
  for (const auto& [code, expected] : cells) {
    SCOPED_TRACE(code);
    auto answer = run("python", code);
    EXPECT_EQ(answer.stdout_text, expected);
    EXPECT_EQ(run("python", "kept").result, "'still here'");
  }
  auto asked = run("python", "input('name? ')");
  EXPECT_FALSE(asked.ok);
  ASSERT_TRUE(asked.error);
  EXPECT_NE(asked.error->find("EOFError"), std::string::npos);
  EXPECT_EQ(run("python", "kept").result, "'still here'");
}

TEST_F(BridgeTest, RCellsCannotReachTheProtocol) {
  run("r", "kept <- 'still here'");
  for (const std::string code :
       {"system('echo x')", "system('cat')", "invisible(readline())",
        "invisible(readLines(file('stdin')))", "system('echo {\"raw\":1}')"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(run("r", code).ok);
    EXPECT_EQ(run("r", "kept").result, "[1] \"still here\"");
  }
}

}  // namespace
}  // namespace tep_core::compute
