/*
 * Starts real programs, many of them /bin/sh scripts, and checks what reaches them, how their end
 * is reported and that their process groups disappear. Where only the finished output matters, a
 * test goes through capture; where it must act on a running child, it calls spawn, reads a line
 * such as "up" from the child's pipe as the sign that the script has got that far, and then stops,
 * drops or waits for the child. Whether a group is gone is read from /proc and not asked of the
 * Child object. Variables set with setenv are shared by the whole test process, so the tests unset
 * them when done.
 */
#include "core/base/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tep_core::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command sh(const std::string& script) { return Command("/bin/sh").arg("-c").arg(script); }

// A command that cannot start is recorded as a non-fatal failure and yields an empty Output. Its
// status holds neither code nor signal, so success() is false and the caller's own checks fail
// too. The 60 s limit keeps a stuck child from hanging the test run.
Output capture(Command command) {
  auto output = run_capture(std::move(command), 60s);
  EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().message());
  return output ? *output : Output{};
}

// Live (non-zombie) processes whose process group is `pgid`.
std::set<int> group_members(int pgid) {
  std::set<int> members;
  DIR* proc = ::opendir("/proc");
  if (!proc) return members;
  while (dirent* entry = ::readdir(proc)) {
    // atoi gives 0 for entries that are not process folders, such as "self" or "meminfo", so the
    // next line drops them.
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat_file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat_line;
    // A process may end between the folder listing and this read; it then simply does not count.
    if (!std::getline(stat_file, stat_line)) continue;
    // The second field is the program name in parentheses, and the name may itself hold spaces or
    // parentheses, so the fields are counted from the last one. "42 (a) b) S 1 40" gives state S,
    // parent 1 and group 40.
    auto close_paren = stat_line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat_line.substr(close_paren + 2));
    std::string state;
    int ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    // A killed process stays listed under its group as a zombie until its parent reaps it.
    // Counting zombies would make a group that has ended look alive.
    if (pgrp == pgid && state != "Z") members.insert(pid);
  }
  ::closedir(proc);
  return members;
}

