// The shell integration with real bash and zsh: what a terminal records at its prompts,
// what a new run of the application restores, what is never recorded, the user's own
// startup files and ZDOTDIR, and the files the application keeps.
#include "core/compute/terminal_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/terminal.hpp"
#include "core/compute/testing/terminal_events.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::ScopedEnv;
using tep_core::testing::write_file;
using testing::eventually;
using testing::TerminalEvents;

std::optional<fs::path> installed(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/"}) {
    fs::path path = fs::path(folder) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// Runs each test against a real shell, named by the parameter, with a temporary home and data
// folder. Member order matters: root_ comes first because home_, data_ and env_ are built from its
// path, and terminals_ comes last so that it is destroyed before the events_ its sink belongs to.
class ShellIntegrationTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto shell = installed(GetParam());
    if (!shell) GTEST_SKIP() << GetParam() << " is not installed";
    shell_var_.emplace("SHELL", shell->string());
    // The user's own startup files export a baseline and show the last status.
    const std::string rc =
        "export KEEP_ME=1 BASE_CHANGE=old BASE_GONE=x\n" +
        std::string(GetParam() == std::string("zsh") ? "PS1='[%?]%% '\n" : "PS1='[$?]\\$ '\n");
    write_file(home_.home() / (GetParam() == std::string("zsh") ? ".zshrc" : ".bashrc"), rc);
    start_run();
  }

  void TearDown() override {
    // The table is still null when SetUp skipped the test, since TearDown runs even then.
    if (terminals_) terminals_->close_all();
  }

  // A new run of the application: a fresh table and event log.
  void start_run() {
    // The old table still holds the old log's sink, so its shells are ended before events_ is
    // replaced. env_ and data_ stay the same, which is how records carry over from one run to the
    // next.
    if (terminals_) terminals_->close_all();
    events_ = std::make_unique<TerminalEvents>();
    terminals_ = std::make_unique<Terminals>(events_->sink());
  }

  void open(const std::string& id) {
    ASSERT_TRUE(terminals_->open(env_, TerminalOpen{id, std::nullopt, 80, 24}));
  }
  void type(const std::string& id, const std::string& line) {
    ASSERT_TRUE(terminals_->write(id, line + "\n")) << line;
  }
  // Types the line and waits until its marker was printed and the next prompt's recording
  // ran (the marker is computed, so the echo of the typed line never matches it).
  void run(const std::string& id, const std::string& line, int marker) {
    // For marker 1 the typed text holds "M-$((1+0))-M" and only the command's output holds
    // "M-1-M".
    type(id, line + "; echo M-$((" + std::to_string(marker) + "+0))-M");
    events_->wait_output(id, "M-" + std::to_string(marker) + "-M");
  }

  // Spelled out here instead of calling record_path, so the tests also pin down where records are
  // kept.
  fs::path record(const std::string& id) { return data_ / "terminal-env" / (id + ".sh"); }

  tep_core::testing::TempDir root_{"shell-env"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  std::optional<ScopedEnv> shell_var_;
  // Keeps a ZDOTDIR from the environment of the test run away from prepare, which would hand it to
  // zsh.
  ScopedEnv no_zdotdir_{"ZDOTDIR", std::nullopt};
  fs::path data_ = root_.path() / "data";
  env::Env env_ = env::Env::create(data_, root_.path() / "resources", std::nullopt, "test");
  std::unique_ptr<TerminalEvents> events_;
  std::unique_ptr<Terminals> terminals_;
};

