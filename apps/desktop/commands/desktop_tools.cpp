// Tool detection and the large-file probe: both run outside programs with the enriched
// PATH and report what they answered.
#include <chrono>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/compute/jupyter_env.hpp"
#include "core/compute/python_choice.hpp"
#include "core/env/runtime_state.hpp"
#include "core/env/which.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench::desktop {

namespace fs = std::filesystem;

namespace {

// A tool that never answers must not hold the command forever.
constexpr std::chrono::seconds kProbeLimit{10};

// Gives nullopt when the program could not be run or went past the limit. A failing exit status
// still comes back as an output, so callers have to check success themselves.
std::optional<tep_core::process::Output> run_version(const fs::path& program,
                                                     const std::optional<std::string>& path) {
  tep_core::process::Command command(program);
  // With no input to read, a tool that asks a question gets end of file instead of waiting out the
  // limit.
  command.arg("--version").set_stdin(tep_core::process::Stdio::Null);
  // Lets a tool that is itself a script find its interpreter on the same PATH the tool was found
  // on.
  if (path) command.set_env("PATH", *path);
  auto output = tep_core::process::run_capture(std::move(command), kProbeLimit);
  if (!output || output->timed_out) return std::nullopt;
  return *output;
}

}  // namespace

// Standard error is used only when standard output is completely empty; an output of a lone
// newline is still preferred and gives nullopt. The text "  v18.19.0  \r\nsecond" becomes
// "v18.19.0".
std::optional<std::string> version_line(const std::string& out, const std::string& err) {
  const std::string text = tep_core::to_valid_utf8(out.empty() ? err : out);
  // Without a newline, find gives npos and substr takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = tep_core::trim(line);
  if (line.empty()) return std::nullopt;
  return line;
}

// A tool that is absent, cannot be run, is too slow or exits with a failure reads the same: not
// found, no version. One that succeeds without printing is found and has no version.
ToolStatus probe(const std::string& label, const std::string& program,
                 const std::string& path_value) {
  ToolStatus status{label};
  auto found = tep_core::which::find_on_path(program, path_value);
  if (!found) return status;
  auto output = run_version(*found, path_value);
  if (!output || !output->status.success()) return status;
  status.found = true;
  status.version = version_line(output->stdout_text, output->stderr_text);
  return status;
}

// The managed copy is a fallback only: a tool found on the PATH wins, and a managed path that is
// unset or no longer exists leaves the status as it was.
ToolStatus or_managed(ToolStatus status, const std::optional<fs::path>& managed) {
  std::error_code ec;
  if (status.found || !managed || !fs::exists(*managed, ec)) return status;
  // A managed copy that exists counts as found even when it does not run.
  ToolStatus out{status.name, true, std::nullopt, true};
  // The copy is run by its own path, so no search path is passed and the child's PATH is not
  // changed.
  auto output = run_version(*managed, std::nullopt);
  if (output && output->status.success())
    out.version = version_line(output->stdout_text, output->stderr_text);
  return out;
}

// Callers may rely on the order of the entries. The tools run one after another, so a silent one
// can add ten seconds, and a silent python3 followed by a silent python about twenty.
std::vector<ToolStatus> detect_tools(const ToolPlaces& places) {
  const auto& path = places.path_value;
  auto first_of = [&](const std::string& label, const std::string& a, const std::string& b) {
    // The second name is asked only when the first is not on the PATH at all; its answer
    // then stands, found or not.
    if (tep_core::which::find_on_path(a, path)) {
      // A first name that is on the PATH but fails falls through to the second as well: when
      // python3 exits with 1, python decides.
      auto status = probe(label, a, path);
      if (status.found) return status;
    }
    return probe(label, b, path);
  };
  return {
      or_managed(first_of("Python", "python3", "python"), places.managed_python),
      probe("R", "Rscript", path),
      probe("Node.js", "node", path),
      or_managed(probe("uv", "uv", path), places.managed_uv),
      or_managed(first_of("Jupyter", "jupyter-lab", "jupyter"), places.managed_jupyter),
      probe("Git", "git", path),
  };
}

// Has the signature of the python_bin link, so it can be swapped for a lambda and put back. TRY
// hands an error on to the caller unchanged.
tep_core::Result<std::string> default_python_bin(app::AppHandle& app) {
  auto choice = TRY(tep_core::compute::python_bin(app::env_of(app)));
  return choice.path;
}

