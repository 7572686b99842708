/*
 * Finds the workspace folders by reading two small settings files and falling back from the active
 * workspace to the base workspace, and from there to the default library folder. Lookups that go
 * through runtime_root create that folder as a side effect, while workspace_inputs joins the same
 * paths itself so that it creates nothing.
 */
#include "core/env/layout.hpp"

#include "core/base/files.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::env {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  // The error_code form answers false for a folder that cannot be examined, where the other form
  // would throw.
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

Result<std::optional<std::string>> read_setting(const fs::path& file) {
  auto text = TRY(read_small_file(file));
  // A missing file and one that is not UTF-8 both become "no setting"; a refused read has already
  // left through TRY as an error.
  if (!text || !is_valid_utf8(*text)) return std::optional<std::string>();
  return std::optional<std::string>(trim_white_space(*text));
}

Result<fs::path> runtime_root(const env::Env& env) {
  fs::path root = env.data_dir() / "runtime";
  // It holds the engine's configuration and credentials, so it is private from creation.
  if (auto status = ensure_dirs(root, FileMode::Private); !status) {
    return fail("could not create " + path_text(root) + ": " + status.error().message());
  }
  return root;
}

Result<fs::path> base_workspace_file(const env::Env& env) {
  return TRY(runtime_root(env)) / "base-workspace.txt";
}

Result<fs::path> active_workspace_file(const env::Env& env) {
  return TRY(runtime_root(env)) / "active-workspace.txt";
}

Result<fs::path> ensure_base_layout(const fs::path& path) {
  TRY_STATUS(ensure_dirs(path));
  TRY_STATUS(ensure_dirs(path / "projects"));
  TRY_STATUS(ensure_dirs(path / "sessions"));
  return path;
}

Result<fs::path> base_workspace_dir(const env::Env& env) {
  if (auto file = base_workspace_file(env)) {
    auto setting = read_setting(*file);
    if (!setting) return fail("The saved library is unavailable: " + setting.error().message());
    // A file holding only white space trims to an empty string, which still counts as a record:
    // is_folder refuses it, so the lookup fails instead of falling back.
    if (const auto& recorded = *setting) {
      fs::path base(*recorded);
      if (!is_folder(base)) return fail("The saved library is unavailable: " + echo_cut(*recorded));
      (void)ensure_base_layout(base);
      return base;
    }
  }
  if (const auto& documents = env.documents_dir()) {
    std::error_code ec;
    // This is reached only without a record, so a recorded library is used even while the older
    // folder exists.
    if (fs::exists(*documents / "Quamor", ec)) {
      return fail("Initialize the Quamor library before opening workspaces");
    }
  }
  return ensure_base_layout(env.data_dir() / "library");
}

Result<fs::path> projects_dir(const env::Env& env) {
  return TRY(base_workspace_dir(env)) / "projects";
}

Result<fs::path> sessions_dir(const env::Env& env) {
  return TRY(base_workspace_dir(env)) / "sessions";
}

Result<fs::path> workspace_dir(const env::Env& env) {
  if (auto file = active_workspace_file(env)) {
    // An active workspace that cannot be read falls back to the base workspace.
    if (auto recorded = read_setting(*file); recorded && *recorded && is_folder(**recorded)) {
      return fs::path(**recorded);
    }
  }
  return base_workspace_dir(env);
}

std::vector<fs::path> workspace_inputs(const env::Env& env) {
  const fs::path runtime = env.data_dir() / "runtime";
  std::vector<fs::path> inputs;
  for (const char* name : {"active-workspace.txt", "base-workspace.txt"}) {
    inputs.push_back(runtime / name);
    // The settings file is listed even when it is missing or unreadable, since its appearance
    // would change the answer. A readable one recording "/work/a" adds two entries, itself and
    // "/work/a"; an empty record names no folder and adds only the file.
    if (auto recorded = read_setting(inputs.back()); recorded && *recorded && !(*recorded)->empty())
      inputs.emplace_back(**recorded);
  }
  if (const auto& documents = env.documents_dir()) inputs.push_back(*documents / "Quamor");
  return inputs;
}

Result<std::string> workspace_base(const env::Env& env) {
  return path_text(TRY(base_workspace_dir(env)));
}

Result<std::string> workspace_path(const env::Env& env) {
  return path_text(TRY(workspace_dir(env)));
}

}  // namespace tep_core::env