TEST_P(ShellIntegrationTest, RecordsExactlyWhatChangedByHand) {
  open("rec");
  // The first prompt shows that the startup files are done and the baseline has been taken.
  events_->wait_output("rec", "[0]");
  run("rec", "cd / && cd /tmp; export NEW_ONE='a b'; export BASE_CHANGE=new; unset BASE_GONE", 1);
  // Exports come first, sorted by name, then the unset lines. The two cd commands change PWD and
  // OLDPWD, which the recorder skips, and the space in NEW_ONE comes out escaped.
  const std::string expected = "export BASE_CHANGE=new\nexport NEW_ONE=a\\ b\nunset BASE_GONE\n";
  eventually([&] { return fs::exists(record("rec")) && read_file(record("rec")) == expected; },
             "the record to hold the three changes");
  EXPECT_EQ(read_file(record("rec")), expected);

  // The prompt shows the status of the user's last command, not the recorder's.
  type("rec", "false");
  // The line was sent with type because the echo that run adds would succeed and turn the status
  // back to 0.
  events_->wait_output("rec", "[1]");

  // Undoing every change deletes the record at the next prompt.
  run("rec", "unset NEW_ONE; export BASE_CHANGE=old BASE_GONE=x", 2);
  // All three variables match the baseline again, so the list of differences is empty and the hook
  // removes the file instead of writing an empty one.
  eventually([&] { return !fs::exists(record("rec")); }, "the record to be deleted");
}

TEST_P(ShellIntegrationTest, ANewRunRestoresValuesExactly) {
  open("keep");
  // The value mixes spaces, both kinds of quotes, a literal $x and a line break, each of which
  // would be damaged if the record were not quoted properly.
  run("keep", "export TRICKY=$'a b \"q\" \\'s\\' $x\\nline2'", 1);
  // Recording happens at the prompt after the command, so the record must be seen before start_run
  // ends the shell.
  eventually([&] { return fs::exists(record("keep")); }, "the record to be written");
  start_run();  // close_all keeps the record, as at application exit
  ASSERT_TRUE(fs::exists(record("keep")));
  open("keep");
  // The comparison runs inside the new shell. The marker follows a semicolon and is printed even
  // on a mismatch, so a wrong value fails the next check instead of the wait.
  run("keep", "[[ $TRICKY == $'a b \"q\" \\'s\\' $x\\nline2' ]] && echo SAME-$((5+5))", 2);
  EXPECT_NE(events_->output("keep").find("SAME-10"), std::string::npos);
  // Closing forgets it.
  terminals_->close(env_, "keep");
  EXPECT_FALSE(fs::exists(record("keep")));
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellIntegrationTest, ::testing::Values("bash", "zsh"),
                         [](const auto& info) { return std::string(info.param); });

// A suite of its own, so that its tests are instantiated for zsh alone while sharing the fixture.
class ZshTest : public ShellIntegrationTest {};

TEST_P(ZshTest, TheUsersZdotdirAndHistoryFileAreHonoured) {
  // The space in the folder name checks the quoting in the generated scripts.
  const fs::path user = root_.path() / "user zdotdir";
  write_file(user / ".zshenv", "export FROM_ZSHENV=yes\n");
  write_file(user / ".zshrc", "PS1='z%% '\n");
  // Must be set before open, since prepare reads the variable while the shell's command is being
  // built.
  ScopedEnv zdotdir("ZDOTDIR", user.string());
  open("zd");
  run("zd", "echo \"Z=$ZDOTDIR|F=$FROM_ZSHENV|H=${HISTFILE:-none}|\"", 1);
  const std::string out = events_->output("zd");
  EXPECT_NE(out.find("Z=" + user.string() + "|F=yes|"), std::string::npos) << out;
  EXPECT_EQ(out.find("H=" + (data_ / "shell-integration").string()), std::string::npos) << out;
  // ZDOTDIR is exported in the terminal but never recorded.
  run("zd", "export ZDOTDIR=/elsewhere; export ONLY=1", 2);
  eventually([&] { return fs::exists(record("zd")); }, "the record to be written");
  // FROM_ZSHENV belongs to the baseline and ZDOTDIR is on the skip list, which leaves one line.
  EXPECT_EQ(read_file(record("zd")), "export ONLY=1\n");
}

INSTANTIATE_TEST_SUITE_P(Zsh, ZshTest, ::testing::Values("zsh"));

