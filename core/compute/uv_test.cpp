// uv runs against the uv stand-in: progress lines, the kept tail, failures, the silence
// limit and the managed-Python fallback.
#include "core/compute/uv.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/compute/testing/uv_fixture.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using testing::UvTest;

// Feeds UvOutput by hand, without starting a process. Each case gives the chunks to push, the
// progress lines the callback must receive and the text the kept tail must end up with.
TEST(UvOutputTest, LinesAndTail) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> progress;
    std::string last;
  };
  // Thirteen lines are one more than the tail keeps: l1 drops out and l2 to l13 remain, twelve in
  // all.
  std::string thirteen;
  for (int i = 1; i <= 13; ++i) thirteen += "l" + std::to_string(i) + "\n";
  // Both \r and \n end a line, blank lines are dropped, and a chunk's unterminated end counts as a
  // line, so "par" and "tial\n" stay two lines. The invalid byte ff becomes the three-byte
  // replacement character.
  const std::vector<Case> cases = {
      {{"a\rb\r\nc"}, {"a", "b", "c"}, "a\nb\nc"},
      {{"   \n\n\t\r\n  "}, {}, "(no output)"},
      {{"par", "tial\n"}, {"par", "tial"}, "par\ntial"},
      {{thirteen}, {}, "l2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\nl13"},
      {{"bad \xff byte\n"}, {"bad \xef\xbf\xbd byte"}, "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    UvOutput output("science", [&](const Json& payload) {
      EXPECT_EQ(payload["task"], "science");
      sent.push_back(payload["line"].get<std::string>());
    });
    for (const auto& chunk : c.chunks) output.chunk(chunk);
    // An empty progress list normally means that nothing may be sent, as in the blank case. The
    // thirteen-line case also leaves it empty, but only because its progress is not compared.
    if (!c.progress.empty() || c.chunks[0] != thirteen) {
      EXPECT_EQ(sent, c.progress);
    }
    EXPECT_EQ(output.tail().last(), c.last);
  }
  // A reader's error note is kept for the failure sentence but is never progress.
  std::vector<std::string> sent;
  UvOutput output("jupyter", [&](const Json& payload) { sent.push_back(payload["line"]); });
  output.chunk("working\n");
  output.error_note("  reading the output of uv failed: I/O error");
  EXPECT_EQ(sent, std::vector<std::string>{"working"});
  EXPECT_EQ(output.tail().last(), "working\n  reading the output of uv failed: I/O error");
}

TEST_F(UvTest, OutcomesOfARun) {
  struct Case {
    std::string mode;
    std::string error;  // empty: success
  };
  // The sentence names 10 minutes even here, where the silent case runs with a limit of one
  // second.
  const std::string stall =
      "uv pip install stalled — no output for 10 minutes. Check your network/proxy (needs "
      "github.com and pypi.org), and consider excluding the app data folder from real-time "
      "antivirus scanning, then retry.";
  std::string last12 = "uv pip install failed: ";
  for (int i = 2; i <= 13; ++i)
    last12 += (i > 2 ? "\n" : "") + std::string("line ") + std::to_string(i);
  const std::vector<Case> cases = {
      {"", ""},
      {"exit:3", "uv pip install failed: "},
      {"blank", "uv pip install failed: (no output)"},
      {"lines:13", last12},
      {"signal", "uv pip install failed: about to die"},
      {"silent:30", stall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    auto ctx = context();
    // Only the silent stand-in is meant to stall; the others get a limit that a slow start of
    // the stand-in on a busy machine cannot reach.
    ctx.silence_limit =
        c.mode.rfind("silent", 0) == 0 ? std::chrono::seconds(1) : std::chrono::seconds(120);
    auto run = run_uv(ctx, "uv pip install", {"pip", "install", "--python", "/x/python", "numpy"});
    if (c.error.empty()) {
      EXPECT_TRUE(run) << run.error().message();
    } else {
      ASSERT_FALSE(run);
      // The expected text need only open the message. For "exit:3" that checks the fixed beginning
      // and leaves the output after it open.
      EXPECT_EQ(run.error().message().substr(0, c.error.size()), c.error);
    }
  }
  // Standard output and standard error both reach the tail.
  mode("exit:3");
  auto run = run_uv(context(), "uv venv", {"venv"});
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().message().find("step one"), std::string::npos);
  EXPECT_NE(run.error().message().find("step two failed"), std::string::npos);

  auto ctx = context();
  // No such program exists in the sandbox, so the run cannot start at all. That failure reads
  // "failed to run: " and not "failed: ", which is kept for a uv that ran.
  ctx.program = sandbox_.root.path() / "no-uv-here";
  auto missing = run_uv(ctx, "uv venv", {"venv"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("uv venv failed to run: ", 0), 0u);
}

TEST_F(UvTest, ManagedPythonFallback) {
  const fs::path dir = sandbox_.root.path() / "env";
  // An old file in the target directory shows that its former content is gone after a successful
  // create_venv.
  tep_core::testing::write_file(dir / "leftover.txt", "x");
  mode("refuse-system");
  ASSERT_TRUE(create_venv(context(), dir));
  EXPECT_FALSE(fs::exists(dir / "leftover.txt"));
  EXPECT_TRUE(fs::exists(dir / "bin" / "python"));
  const auto seen = lines();
  const std::string note = "System Python unusable — downloading an isolated managed Python…";
  ASSERT_EQ(std::count(seen.begin(), seen.end(), note), 1);
  // The search for the creation line starts at the note, so one that came before the note would
  // not count.
  const auto at = std::find(seen.begin(), seen.end(), note) - seen.begin();
  EXPECT_NE(
      std::find(seen.begin() + at, seen.end(), "Creating virtual environment at: " + dir.string()),
      seen.end());
  const auto entries = calls();
  ASSERT_EQ(entries.size(), 2u);
  // Both calls carry the same arguments, and the second adds only --managed-python.
  EXPECT_EQ(entries[0]["argv"],
            Json({"venv", dir.string(), "--python", "3.12", "--allow-existing"}));
  EXPECT_EQ(entries[1]["argv"], Json({"venv", dir.string(), "--python", "3.12", "--allow-existing",
                                      "--managed-python"}));

  // Now both attempts fail, and the one message must hold both reasons, the system Python's first.
  mode("exit:1");
  auto both = create_venv(context(), dir);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message().rfind("system Python failed (uv venv failed: ", 0), 0u);
  EXPECT_NE(both.error().message().find("); managed-Python fallback also failed: uv venv "
                                        "(managed Python) failed: "),
            std::string::npos);
}

TEST_F(UvTest, ProxyAndMirrorsReachUv) {
  tep_core::testing::write_file(sandbox_.runtime() / "proxy.txt", "custom http://proxy.test:3128");
  tep_core::testing::write_file(
      sandbox_.runtime() / "mirrors.txt",
      "pypi https://pypi.mirror.test/simple\npython https://py.mirror.test");
  ASSERT_TRUE(run_uv(context(), "uv venv", {"venv", (sandbox_.root.path() / "e").string()}));
  const auto entries = calls();
  ASSERT_EQ(entries.size(), 1u);
  const Json& env = entries[0]["env"];
  // A variable that was not set reads as "" and fails the comparison.
  EXPECT_EQ(env.value("HTTPS_PROXY", ""), "http://proxy.test:3128");
  EXPECT_EQ(env.value("UV_DEFAULT_INDEX", ""), "https://pypi.mirror.test/simple");
  EXPECT_EQ(env.value("UV_PYTHON_INSTALL_MIRROR", ""), "https://py.mirror.test");
}

}  // namespace
}  // namespace tep_core::compute
