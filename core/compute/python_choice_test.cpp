// The interpreter choice with stand-in interpreters: shell scripts that exit 0 or 1, and
// paths that do not exist.
#include "core/compute/python_choice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/compute/testing/kernel_env.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

class PythonChoiceTest : public ::testing::Test {
 protected:
  // The script ignores its arguments, so `status` alone decides whether interpreter_ok accepts it.
  // Without the execute permission it could not be started at all.
  fs::path interpreter(const std::string& name, int status) {
    fs::path path = sandbox_.root.path() / "bin" / name;
    write_file(path, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Writes the file directly, past the checks of store_python_path, so a test can plant padded,
  // blank or failing values.
  void set_setting(const std::string& text) {
    write_file(sandbox_.runtime() / "python-path.txt", text);
  }
  // Calling it again overwrites the script, which turns a broken environment into a working one in
  // place.
  void set_jupyter_python(int status) {
    fs::path python = sandbox_.runtime() / "jupyter-env" / "bin" / "python";
    write_file(python, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod(python.c_str(), 0755);
  }
  // Flattens the result to one string: "system python3" on success, or "!" and the message on
  // failure.
  std::string choice() {
    auto got = python_bin(sandbox_.env);
    return got ? got->source + " " + got->path : "!" + got.error().message();
  }
  testing::SandboxedEnv sandbox_;
};

// The steps build on each other: the environment and setting made by one step are still there in
// the next.
TEST_F(PythonChoiceTest, TheOrderOfTheCandidates) {
  // Needs a real python3 that runs on the test machine, as do the "system python3" expectations
  // below.
  EXPECT_TRUE(interpreter_ok("python3"));
  EXPECT_FALSE(interpreter_ok(interpreter("broken", 1).string()));
  EXPECT_FALSE(interpreter_ok((sandbox_.root.path() / "missing").string()));

  // No setting, no environment: the first system candidate that answers.
  EXPECT_EQ(choice(), "system python3");
  // A broken JupyterLab environment falls back to the candidates; a working one wins.
  set_jupyter_python(1);
  EXPECT_EQ(choice(), "system python3");
  set_jupyter_python(0);
  const fs::path env_python = sandbox_.runtime() / "jupyter-env" / "bin" / "python";
  EXPECT_EQ(choice(), "jupyter-env " + env_python.string());
  // A working setting wins over everything, and a failing one blocks every other
  // candidate.
  const fs::path good = interpreter("good", 0);
  set_setting("  " + good.string() + "\n");
  EXPECT_EQ(choice(), "manual " + good.string());
  const fs::path bad = interpreter("bad", 1);
  set_setting(bad.string());
  EXPECT_EQ(choice(), "!the configured Python (" + bad.string() +
                          ") failed to run — fix or clear the interpreter path in Settings");
  // substr(1) drops the "!" that choice() puts before an error.
  EXPECT_EQ(python_interpreter(sandbox_.env),
            Json::parse(R"({"configured":)" + json::dump(bad.string()) +
                        R"(,"resolved":null,"source":null,"error":)" +
                        json::dump(choice().substr(1)) + "}"));
  set_setting("   ");
  EXPECT_EQ(configured_python(sandbox_.env), std::nullopt);
}

TEST_F(PythonChoiceTest, HomeCandidatesOnlyWithAHome) {
  const std::string home = std::getenv("HOME");
  auto with_home = system_python_candidates();
  // Two bare names, three home paths and six fixed paths make 11; the home paths sit at indexes 2
  // to 4.
  ASSERT_EQ(with_home.size(), 11u);
  EXPECT_EQ(with_home[2], home + "/anaconda3/bin/python3");
  EXPECT_EQ(with_home[4], home + "/.pyenv/shims/python3");
  // Without HOME the three home paths go, which leaves 2 + 6 = 8.
  tep_core::testing::ScopedEnv no_home("HOME", std::nullopt);
  auto without = system_python_candidates();
  ASSERT_EQ(without.size(), 8u);
  for (const auto& candidate : without) EXPECT_EQ(candidate.find(home), std::string::npos);
  EXPECT_EQ(without.back(), "/usr/bin/python3");
}

TEST_F(PythonChoiceTest, StoringTheSetting) {
  const fs::path file = sandbox_.runtime() / "python-path.txt";
  const fs::path good = interpreter("good", 0);
  const fs::path bad = interpreter("bad", 1);
  ASSERT_TRUE(store_python_path(sandbox_.env, " " + good.string() + "\t"));
  EXPECT_EQ(read_file(file), good.string());

  // One relative path, one program that exits 1 and one that does not exist. The relative path is
  // refused before anything is run.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"bin/python3", "enter an absolute path to a Python executable"},
      {bad.string(), bad.string() + " did not run `--version` successfully — check the path"},
      {"/no/such/python", "/no/such/python did not run `--version` successfully — check the path"},
  };
  for (const auto& [path, message] : refused) {
    auto stored = store_python_path(sandbox_.env, path);
    ASSERT_FALSE(stored) << path;
    EXPECT_EQ(stored.error().message(), message);
    // The setting stored first survives each refusal, because the checks come before the write.
    EXPECT_EQ(read_file(file), good.string());
  }
  ASSERT_TRUE(store_python_path(sandbox_.env, "  "));
  EXPECT_FALSE(fs::exists(file));
  // The file is already gone here, and clearing it again still succeeds.
  ASSERT_TRUE(store_python_path(sandbox_.env, std::nullopt));
}

}  // namespace
}  // namespace tep_core::compute
