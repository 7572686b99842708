/*
 * Finds a working Python by running candidates, and keeps the one-line setting that overrides the
 * search. python_bin and store_python_path both rely on interpreter_ok, so a path is tested when
 * it is saved and again whenever a choice is made. configured_python and store_python_path meet in
 * the file named by python_path_file, and python_interpreter reports the outcome as JSON.
 */
#include "core/compute/python_choice.hpp"

#include <fstream>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/compute/jupyter_env.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

// A HOME that is not valid UTF-8 counts as unset, so the home candidates are simply left out.
std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  if (!home || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

}  // namespace

bool interpreter_ok(const std::string& program) {
  const std::string path_value = env::enriched_path();
  // The process utility looks programs up on this process's PATH, so a bare name is
  // resolved against the enriched PATH here, where the child will look too.
  auto found = which::find_on_path(program, path_value);
  if (!found) return false;
  process::Command command(*found);
  // With no pipes attached, the child can neither wait for input nor block on output that nobody
  // reads.
  command.arg("--version")
      .set_env("PATH", path_value)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  auto child = process::spawn(command);
  if (!child) return false;
  auto status = child->wait();
  // A failed wait counts as a failed check, the same as a non-zero exit.
  return status && status->success();
}

Result<fs::path> python_path_file(const env::Env& env) {
  return TRY(env::runtime_root(env)) / "python-path.txt";
}

std::optional<std::string> configured_python(const env::Env& env) {
  auto file = python_path_file(env);
  if (!file) return std::nullopt;
  auto text = read_small_file(*file);
  // A read error and an empty optional inside a successful read both mean "no setting".
  if (!text || !*text) return std::nullopt;
  std::string value = trim(**text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::vector<std::string> system_python_candidates() {
  // Bare names come first, so whatever the enriched PATH offers wins over the fixed install
  // places.
  std::vector<std::string> candidates = {"python3", "python"};
  if (auto home = home_text()) {
    candidates.push_back(*home + "/anaconda3/bin/python3");
    candidates.push_back(*home + "/miniconda3/bin/python3");
    candidates.push_back(*home + "/.pyenv/shims/python3");
  }
  for (const char* fixed :
       {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/opt/anaconda3/bin/python3",
        "/opt/miniconda3/bin/python3",
        "/Library/Frameworks/Python.framework/Versions/Current/bin/python3", "/usr/bin/python3"})
    candidates.emplace_back(fixed);
  return candidates;
}

Result<PythonChoice> python_bin(const env::Env& env) {
  if (auto setting = configured_python(env)) {
    if (interpreter_ok(*setting)) return PythonChoice{*setting, "manual"};
    return fail("the configured Python (" + *setting +
                ") failed to run — fix or clear the interpreter path in Settings");
  }
  // The check runs on the path as it is; only the reported text is converted to valid UTF-8.
  if (auto python = env_python(env); python && interpreter_ok(python->string()))
    return PythonChoice{to_valid_utf8(python->string()), "jupyter-env"};
  for (const auto& candidate : system_python_candidates())
    if (interpreter_ok(candidate)) return PythonChoice{candidate, "system"};
  return fail(kNoPythonFound);
}

Json python_interpreter(const env::Env& env) {
  Json answer = Json::object();
  // Read separately from python_bin, so a setting that fails to run still shows as "configured"
  // while "resolved" is null.
  auto setting = configured_python(env);
  answer["configured"] = setting ? Json(*setting) : Json(nullptr);
  auto choice = python_bin(env);
  answer["resolved"] = choice ? Json(choice->path) : Json(nullptr);
  answer["source"] = choice ? Json(choice->source) : Json(nullptr);
  answer["error"] = choice ? Json(nullptr) : Json(choice.error().message());
  return answer;
}

Status store_python_path(const env::Env& env, const std::optional<std::string>& path) {
  const fs::path file = TRY(python_path_file(env));
  const std::string value = path ? trim(*path) : std::string();
  if (value.empty()) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return {};
  }
  // This has to come before the run check: a bare "python3" would pass interpreter_ok through the
  // PATH lookup.
  if (!fs::path(value).is_absolute()) return fail("enter an absolute path to a Python executable");
  if (!interpreter_ok(value))
    return fail(value + " did not run `--version` successfully — check the path");
  std::error_code error;
  // Reached only after the checks pass, so a refused value leaves the previous setting untouched.
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error.message());
  // A plain overwrite: the setting is one short line and a reader trims what it finds.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << value;
  // Closing flushes the buffer, so the test below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) return fail("could not write " + file.string());
  return {};
}

}  // namespace tep_core::compute