TEST(TerminalEnv, PrepareAddsNothingForOtherShellsOrIdsThatAreNotPlain) {
  tep_core::testing::TempDir root("prepare");
  // The first two pairs fail on the shell's name, the others on the id; the last id is a letter
  // outside ASCII.
  for (const auto& [shell, id] : {std::pair{"/bin/sh", "a"},
                                  {"/usr/bin/fish", "a"},
                                  {"/bin/bash", "a.b"},
                                  {"/bin/bash", "a/b"},
                                  {"/bin/bash", "a b"},
                                  {"/bin/bash", ""},
                                  {"/bin/zsh", "\xC3\xA9"}}) {
    process::Command command(shell);
    prepare(root.path(), shell, id, command);
    EXPECT_TRUE(command.args.empty()) << shell << " " << id;
    EXPECT_TRUE(command.env_ops.empty()) << shell << " " << id;
  }
  // Refusal comes before any folder is created.
  EXPECT_FALSE(fs::exists(root.path() / "terminal-env"));
}

TEST(TerminalEnv, GeneratedFilesAreRewrittenOnlyWhenTheirTextChanges) {
  tep_core::testing::TempDir root("install");
  process::Command first("/bin/bash");
  prepare(root.path(), "/bin/bash", "a", first);
  const fs::path rcfile = root.path() / "shell-integration" / "bash-rcfile";
  ASSERT_EQ(first.args, (std::vector<std::string>{"--rcfile", rcfile.string()}));
  EXPECT_EQ(read_file(rcfile), kBashRcfile);
  EXPECT_EQ(tep_core::testing::mode_of(root.path() / "terminal-env") & 0777, 0700u);

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Backdating the file by a day makes a rewrite visible in its modification time.
  fs::last_write_time(rcfile, old_time);
  process::Command again("/bin/bash");
  prepare(root.path(), "/bin/bash", "a", again);
  EXPECT_EQ(fs::last_write_time(rcfile), old_time);

  write_file(rcfile, "# an older version\n");
  // Writing the other text renewed the time, so it is set back again before the last prepare.
  fs::last_write_time(rcfile, old_time);
  process::Command changed("/bin/bash");
  prepare(root.path(), "/bin/bash", "a", changed);
  EXPECT_EQ(read_file(rcfile), kBashRcfile);
  EXPECT_NE(fs::last_write_time(rcfile), old_time);
}

TEST(TerminalEnv, PruneKeepsOnlyTheRecordsOfOpenIds) {
  tep_core::testing::TempDir root("prune");
  const fs::path folder = root.path() / "terminal-env";
  auto fill = [&] {
    // "A.sh" checks that ids are compared with case, and the last two names have no record ending
    // at all.
    for (const char* name : {"a.sh", "a.sh.tmp", "b.sh", "A.sh", "a.txt", "a"})
      write_file(folder / name, "x");
  };
  fill();
  prune(root.path(), {"a"});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.sh", "a.sh.tmp"}));
  fill();
  prune(root.path(), {});
  EXPECT_TRUE(fs::is_empty(folder));
  prune(root.path() / "missing", {});  // no folder: nothing happens
}

TEST(TerminalEnv, ForgetDeletesOnlyAPlainIdsRecord) {
  tep_core::testing::TempDir root("forget");
  const fs::path folder = root.path() / "terminal-env";
  write_file(folder / "x.sh", "export A=1\n");
  write_file(folder / "x.sh.tmp", "export A=1\n");
  forget(root.path(), "x");
  EXPECT_FALSE(fs::exists(folder / "x.sh"));
  // forget removes just the .sh file; a leftover .tmp stays until prune runs without that id among
  // the open ones.
  EXPECT_TRUE(fs::exists(folder / "x.sh.tmp"));
  EXPECT_EQ(record_path(root.path(), "../x"), std::nullopt);
  EXPECT_EQ(record_path(root.path(), "x-1_Y"), folder / "x-1_Y.sh");
}

}  // namespace
}  // namespace tep_core::compute
