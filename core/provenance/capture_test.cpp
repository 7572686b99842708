// Environment capture: the interpreter search, the cached and bounded probes (through
// fake interpreters and a real venv), the lockfile and the hardware probe.
#include "core/provenance/capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/store.hpp"

namespace tep_core::provenance {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::ScopedEnv;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// The owner's execute permission is what lets the file be started as a program.
void script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

std::string describe(const InterpreterSearch& search) {
  if (auto* found = std::get_if<InterpreterFound>(&search)) return found->path;
  return std::holds_alternative<InterpreterMissing>(search) ? "missing" : "none";
}

TEST(PythonInCommand, FindsTheFirstPythonPath) {
  TempDir dir;
  const fs::path ws = dir.path();
  for (const char* file : {"venv/bin/python", "tools/python3", "bin/python3.12-config",
                           "my env/python", "x/Python3", "x/py"}) {
    // Empty files are enough: the search checks that a regular file exists and never runs it.
    write_file(ws / file, "");
  }
  const std::string w = ws.string();
  struct Case {
    std::string command;
    std::string expected;
  };
  // Expected paths keep the "./" of the command, since the search joins without normalising.
  // "/usr/bin/env python3" gives none because its first word is env. In the case with
  // "python-missing" the existing interpreter after "&&" does not rescue the result, and "~" is
  // not expanded, so that path is looked for under the workspace.
  const Case cases[] = {
      {"cd src && ./venv/bin/python train.py", w + "/./venv/bin/python"},
      {"python3 train.py", "none"},
      {"FOO=1 BAR= " + w + "/venv/bin/python x.py", w + "/venv/bin/python"},
      {"/usr/bin/env python3 x.py", "none"},
      {"make data |& ./tools/python3 x.py", w + "/./tools/python3"},
      {"\"my env/python\" x.py", w + "/my env/python"},
      {"\"my env/python x.py", "none"},
      {"x/Python3 a; x/py b", "none"},
      {"echo hi\nbin/python3.12-config --libs", w + "/bin/python3.12-config"},
      {"./venv/bin/python-missing x.py && ./venv/bin/python", "missing"},
      {"~/venv/bin/python x.py", "missing"},
      {"FOO=1", "none"},
      {"C:\\py\\python.EXE run.py", "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(python_in_command(c.command, ws)), c.expected) << c.command;
  }
}

TEST(EnvironmentCapture, ProbesEachInterpreterOnceAndRewritesAMissingLockfile) {
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  fs::create_directories(ws);
  const fs::path counter = dir.path() / "runs";
  const fs::path fake = dir.path() / "bin" / "python";
  // The fake appends its arguments to a log, which later shows how often it ran. Its path lies in
  // a fresh temporary folder, so the process-wide caches hold nothing for it yet. The freeze text
  // mixes line endings and blank lines on purpose.
  script(fake, "echo \"$@\" >> '" + counter.string() +
                   "'\n"
                   "if [ \"$1\" = --version ]; then echo 'Python 3.99.1'; exit 0; fi\n"
                   "printf 'a==1\\r\\nb==2\\n\\n  \\nc==3\\n'");

  auto first = capture_env(ws, "9.9.9", std::nullopt, fake.string());
  EXPECT_EQ(first.python, "3.99.1");
  ASSERT_TRUE(first.packages);
  // a==1, b==2 and c==3 count; the empty line and the line of two spaces do not.
  EXPECT_EQ(first.packages->count, 3u);
  const fs::path lockfile = ws / ".tepwork" / "env" / (first.packages->hash + ".txt");
  // Trimming removes the final newline but leaves the inner "\r\n" and blank lines as printed, and
  // the hash is taken over this same text.
  EXPECT_EQ(read_file(lockfile), "a==1\r\nb==2\n\n  \nc==3");
  EXPECT_EQ(first.packages->hash, content_hash("a==1\r\nb==2\n\n  \nc==3"));
  EXPECT_EQ(first.platform, "linux-x86_64");
  EXPECT_EQ(first.app, "9.9.9");
  ASSERT_TRUE(first.hardware);
  EXPECT_TRUE(first.hardware->accelerator);

  fs::remove(lockfile);
  // This time the interpreter comes from the command, past "cd sub" and the assignment, with no
  // fallback given. It is the same path text, so both answers come from the caches.
  auto second =
      capture_env(ws, "9.9.9", "cd sub && FOO=1 " + fake.string() + " x.py", std::nullopt);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(fs::exists(lockfile));
  // Two log lines after two captures: the lockfile was restored from the cached freeze without
  // running pip again.
  EXPECT_EQ(read_file(counter), "--version\n-m pip freeze\n");

  // A named Python path that does not exist wins over the fallback.
  auto missing = capture_env(ws, "1", "./nope/python x.py", fake.string());
  EXPECT_FALSE(missing.python);
  EXPECT_FALSE(missing.packages);
}

TEST(EnvironmentCapture, FailingAndHangingInterpretersLeaveFieldsOut) {
  TempDir dir;
  const fs::path silent = dir.path() / "silent" / "python";
  script(silent, "exit 3");
  // A program that runs but prints nothing has an empty version, which differs from one that could
  // not start. The freeze probe rejects it for its exit status.
  EXPECT_EQ(probe_python_version(silent.string(), std::chrono::seconds(10)), "");
  EXPECT_EQ(probe_pip_freeze(silent.string(), std::chrono::seconds(10)), std::nullopt);
  EXPECT_EQ(probe_python_version((dir.path() / "absent").string(), std::chrono::seconds(10)),
            std::nullopt);

  // A probe that never ends is killed with its group at the limit and counts as absent.
  const fs::path hanging = dir.path() / "hanging" / "python";
  const fs::path pid_file = dir.path() / "grandchild";
  // The background sleep becomes a grandchild of the test, and exec turns the shell itself into
  // the second sleep. Killing just the direct child would leave the first one running for 600
  // seconds.
  script(hanging, "sleep 600 & echo $! > '" + pid_file.string() + "'\nexec sleep 600");
  EXPECT_EQ(probe_python_version(hanging.string(), std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(probe_pip_freeze(hanging.string(), std::chrono::milliseconds(300)), std::nullopt);
  // Both probes write this file, so the id belongs to the grandchild of the second one.
  const pid_t grandchild = std::stoi(read_file(pid_file));
  // The grandchild went with the group (it may linger as a zombie of init briefly).
  for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) ::usleep(20'000);
  std::string state;
  // Signal 0 delivers nothing and just tests whether the process id still exists.
  if (::kill(grandchild, 0) == 0) {
    state = read_file("/proc/" + std::to_string(grandchild) + "/stat");
    // In /proc/<pid>/stat the state letter follows the command name in parentheses, and Z marks a
    // zombie.
    EXPECT_NE(state.find(") Z"), std::string::npos) << state;
  }
}

TEST(EnvironmentCapture, RealVenvGivesVersionAndFreeze) {
  TempDir dir;
  const fs::path venv = dir.path() / "venv";
  process::Command make("python3");
  make.add_args({"-m", "venv", "--system-site-packages", venv.string()})
      .search_path(process::PathSearch::Yes)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto made = process::run_capture(std::move(make), std::chrono::seconds(120));
  ASSERT_TRUE(made && made->status.success())
      << (made ? made->stderr_text : made.error().message());
  const std::string python = (venv / "bin" / "python").string();
  auto version = probe_python_version(python, kVersionProbeLimit);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("3.")) << *version;
  auto freeze = probe_pip_freeze(python, kFreezeProbeLimit);
  // The freeze is absent when pip fails or lists nothing, which depends on the machine, so the
  // lockfile checks run just when there is one.
  if (freeze) {
    auto snapshot = save_lockfile(dir.path(), *freeze).value();
    EXPECT_GT(snapshot.count, 0u);
    EXPECT_EQ(read_file(dir.path() / ".tepwork" / "env" / (snapshot.hash + ".txt")), *freeze);
  }
}

TEST(HardwareProbe, ReadsInjectedTextAndAFakeNvidiaSmi) {
  TempDir dir;
  HardwareSources sources{
      .cores = [] { return std::optional<std::uint32_t>(12); },
      .cpuinfo =
          [] {
            // Two processors with different model names show that the first wins; the space after
            // "3.00GHz" must be trimmed.
            return std::optional<std::string>(
                "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz \nprocessor\t: 1\n"
                "model name\t: Other\n");
          },
      .memory_bytes = [] { return std::optional<std::string>("17179869184"); },
  };
  // The fake folder comes first on the PATH, so the script written there later is the one found.
  ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  auto none = probe_hardware(sources);  // no nvidia-smi on PATH
  EXPECT_EQ(none.cpu, "Example CPU @ 3.00GHz");
  EXPECT_EQ(none.cores, 12u);
  EXPECT_EQ(none.mem_gb, 16u);
  EXPECT_TRUE(none.gpu.empty());
  EXPECT_EQ(none.accelerator, "cpu");

  // The fake exits with 9 unless it gets exactly the expected arguments, so a changed query would
  // show up as an empty GPU list. The blank line and the padding test the trimming.
  script(dir.path() / "bin" / "nvidia-smi",
         "[ \"$1 $2\" = '--query-gpu=name --format=csv,noheader' ] || exit 9\n"
         "printf 'NVIDIA A100\\n\\n  NVIDIA H100  \\n'");
  auto two = probe_hardware(sources);
  EXPECT_EQ(two.gpu, (std::vector<std::string>{"NVIDIA A100", "NVIDIA H100"}));
  EXPECT_EQ(two.accelerator, "cuda");

  // A name is printed, but the failing exit must discard it.
  script(dir.path() / "bin" / "nvidia-smi", "echo 'NVIDIA A100'; exit 1");
  EXPECT_TRUE(probe_hardware(sources).gpu.empty());

  struct Case {
    const char* text;
    std::optional<std::uint32_t> gb;
  };
  // 1073741823 is one byte short of 1 GiB and rounds down to 0. The twenty nines pass the digit
  // limit but exceed 64 bits, so they give nothing.
  const Case cases[] = {{"17179869184", 16},   {"+1073741824", 1},
                        {"1073741823", 0},     {" 2147483648\n", 2},
                        {"12a", std::nullopt}, {"", std::nullopt},
                        {"-5", std::nullopt},  {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(mem_gb_from_text(c.text), c.gb) << c.text;
  // Text that is not a number, and a cpuinfo without a "model name" line, must leave their fields
  // absent.
  sources.memory_bytes = [] { return std::optional<std::string>("lots"); };
  sources.cpuinfo = [] { return std::optional<std::string>("processor : 0\n"); };
  auto bare = probe_hardware(sources);
  EXPECT_FALSE(bare.mem_gb);
  EXPECT_FALSE(bare.cpu);
}

}  // namespace
}  // namespace tep_core::provenance
