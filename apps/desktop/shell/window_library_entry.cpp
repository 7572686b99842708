// The window library's side: the one symbol the executable looks up, answering the table
// of what the GTK shell offers. Everything else of the library stays out of sight.
#include "apps/desktop/shell/gtk_shell.hpp"
#include "apps/desktop/shell/tray.hpp"
#include "apps/desktop/shell/window_library.hpp"

namespace vexa_workbench::shell {
namespace {

tep_core::Result<std::unique_ptr<WindowHost>> create_shell(WindowOptions options) {
  auto created = GtkShell::create(std::move(options));
  if (!created) return tep_core::fail(created.error());
  return std::unique_ptr<WindowHost>(std::move(*created));
}

const WindowLibrary kLibrary{
    .interface_number = kWindowLibraryInterface,
    .version = VEXA_VERSION,
    .create_shell = &create_shell,
    .make_tray = &make_status_notifier_tray,
};

}  // namespace
}  // namespace vexa_workbench::shell

extern "C" __attribute__((visibility("default"))) const vexa_workbench::shell::WindowLibrary*
vexa_window_library() {
  return &vexa_workbench::shell::kLibrary;
}
