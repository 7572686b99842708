#pragma once
// The one answer to "which Python": the interpreter the user set in Settings
// (`python-path.txt` in the runtime folder), else the JupyterLab environment's
// interpreter, else the first working one of a fixed list of usual install places. Every
// candidate must answer "--version" successfully before it is taken. Nothing is cached:
// each call reads the setting and runs the checks again, one after another.
//
// Other subsystems (run recording, provenance, the large-file probe) call
//   tep_core::compute::python_bin(env)  ->  Result<PythonChoice>
// with the application's Env; an error is a complete sentence to pass on unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// The chosen interpreter: a path, or a bare command name looked up on the enriched PATH,
// and where it came from: "manual", "jupyter-env" or "system".
struct PythonChoice {
  std::string path;
  std::string source;
};

inline constexpr const char* kNoPythonFound =
    "no Python found — install Python 3, set an interpreter path in Settings, or set up "
    "Jupyter in Settings (its environment includes one)";

// True when `program --version` started and exited with status 0. PATH is the enriched
// PATH (a bare name is looked up there), standard input is empty and both outputs are
// thrown away. No time limit.
bool interpreter_ok(const std::string& program);

// {runtime}/python-path.txt; the runtime folder's error otherwise.
[[nodiscard]] Result<std::filesystem::path> python_path_file(const env::Env& env);

// The trimmed setting, or nothing when the file is missing, unreadable or blank.
std::optional<std::string> configured_python(const env::Env& env);

// The fixed candidates of the system search, in order; the three under the home folder
// only when HOME is set.
std::vector<std::string> system_python_candidates();

// The choice: the setting (which, once set, blocks every other candidate), then the
// JupyterLab environment's interpreter, then the system candidates.
[[nodiscard]] Result<PythonChoice> python_bin(const env::Env& env);

// The answer of `python_interpreter`: "configured", "resolved", "source", "error".
Json python_interpreter(const env::Env& env);

// What `set_python_path` stores: nothing clears the setting; otherwise the trimmed path,
// which must be absolute and pass the check. Stopping the Python kernels afterwards is the
// caller's (the kernel registry belongs to the command layer).
[[nodiscard]] Status store_python_path(const env::Env& env, const std::optional<std::string>& path);

}  // namespace tep_core::compute
