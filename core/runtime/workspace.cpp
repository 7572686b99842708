#include "core/runtime/workspace.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/library/coordinator.hpp"
#include "core/base/files.hpp"
#include "core/runtime/harness.hpp"
#include "core/runtime/seams.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/seams.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return workspace_files::native_path(path); }

// A settings file's trimmed text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_setting(const fs::path& file) {
  auto text = read_whole_file(file).value_or(std::nullopt);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return trim_white_space(*text);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec));
  return canonical;
}

Result<library::WriteAdmission> admit(const env::Env& env) {
  auto* coordinator = TRY(env.library());
  return coordinator->try_write();
}

}  // namespace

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

Result<std::string> set_workspace_base(const env::Env& env, std::string_view path) {
  auto admission = TRY(admit(env));
  const RuntimeSeams links = seams();
  if (TRY(links.migration_phase(env)) == MigrationPhase::Complete) {
    return fail(
        "Quamor manages its internal library. Import an external project or export a copy "
        "instead.");
  }
  fs::path mapped = TRY(workspace_files::mapped_path(env, path));
  if (!mapped.is_absolute()) return fail("workspace base must be absolute");
  if (auto made = ensure_base_layout(mapped); !made) {
    return fail("could not create folder: " + made.error().message());
  }
  std::string text = path_text(TRY(canonical_path(mapped)));
  TRY_STATUS(write_atomic(TRY(base_workspace_file(env)), text));
  return text;
}

Result<std::string> set_workspace(const env::Env& env, std::string_view path) {
  auto admission = TRY(admit(env));
  const RuntimeSeams links = seams();
  fs::path mapped = TRY(workspace_files::mapped_path(env, path));
  if (!mapped.is_absolute()) return fail("workspace path must be absolute");
  if (auto made = ensure_dirs(mapped); !made) {
    return fail("could not create folder: " + made.error().message());
  }
  std::string text = path_text(TRY(canonical_path(mapped)));
  TRY_STATUS(write_atomic(TRY(active_workspace_file(env)), text));
  links.watch_workspace(text);
  return text;
}

Result<std::string> new_dated_workspace(const env::Env& env, std::string_view name,
                                        Activate activate) {
  auto admission = TRY(admit(env));
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return fail("invalid folder name");
  }
  const fs::path sessions = TRY(sessions_dir(env));
  // The folder creation itself decides between two callers wanting the same name: the
  // one whose mkdir fails with EEXIST asks for a fresh name and tries again.
  fs::path folder;
  for (;;) {
    folder = sessions / workspace_files::unique_name(sessions, name);
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail("could not create folder: " + os_error_text(errno));
  }
  std::string result;
  if (activate == Activate::Yes) {
    result = TRY(set_workspace(env, path_text(folder)));
  } else {
    result = path_text(TRY(canonical_path(folder)));
  }
  harness::seed_harness(env, folder);
  seams().commit_best_effort(result, "Initialize workspace");
  return result;
}

Status follow_moved_workspace(const env::Env& env, std::string_view old_path,
                              std::string_view new_path) {
  const fs::path root = TRY(runtime_root(env));
  const fs::path file = root / "active-workspace.txt";
  std::string recorded = read_setting(file).value_or("");
  if (recorded != old_path) return {};
  TRY_STATUS(write_atomic(file, new_path));
  seams().watch_workspace(std::string(new_path));
  return {};
}

}  // namespace tep_core::runtime
