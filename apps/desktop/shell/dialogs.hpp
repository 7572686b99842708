#pragma once
// The native file dialogs of the GTK shell (GtkFileChooserNative, so a desktop portal is
// used where there is one). Each call shows its dialog on the main thread and blocks the
// calling thread until the person answers; called on the main thread it refuses at once,
// since waiting there would stop the loop that runs the dialog. No GTK type appears here.
#include <filesystem>
#include <functional>
#include <vector>

#include "apps/desktop/shell/window_shell.hpp"

namespace vexa_workbench::shell::dialogs {

// Runs a function on the main thread without waiting.
using PostToMain = std::function<void(std::function<void()>)>;

// Called around every wait for a person's answer, on the waiting thread (never the main
// one). The application hands in its worker pool's pair when it creates the shell
// (`GtkShell::Options::person_waits`), so that the pool lends the waiting thread's place to
// another thread meanwhile: a dialog left open must not hold a worker other commands need.
// By default nothing is called.
struct PersonWaits {
  std::function<void()> begins = [] {};
  std::function<void()> ends = [] {};
};

DialogChoice save_file(const PostToMain& post, const SaveDialogOptions& options,
                       const PersonWaits& waits = {});
DialogChoice pick_folder(const PostToMain& post, const PersonWaits& waits = {});
// The open panel for exactly one file.
DialogChoice open_file(const PostToMain& post, const PersonWaits& waits = {});
// `filters`: the file-type filters offered, each extension used as it is written.
std::vector<tep_core::Result<std::filesystem::path>> open_files(
    const PostToMain& post, const PersonWaits& waits = {},
    const std::vector<FileFilter>& filters = {});
// The open panel offering folders only, several at once.
std::vector<tep_core::Result<std::filesystem::path>> open_folders(const PostToMain& post,
                                                                  const PersonWaits& waits = {});

// Main thread, when the application leaves: every open dialog is answered as cancelled and
// later requests are refused, so no worker waits for a loop that no longer runs.
void close_all();

}  // namespace vexa_workbench::shell::dialogs
