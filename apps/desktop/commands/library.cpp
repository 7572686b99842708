// Commands of the library store.
#include "apps/desktop/commands/library.hpp"

#include <sys/stat.h>

#include <future>

#include "apps/desktop/app/async_runtime.hpp"
#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/commands/handlers.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/library/item_export.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/seams.hpp"

namespace vexa_workbench::commands {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;
using tep_core::fail;

Result<fs::path> source(app::AppHandle& app, const std::string& path,
                        const std::optional<std::string>& root,
                        const std::optional<std::string>& directory) {
  auto mapped = TRY(wf::mapped_path(app::env_of(app), path));
  fs::path folder;
  if (directory) {
    folder = TRY(checked_directory(app, *directory, AllowHome::Yes));
  } else {
    folder = TRY(scope_root(app, root));
  }
  return wf::resolve_under(folder, wf::native_path(mapped));
}

Result<std::optional<std::string>> export_path(app::AppHandle& app, const fs::path& item) {
  if (!item.has_filename() || item.filename() == "." || item.filename() == "..")
    return fail("The item has no name");
  const std::string name = wf::native_path(item.filename());
  if (!app.has_shell()) return fail("File dialogs are not available in this window.");
  struct stat st {};
  const bool folder = ::stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  fs::path destination;
  if (folder) {
    auto chosen = TRY(app.shell().pick_folder_dialog());
    if (!chosen) return std::optional<std::string>();
    destination = *chosen / name;
  } else {
    shell::SaveDialogOptions options;
    options.initial_name = name;
    auto chosen = TRY(app.shell().save_file_dialog(options));
    if (!chosen) return std::optional<std::string>();
    destination = *chosen;
  }
  TRY_STATUS(tep_core::library::export_item(app::env_of(app), item, destination));
  return std::optional<std::string>(wf::native_path(destination));
}

Result<Json> library_item_is_managed(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  auto item = TRY(source(ctx.app(), path, root, directory));
  return Json(TRY(tep_core::library::is_managed(app::env_of(ctx.app()), item)));
}

Result<Json> export_library_item(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  // The copy (and its dialog) runs on the pool for blocking work; this worker waits.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  app::AppHandle& app = ctx.app();
  app.runtime().spawn_blocking([&app, promise, path, root, directory] {
    try {
      auto run = [&]() -> Result<Json> {
        auto item = TRY(source(app, path, root, directory));
        auto copied = TRY(export_path(app, item));
        return copied ? Json(*copied) : Json(nullptr);
      };
      promise->set_value(run());
    } catch (const std::exception& e) {
      promise->set_value(fail(std::string("The export stopped unexpectedly: ") + e.what()));
    }
  });
  return answer.get();
}

}  // namespace vexa_workbench::commands
