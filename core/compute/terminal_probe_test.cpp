// The agent probe against stand-ins of the two agents: a script named "codex" that holds a
// rollout file open, and a process with a Claude Code session file.
#include "core/compute/terminal_probe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/testing/terminal_events.hpp"
#include "core/platform/process_info.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::write_file;
using testing::eventually;

// The second line, "{}", is there so that a reader running past the first newline would get text
// that is not one JSON document.
std::string session_line(const std::string& id) {
  return R"({"type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":"/"}})"
         "\n{}\n";
}

// Gives each test its own temporary home, Claude folder and bin folder, so the agents' real files
// on the machine play no part. root_ must stay the first member, because the members after it
// build their paths from it during construction.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    // The order inside the script matters: descriptor 3 is opened on the rollout before the ready
    // file is created, so the ready file proves the rollout is open. The loop then keeps the
    // process alive with the descriptor held.
    write_script("codex", "#!/bin/bash\nexec 3<\"$1\"\n: > \"$2\"\nwhile :; do sleep 0.2; done\n");
    // Both wrappers run their target in the background and wait, so they stay alive as its parent.
    // That puts codex one level below wrapper.sh and two below outer.sh.
    write_script("wrapper.sh", "#!/bin/bash\n\"$(dirname \"$0\")/codex\" \"$@\" &\nwait\n");
    write_script("outer.sh", "#!/bin/bash\n\"$(dirname \"$0\")/wrapper.sh\" \"$@\" &\nwait\n");
  }

  void write_script(const std::string& name, const std::string& text) {
    write_file(bin_ / name, text);
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  // Starts a script of the bin folder on a new rollout file and waits until the codex
  // stand-in holds it open.
  process::Child start(const std::string& script, const std::string& session) {
    // A fresh number per start keeps a ready file left by an earlier script from ending the wait
    // too soon.
    const std::string n = std::to_string(++started_);
    const fs::path rollout =
        root_.path() / "codex-home" / "sessions" / "2026" / ("rollout-" + n + ".jsonl");
    write_file(rollout, session_line(session));
    const fs::path ready = root_.path() / ("ready-" + n);
    auto child = process::spawn(process::Command(bin_ / script)
                                    .arg(rollout.string())
                                    .arg(ready.string())
                                    .set_stdin(process::Stdio::Null));
    EXPECT_TRUE(child) << script;
    eventually([&] { return fs::exists(ready); }, "the codex stand-in to open its rollout file");
    rollouts_.push_back(rollout);
    return std::move(*child);
  }

  tep_core::testing::TempDir root_{"probe"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv claude_{"CLAUDE_CONFIG_DIR", (root_.path() / "claude").string()};
  fs::path bin_ = root_.path() / "bin";
  std::vector<fs::path> rollouts_;
  int started_ = 0;
};

TEST_F(ProbeTest, CodexIsFoundByItsRolloutAndRememberedForItsProcess) {
  auto codex = start("codex", "sess-direct");
  EXPECT_EQ(platform::process_name(codex.pid()), "codex");
  const auto answer = to_json(probe(std::nullopt, codex.pid()));
  EXPECT_EQ(answer["agent"], (Json{{"kind", "codex"}, {"sessionId", "sess-direct"}}));

  // A later probe answers from the remembered id without reading the files again.
  write_file(rollouts_.back(), session_line("sess-changed"));
  EXPECT_EQ(agent_of(codex.pid())->session_id, "sess-direct");
}

TEST_F(ProbeTest, CodexIsFoundOneLevelUnderAWrapperButNotTwo) {
  auto wrapped = start("wrapper.sh", "sess-wrapped");
  // The leader here is the wrapper, whose name does not match, so the answer has to come from the
  // loop over its children.
  auto found = probe(std::nullopt, wrapped.pid()).agent;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session_id, "sess-wrapped");

  auto deeper = start("outer.sh", "sess-deep");
  // The leader's child is wrapper.sh and codex is a grandchild, which probe() does not reach.
  EXPECT_FALSE(probe(std::nullopt, deeper.pid()).agent);
  // The shell in the foreground itself is never examined.
  EXPECT_FALSE(probe(wrapped.pid(), wrapped.pid()).agent);
}

TEST_F(ProbeTest, ClaudeIsFoundByItsSessionFileWhateverItsName) {
  auto sleeper = process::spawn(process::Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(sleeper);
  const fs::path file =
      root_.path() / "claude" / "sessions" / (std::to_string(sleeper->pid()) + ".json");
  // An empty id counts as no session. The same process is recognised two steps later, once the
  // file is rewritten, which also shows that the earlier miss was not remembered.
  write_file(file, R"({"sessionId":""})");
  EXPECT_FALSE(agent_of(sleeper->pid()));
  write_file(file, R"({"sessionId":"claude-1"})");
  auto agent = agent_of(sleeper->pid());
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->kind, "claude");
  EXPECT_EQ(agent->session_id, "claude-1");
}