std::map<std::string, std::uint32_t> default_kernel_pids(app::AppHandle& app) {
  return kernels::pids(app);
}

std::optional<std::filesystem::path> default_env_python(app::AppHandle& app) {
  return tep_core::compute::env_python(app::env_of(app));
}

tep_core::Result<std::filesystem::path> default_env_bin(app::AppHandle& app,
                                                        const std::string& name) {
  return tep_core::compute::env_bin(app::env_of(app), name);
}

}  // namespace vexa_workbench::desktop

namespace vexa_workbench::commands {

namespace fs = std::filesystem;

Result<Json> detect_tools(CommandContext& ctx) {
  auto links = desktop::links_of(ctx.app());
  desktop::ToolPlaces places;
  places.path_value = tep_core::env::enriched_path();
  places.managed_python = links.env_python(ctx.app());
  places.managed_uv = tep_core::env::sidecar_bin("uv");
  // An error here just means that there is no managed Jupyter; it is dropped and the PATH alone
  // decides.
  if (auto jupyter = links.env_bin(ctx.app(), "jupyter-lab")) places.managed_jupyter = *jupyter;
  Json out = Json::array();
  // An unknown version is sent as null and not left out, so each entry has the same four keys.
  for (const auto& tool : desktop::detect_tools(places))
    out.push_back({{"name", tool.name},
                   {"found", tool.found},
                   {"version", tool.version ? Json(*tool.version) : Json(nullptr)},
                   {"managed", tool.managed}});
  return out;
}

namespace {

// The shipped copy comes first and wins if it exists; nullopt means that no candidate is a regular
// file.
std::optional<fs::path> probe_script(const tep_core::env::Env& env) {
  std::vector<fs::path> candidates = {env.resource_dir() /
                                      "skills-core/large-file/large_file_probe.py"};
#ifdef VEXA_DEV_SCRIPTS_DIR
  // Development builds also find the script in the source tree. Release builds never
  // look there: on a user's machine that build-machine path could be anybody's.
  candidates.push_back(fs::path(VEXA_DEV_SCRIPTS_DIR) /
                       "skills-core/large-file/large_file_probe.py");
#endif
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no match and the loop goes on,
    // where the other overload would throw.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// The order of the checks decides which error is seen when several apply: root, path, kind of
// file, Python, script. Moving one changes the answers.
Result<Json> probe_large_file(CommandContext& ctx) {
  const std::string path = TRY(ctx.string_arg("path"));
  const auto root_name = TRY(ctx.optional_string_arg("root"));
  auto env = app::env_of(ctx.app());
  const fs::path root = TRY(tep_core::workspace_files::scope_root(env, root_name));
  // Refuses a missing file and a path that ends outside the root, also when a link inside the root
  // leads there.
  const fs::path file = TRY(tep_core::workspace_files::resolve_under(root, path));
  std::error_code ec;
  // A folder exists and so gets past resolve_under; it is stopped here.
  if (!fs::is_regular_file(file, ec)) return tep_core::fail("no such file");
  const std::string python = TRY(desktop::links_of(ctx.app()).python_bin(ctx.app()));
  auto script = probe_script(env);
  if (!script) return tep_core::fail("large-file probe not found");

  tep_core::process::Command command(python);
  command.add_args({script->string(), file.string()})
      .search_path(tep_core::process::PathSearch::Yes)
      .set_stdin(tep_core::process::Stdio::Null)
      .set_env("PATH", tep_core::env::enriched_path());
  // No time limit is given, unlike the version probes, so the command lasts as long as the script
  // does.
  auto output = tep_core::process::run_capture(std::move(command), std::nullopt);
  if (!output) {
    const std::string& text = output.error().message();
    // Keeps only what follows the last ": ", so "a: b: reason" becomes "reason"; a message without
    // one is used whole.
    const auto colon = text.rfind(": ");
    return tep_core::fail("probe failed to run: " +
                          (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  // The error text is not trimmed: " broken \n" keeps its spaces and newline, and a silent failure
  // leaves the bare prefix.
  if (!output->status.success())
    return tep_core::fail("probe error: " + tep_core::to_valid_utf8(output->stderr_text));
  // The answer is a string that holds the script's output, not a parsed object; the receiver has
  // to parse it.
  return Json(tep_core::trim(tep_core::to_valid_utf8(output->stdout_text)));
}

}  // namespace vexa_workbench::commands
