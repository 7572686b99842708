#include "core/runtime/workspace.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/env/coordinator.hpp"
#include "core/runtime/harness.hpp"
#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return workspace_files::native_path(path); }

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec));
  return canonical;
}

// A workspace is where agents and the page write freely, so it must not reach the
// application's own settings: not the data folder, not a folder that contains it (such as
// "/"), and nothing inside it except the library. Checked on the folder as it will be
// (the existing part resolved, the rest as written) before anything is created, and again
// on the canonical folder afterwards.
Status refuse_data_folder(const env::Env& env, const fs::path& folder) {
  std::error_code ec;
  const fs::path data = fs::weakly_canonical(env.data_dir(), ec);
  if (ec) return {};
  const fs::path candidate = fs::weakly_canonical(folder, ec);
  if (ec) return fail(os_error_text(ec));
  const bool contains_data = lies_within(data, candidate);
  const bool inside_data =
      lies_within(candidate, data) && !lies_within(candidate, data / "library");
  if (contains_data || inside_data) {
    return fail(
        "A workspace cannot be Quamor's own data folder, a folder that contains it, or a "
        "folder inside it other than the library; choose another folder.");
  }
  return {};
}

Result<env::WriteAdmission> admit(const env::Env& env) {
  auto* coordinator = TRY(env.library());
  return coordinator->try_write();
}

}  // namespace

Result<std::string> set_workspace_base(const env::Env& env, std::string_view path) {
  auto admission = TRY(admit(env));
  const std::shared_ptr<const Links> links = env.links<Links>();
  if (TRY(links->migration_phase(env)) == MigrationPhase::Complete) {
    return fail(
        "Quamor manages its internal library. Import an external project or export a copy "
        "instead.");
  }
  fs::path mapped = TRY(workspace_files::mapped_path(env, path));
  if (!mapped.is_absolute()) return fail("workspace base must be absolute");
  TRY_STATUS(refuse_data_folder(env, mapped));
  if (auto made = env::ensure_base_layout(mapped); !made) {
    return fail("could not create folder: " + made.error().message());
  }
  const fs::path canonical = TRY(canonical_path(mapped));
  TRY_STATUS(refuse_data_folder(env, canonical));
  std::string text = path_text(canonical);
  TRY_STATUS(write_atomic(TRY(base_workspace_file(env)), text));
  return text;
}

Result<std::string> set_workspace(const env::Env& env, std::string_view path) {
  auto admission = TRY(admit(env));
  const std::shared_ptr<const Links> links = env.links<Links>();
  fs::path mapped = TRY(workspace_files::mapped_path(env, path));
  if (!mapped.is_absolute()) return fail("workspace path must be absolute");
  TRY_STATUS(refuse_data_folder(env, mapped));
  if (auto made = ensure_dirs(mapped); !made) {
    return fail("could not create folder: " + made.error().message());
  }
  const fs::path canonical = TRY(canonical_path(mapped));
  TRY_STATUS(refuse_data_folder(env, canonical));
  std::string text = path_text(canonical);
  TRY_STATUS(write_atomic(TRY(active_workspace_file(env)), text));
  links->watch_workspace(text);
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
  env.links<Links>()->commit_best_effort(result, "Initialize workspace");
  return result;
}

Status follow_moved_workspace(const env::Env& env, std::string_view old_path,
                              std::string_view new_path) {
  const fs::path root = TRY(runtime_root(env));
  const fs::path file = root / "active-workspace.txt";
  std::string recorded = env::read_setting(file).value_or(std::nullopt).value_or("");
  if (recorded != old_path) return {};
  TRY_STATUS(write_atomic(file, new_path));
  env.links<Links>()->watch_workspace(std::string(new_path));
  return {};
}

}  // namespace tep_core::runtime