TEST_F(ProbeTest, TheFirstLineNamesTheSession) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // The third case has a numeric "id", which blocks the fallback to "session_id". In the last, the
  // padding alone is 1 << 20 = 1048576 bytes, so the line is cut at the limit before its closing
  // quote and fails to parse.
  const Case cases[] = {
      {session_line("a"), "a"},
      {R"({"type":"session_meta","payload":{"session_id":"b"}})", "b"},
      {R"({"type":"session_meta","payload":{"id":7,"session_id":"b"}})", std::nullopt},
      {R"({"type":"session_meta","payload":{"id":""}})", std::nullopt},
      {R"({"type":"other","payload":{"id":"a"}})", std::nullopt},
      {R"({"type":"session_meta"})", std::nullopt},
      {"not json\n" + session_line("a"), std::nullopt},
      {R"({"type":"session_meta","payload":{"id":"a","pad":")" + std::string(1 << 20, 'x') +
           "\"}}\n",
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // n is raised here, so the failure message counts from 1 while the files count from 0: "case
    // 1" read head-0.
    const fs::path path = root_.path() / ("head-" + std::to_string(n++));
    write_file(path, c.text);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(parse_codex_rollout_head(fd.get()), c.id) << "case " << n;
  }
}

TEST(RolloutFiles, NameAndPlaceAndTheNewestWins) {
  EXPECT_TRUE(is_codex_rollout("/h/.codex/sessions/2026/01/rollout-x.jsonl"));
  // Each of these three breaks one condition: the folder is "session", the ending is ".json", the
  // name does not begin with "rollout-".
  EXPECT_FALSE(is_codex_rollout("/h/.codex/session/rollout-x.jsonl"));
  EXPECT_FALSE(is_codex_rollout("/h/sessions/rollout-x.json"));
  EXPECT_FALSE(is_codex_rollout("/h/sessions/xrollout-.jsonl"));

  tep_core::testing::TempDir root("rollouts");
  const fs::path a = root.path() / "sessions" / "rollout-a.jsonl";
  const fs::path b = root.path() / "sessions" / "rollout-b.jsonl";
  write_file(a, "");
  write_file(b, "");
  // One captured time is used for both files, so that the later comparison is of exactly equal
  // times.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(a, now);
  fs::last_write_time(b, now - std::chrono::hours(1));
  // b is listed after a but is an hour older, so the time decides and not the position. The third
  // path does not exist, so its stat fails and it is skipped.
  EXPECT_EQ(newest_rollout({a, b, root.path() / "sessions" / "rollout-gone.jsonl"}), a);
  fs::last_write_time(b, now);
  EXPECT_EQ(newest_rollout({a, b}), b);  // equal times: the one listed last
  EXPECT_EQ(newest_rollout({}), std::nullopt);
}

TEST(ProcessInfo, AnEndedProcessHasNoChildrenNorGroup) {
  auto parent =
      process::spawn(process::Command("/bin/sh").arg("-c").arg("sleep 30 & sleep 30 & wait"));
  ASSERT_TRUE(parent);
  const int pid = parent->pid();
  // spawn can return before the shell has started its jobs, so the counts below are checked only
  // once both sleeps exist.
  eventually([&] { return platform::children(pid).size() == 2; }, "the two sleeps to start");
  const auto members = platform::group_members(pid);
  // The shell and its two sleeps make three. Looking them up by the shell's process id relies on
  // the spawned child leading its own process group.
  EXPECT_EQ(members.size(), 3u);
  EXPECT_EQ(members.front(), pid);
  EXPECT_EQ(platform::process_cwd(pid), fs::current_path().string());
  (void)parent->kill_group(std::chrono::milliseconds(0));
  EXPECT_TRUE(platform::children(pid).empty());
  // The killed sleeps stay in the group until their new parent has reaped them.
  eventually([&] { return platform::group_members(pid).empty(); }, "the group to be gone");
  // With the process gone, its name is an empty optional and its list of open files is empty, so
  // callers such as agent_of() see a vanished process as no agent.
  EXPECT_EQ(platform::process_name(pid), std::nullopt);
  EXPECT_TRUE(platform::open_files(pid).empty());
}

}  // namespace
}  // namespace tep_core::compute
