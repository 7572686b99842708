#include "core/env/layout.hpp"

#include <fstream>
#include <sstream>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::env {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

std::optional<std::string> read_setting(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return trim_white_space(text);
}

Result<fs::path> runtime_root(const env::Env& env) {
  fs::path root = env.data_dir() / "runtime";
  if (auto status = ensure_dirs(root); !status) {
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
    if (auto recorded = read_setting(*file)) {
      fs::path base(*recorded);
      if (!is_folder(base)) return fail("The saved library is unavailable: " + *recorded);
      (void)ensure_base_layout(base);
      return base;
    }
  }
  if (const auto& documents = env.documents_dir()) {
    std::error_code ec;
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
    if (auto recorded = read_setting(*file); recorded && is_folder(*recorded)) {
      return fs::path(*recorded);
    }
  }
  return base_workspace_dir(env);
}

Result<std::string> workspace_base(const env::Env& env) {
  return path_text(TRY(base_workspace_dir(env)));
}

Result<std::string> workspace_path(const env::Env& env) {
  return path_text(TRY(workspace_dir(env)));
}

}  // namespace tep_core::env