// Polls, because a signal takes effect some time after it is sent and orphaned grandchildren end
// independently of the child being waited for. The steady clock keeps the limit unaffected by
// changes to the system time.
bool group_gone_within(int pgid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (group_members(pgid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. It blocks
// until a newline, end of file or an error, and returns what it has without the newline.
std::string read_line(UniqueFd& fd) {
  std::string line;
  char c;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Process, EnvironmentChangesApplyInOrder) {
  ::setenv("TEP_PROCESS_A", "parent", 1);
  ::unsetenv("TEP_PROCESS_B");
  struct Case {
    const char* name;
    std::vector<EnvOp> ops;
    const char* expected;
  };
  using K = EnvOp::Kind;
  const std::vector<Case> cases = {
      {"inherits", {}, "A=parent B=unset"},
      {"set adds", {{K::Set, "TEP_PROCESS_B", "1"}}, "A=parent B=1"},
      {"remove drops", {{K::Remove, "TEP_PROCESS_A", ""}}, "A=unset B=unset"},
      {"set then remove",
       {{K::Set, "TEP_PROCESS_A", "x"}, {K::Remove, "TEP_PROCESS_A", ""}},
       "A=unset B=unset"},
      {"remove then set",
       {{K::Remove, "TEP_PROCESS_A", ""}, {K::Set, "TEP_PROCESS_A", "y"}},
       "A=y B=unset"},
      {"clear drops earlier sets",
       {{K::Set, "TEP_PROCESS_B", "1"}, {K::Clear, "", ""}, {K::Set, "TEP_PROCESS_A", "z"}},
       "A=z B=unset"},
      {"last set wins",
       {{K::Set, "TEP_PROCESS_A", "1"}, {K::Set, "TEP_PROCESS_A", "2"}},
       "A=2 B=unset"},
      {"prefix names are distinct", {{K::Remove, "TEP_PROCESS", ""}}, "A=parent B=unset"},
  };
  for (const Case& c : cases) {
    // The form ${NAME-unset} prints "unset" only for a variable that does not exist; an empty one
    // would print as nothing, so removal and an empty value stay distinguishable.
    Command command = sh("echo \"A=${TEP_PROCESS_A-unset} B=${TEP_PROCESS_B-unset}\"");
    command.env_ops = c.ops;
    EXPECT_EQ(capture(command).stdout_text, std::string(c.expected) + "\n") << c.name;
  }
  // A repeated set leaves one entry, not two.
  Command env_dump =
      Command("/usr/bin/env").set_env("TEP_PROCESS_A", "1").set_env("TEP_PROCESS_A", "2");
  // env prints the entries as it received them, whereas a shell could merge a duplicate before a
  // script sees it.
  std::string dumped = capture(env_dump).stdout_text;
  EXPECT_EQ(dumped.find("TEP_PROCESS_A=1"), std::string::npos);
  EXPECT_NE(dumped.find("TEP_PROCESS_A=2\n"), std::string::npos);
  ::unsetenv("TEP_PROCESS_A");
}

// The test bridge's switch and token stay in this process; a caller may still hand them
// on explicitly, as the end-to-end driver does when it starts the application.
TEST(Process, TestBridgeVariablesAreNeverInherited) {
  ::setenv("VEXA_TEST_BRIDGE", "0", 1);
  ::setenv("VEXA_TEST_BRIDGE_TOKEN", "secret", 1);
  ::setenv("VEXA_TEST_BRIDGE_OTHER", "kept", 1);
  // The third name merely begins like the first, which shows that names are compared whole and not
  // by prefix.
  const std::string script =
      "echo \"${VEXA_TEST_BRIDGE-unset} ${VEXA_TEST_BRIDGE_TOKEN-unset} "
      "${VEXA_TEST_BRIDGE_OTHER-unset}\"";
  EXPECT_EQ(capture(sh(script)).stdout_text, "unset unset kept\n");
  // An explicit set_env wins over the filter on inherited variables, and only for the name given:
  // the switch itself stays unset.
  EXPECT_EQ(capture(sh(script).set_env("VEXA_TEST_BRIDGE_TOKEN", "given")).stdout_text,
            "unset given kept\n");
  ::unsetenv("VEXA_TEST_BRIDGE");
  ::unsetenv("VEXA_TEST_BRIDGE_TOKEN");
  ::unsetenv("VEXA_TEST_BRIDGE_OTHER");
}

TEST(Process, WorkingFolderAndStartFailures) {
  // pwd -P prints the path with symbolic links resolved, so the temporary folder is made canonical
  // before the two are compared. The process id keeps test runs in parallel from sharing a folder.
  fs::path folder =
      fs::canonical(fs::temp_directory_path()) / ("tep_process_cwd_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  EXPECT_EQ(capture(sh("pwd -P").current_dir(folder)).stdout_text, folder.string() + "\n");
  fs::remove_all(folder);

  // A folder that cannot be entered makes spawn itself fail, rather than giving a child with an
  // exit status. The message names the program, not the folder.
  auto missing_folder = spawn(sh("true").current_dir(folder / "absent"));
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(),
            "Could not start /bin/sh: No such file or directory (os error 2)");

  auto missing_program = spawn(Command("/nonexistent/tool"));
  ASSERT_FALSE(missing_program);
  EXPECT_EQ(missing_program.error().message(),
            "Could not start /nonexistent/tool: No such file or directory (os error 2)");

  // A bare name is looked up in PATH only when asked.
  EXPECT_FALSE(spawn(Command("sh").arg("-c").arg("true")));
  Output searched = capture(Command("sh").arg("-c").arg("echo found").search_path(PathSearch::Yes));
  EXPECT_EQ(searched.stdout_text, "found\n");
}

TEST(Process, ExitIsDescribedInEnglish) {
  struct Case {
    const char* script;
    const char* expected;
    bool success;
  };
  // $$ is the shell's own process id, so in the last two cases the started process itself ends by
  // a signal and has no exit code.
  const std::vector<Case> cases = {
      {"exit 0", "exited with status 0", true},
      {"exit 3", "exited with status 3", false},
      {"kill -9 $$", "was killed by signal 9 (Killed)", false},
      {"kill -TERM $$", "was killed by signal 15 (Terminated)", false},
  };
  for (const Case& c : cases) {
    Output output = capture(sh(c.script));
    EXPECT_EQ(output.status.describe(), c.expected) << c.script;
    EXPECT_EQ(output.status.success(), c.success) << c.script;
  }
}

TEST(Process, PipesAndNullStreams) {
  auto child = spawn(Command("/bin/cat").set_stdin(Stdio::Pipe).set_stdout(Stdio::Pipe));
  ASSERT_TRUE(child) << child.error().message();
  const std::string text = "through the pipe\n";
  ASSERT_EQ(::write(child->stdin_pipe().get(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // cat ends only at end of input, so without closing this end the wait below would block forever.
  child->stdin_pipe().reset();  // end of input
  EXPECT_EQ(read_line(child->stdout_pipe()) + "\n", text);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // wait is idempotent once reaped.
  EXPECT_EQ(child->wait()->describe(), "exited with status 0");

  Output nulled = capture(Command("/bin/cat").set_stdin(Stdio::Null));
  EXPECT_EQ(nulled.stdout_text, "");
  EXPECT_TRUE(nulled.status.success());

  Output split = capture(sh("echo out; echo err >&2"));
  EXPECT_EQ(split.stdout_text, "out\n");
  EXPECT_EQ(split.stderr_text, "err\n");
}

TEST(Process, PassedDescriptorsArriveUnderTheirNumbersAndNothingElse) {
  // Two pipes handed over crosswise (the lower parent descriptor becomes the higher child
  // number), so placing one can never overwrite the other.
  int first[2], second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  UniqueFd first_read(first[0]), first_write(first[1]);
  UniqueFd second_read(second[0]), second_write(second[1]);
  Command command = sh("echo four >&4; echo three >&3; ls /proc/self/fd");
  command.set_stdout(Stdio::Pipe).pass_fd(first_write.get(), 4).pass_fd(second_write.get(), 3);
  auto child = spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  // The child has its own copies by now. With the parent's write ends closed, a child that ends
  // without writing gives end of file below instead of a read that never returns.
  first_write.reset();
  second_write.reset();
  EXPECT_EQ(read_line(first_read), "four");
  EXPECT_EQ(read_line(second_read), "three");
  std::string listing;
  char buffer[256];
  // Reads to the end before waiting, so the child cannot be left blocked on a full pipe.
  for (ssize_t got; (got = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0;)
    listing.append(buffer, static_cast<std::size_t>(got));
  ASSERT_TRUE(child->wait());
  // ls itself opens one more descriptor to read the folder.
  EXPECT_TRUE(listing == "0\n1\n2\n3\n4\n5\n" || listing == "0\n1\n2\n3\n4\n") << listing;
  // Numbers 1 and 2 belong to the standard streams and are refused as targets.
  EXPECT_FALSE(spawn(Command("/bin/true").pass_fd(first_read.get(), 2)));
}

TEST(Process, PassedDescriptorCanBeStandardInputButNotReplaceAPipe) {
  UniqueFd input(::memfd_create("process-test-input", MFD_CLOEXEC));
  ASSERT_TRUE(input);
  ASSERT_EQ(::write(input.get(), "from the file\n", 14), 14);
  // The child's descriptor shares its file offset with this one. After the write the offset is 14,
  // the end of the data, and cat would read nothing without the rewind.
  ASSERT_EQ(::lseek(input.get(), 0, SEEK_SET), 0);
  Command command("/bin/cat");
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Pipe).pass_fd(input.get(), 0);
  auto output = run_capture(std::move(command), std::nullopt);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdout_text, "from the file\n");
  // A piped standard input belongs to the parent; a second source would be ambiguous.
  EXPECT_FALSE(spawn(Command("/bin/cat").set_stdin(Stdio::Pipe).pass_fd(input.get(), 0)));
}

TEST(Process, ChildInheritsNoPipeOfAnotherChild) {
  auto holder = spawn(Command("/bin/cat").set_stdin(Stdio::Pipe).set_stdout(Stdio::Null));
  ASSERT_TRUE(holder);
  const int held = holder->stdin_pipe().get();
  // Exec keeps descriptor numbers, so a leaked pipe end would be listed under the same number as
  // here. The holder is still running at this point, with its pipe open.
  Output listing = capture(Command("/bin/ls").arg("/proc/self/fd"));
  std::istringstream fds(listing.stdout_text);
  std::string fd;
  while (std::getline(fds, fd)) EXPECT_NE(fd, std::to_string(held));
  holder->stdin_pipe().reset();
  EXPECT_TRUE(holder->wait());
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Standard error is filled first: a reader that drained standard output to its end
  // before looking at standard error would wait forever here.
  Output output = capture(
      sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"));
  // By default a Linux pipe holds 65,536 bytes, so the child can write this much only while the
  // parent keeps reading.
  EXPECT_EQ(output.stderr_text.size(), 3000000u);
  EXPECT_EQ(output.stdout_text.size(), 3000000u);
  EXPECT_EQ(output.stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_TRUE(output.status.success());
}

TEST(Process, StoppingTakesTheWholeGroup) {
  struct Case {
    const char* name;
    const char* script;
  };
  // Each script starts a grandchild, prints "up" and waits.
  const std::vector<Case> cases = {
      {"leader and grandchild end on SIGTERM", "sleep 300 & echo up; wait"},
      {"group ignores SIGTERM", "trap '' TERM; sleep 300 & echo up; wait"},
      {"leader ends, grandchild ignores SIGTERM", "(trap '' TERM; sleep 300; :) & echo up; wait"},
  };
  for (const Case& c : cases) {
    auto child = spawn(sh(c.script).set_stdout(Stdio::Pipe));
    ASSERT_TRUE(child) << c.name;
    // The script prints "up" after starting its background job, so the grandchild already exists
    // when the group is counted and stopped.
    ASSERT_EQ(read_line(child->stdout_pipe()), "up") << c.name;
    const int pgid = child->pgid();
    EXPECT_EQ(pgid, child->pid());
    // At least two, the shell and its sleep; the last case may show a third, the subshell in
    // between.
    EXPECT_GE(group_members(pgid).size(), 2u) << c.name;
    // In the second case the shell's ignored SIGTERM is inherited by sleep, so the group outlasts
    // the 200 ms of grace and only SIGKILL ends it.
    auto status = child->kill_group(200ms);
    ASSERT_TRUE(status) << c.name;
    EXPECT_FALSE(status->success()) << c.name;
    EXPECT_TRUE(group_gone_within(pgid, 10s)) << c.name;
  }

  // Dropping an unreaped child stops its group too.
  int pgid = 0;
  {
    // The child lives only in this block; its destructor runs at the closing brace, so the group
    // id is copied out first.
    auto child = spawn(sh("sleep 300 & echo up; wait").set_stdout(Stdio::Pipe));
    ASSERT_TRUE(child);
    ASSERT_EQ(read_line(child->stdout_pipe()), "up");
    pgid = child->pgid();
  }
  EXPECT_TRUE(group_gone_within(pgid, 10s));
}

// A group tied to this process ends with it: here the "application" is a forked copy of
// the test, which spawns the group and is then killed without a chance to clean up.
TEST(Process, AGroupTiedToItsParentEndsWhenTheParentIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  // This branch must never return, or the copy would go on to run the remaining tests as well.
  if (parent == 0) {
    auto child = spawn(sh("sleep 300 & echo up; wait")
                           .set_stdout(Stdio::Pipe)
                           .on_parent_death(ParentDeath::EndGroup));
    int pgid = -1;
    // If anything failed, -1 is sent, which the parent's check for a positive group id turns into
    // a failure.
    if (child && read_line(child->stdout_pipe()) == "up") pgid = child->pgid();
    (void)!::write(report[1], &pgid, sizeof pgid);
    // The Child stays undestroyed here, so its destructor cannot be what ends the group once
    // SIGKILL arrives.
    for (;;) ::pause();
  }
  ::close(report[1]);
  int pgid = -1;
  // Blocks until the copy reports. The write end was closed here first, so a copy that dies early
  // gives 0 bytes and a failure, not a hang.
  ASSERT_EQ(::read(report[0], &pgid, sizeof pgid), static_cast<ssize_t>(sizeof pgid));
  ::close(report[0]);
  ASSERT_GT(pgid, 0) << "the forked parent could not start its group";
  // The guard, the shell and its sleep.
  EXPECT_EQ(group_members(pgid).size(), 3u);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(group_gone_within(pgid, 10s)) << "the group of a killed parent still ran 10 s later";
}

// However a tied child is ended, what it left in its group goes too and its guard is
// reaped with it (no zombie of ours is left).
TEST(Process, ATiedChildTakesItsGroupAndGuardAlongHoweverItEnds) {
  struct Case {
    const char* name;
    const char* script;
    void (*end)(Child&);
  };
  const Case cases[] = {
      {"stopped", "sleep 300 & echo up; wait", [](Child& c) { (void)c.kill_group(200ms); }},
      {"ends by itself, then is waited for", "sleep 300 & echo up; read line; exit 3",
       [](Child& c) {
         // End of input lets the shell's read return, and the script goes on to exit 3 while its
         // sleep is still running in the group.
         c.stdin_pipe().reset();
         EXPECT_EQ(c.wait()->code, 3);
       }},
      {"ends by itself, then is polled", "sleep 300 & echo up; read line; exit 3",
       [](Child& c) {
         c.stdin_pipe().reset();
         // At most 1000 polls 10 ms apart, about 10 s. An error from try_wait counts as not yet
         // ended.
         for (int i = 0; i < 1000; ++i) {
           auto done = c.try_wait();
           if (done && *done) return;
           std::this_thread::sleep_for(10ms);
         }
         ADD_FAILURE() << "the child never ended";
       }},
      {"dropped", "sleep 300 & echo up; wait", [](Child& c) { Child gone = std::move(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn(sh(c.script)
                           .set_stdin(Stdio::Pipe)
                           .set_stdout(Stdio::Pipe)
                           .on_parent_death(ParentDeath::EndGroup));
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_EQ(read_line(child->stdout_pipe()), "up");
    const int pgid = child->pgid();
    // The guard leads the group, so the group id is the guard's process id and not the shell's.
    EXPECT_NE(pgid, child->pid());
    EXPECT_EQ(group_members(pgid).size(), 3u);
    c.end(*child);
    EXPECT_TRUE(group_gone_within(pgid, 10s));
    // The guard (the group's leader) has been reaped, not left a zombie.
    EXPECT_EQ(::waitpid(pgid, nullptr, WNOHANG), -1);
    // ECHILD means that no such child is left to reap; an unreaped guard would have been returned
    // by waitpid. The group check above cannot show this, as it skips zombies.
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(Process, TryWaitAndTimeout) {
  auto child = spawn(sh("read line").set_stdin(Stdio::Pipe));
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  // Two layers are checked: the call succeeded, and it holds no status because the shell is still
  // blocked in read.
  EXPECT_FALSE(running->has_value());
  ASSERT_EQ(::write(child->stdin_pipe().get(), "x\n", 2), 2);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // The status kept from wait is returned again, although the process no longer exists to be
  // waited for.
  auto after = child->try_wait();
  ASSERT_TRUE(after && after->has_value());

  auto output = run_capture(sh("echo started; sleep 300"), 300ms);
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->stdout_text, "started\n");
  EXPECT_FALSE(output->status.success());
}

TEST(Process, SigpipeIgnoredHereButDefaultInChildren) {
  // The setting is process-wide and stays in force for whatever runs afterwards. Without it, the
  // write below would end the test program instead of returning -1.
  ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  // With SIGPIPE still ignored, `yes` would see EPIPE and complain on standard error.
  Output output = capture(sh("yes | head -c 1 >/dev/null; echo done"));
  EXPECT_EQ(output.stdout_text, "done\n");
  EXPECT_EQ(output.stderr_text, "");
}

}  // namespace
}  // namespace tep_core::process
