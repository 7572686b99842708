/*
 * Lets a worker thread ask for a file or folder and block until the main loop has an answer. Each
 * public call fills a Request, run() posts show() to the main thread and waits on a future, and
 * on_response() or close_all() keeps the promise through the shared Pending. The map of open
 * dialogs is touched on the main thread only, while the closing flag is atomic because workers
 * read it too. An empty list means cancelled throughout, and an error stands as an entry or a
 * failed Result.
 */
#include "apps/desktop/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vexa_workbench::shell::dialogs {
namespace fs = std::filesystem;
using tep_core::fail;
using tep_core::Result;

namespace {

using Entries = std::vector<Result<fs::path>>;

struct Request {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  SaveDialogOptions save;
  // Open panels: filters whose extensions are taken as they are written.
  std::vector<FileFilter> open_filters;
};

// Shared by the waiting worker and the main thread, since either may let go first: a worker that
// leaves on closing must not take the promise away from a show() still queued. A second set_value
// would throw, which the flag prevents; it needs no lock because finish() is called on the main
// thread only.
struct Pending {
  std::promise<Entries> answer;  // empty: cancelled
  bool answered = false;
  void finish(Entries entries) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(entries));
  }
};

// Set by close_all() and not cleared again here, so from then on each request ends as cancelled.
std::atomic<bool> closing{false};

// Tells the application's pool about one wait for as long as it lasts.
struct PersonWait {
  explicit PersonWait(const PersonWaits& waits) : waits(waits) {
    if (waits.begins) waits.begins();
  }
  ~PersonWait() {
    if (waits.ends) waits.ends();
  }
  // A reference, so the caller's PersonWaits must outlive the wait; run() keeps to this by holding
  // the guard as a local.
  const PersonWaits& waits;
  PersonWait(const PersonWait&) = delete;
  PersonWait& operator=(const PersonWait&) = delete;
};
// Main thread only.
std::map<GtkFileChooserNative*, std::shared_ptr<Pending>>& open_dialogs() {
  // Each key carries the reference that gtk_file_chooser_native_new returned; whoever removes an
  // entry must also unref its dialog.
  static std::map<GtkFileChooserNative*, std::shared_ptr<Pending>> m;
  return m;
}

// A location without a local path, such as an unmounted remote one, gives null here and becomes an
// error naming its URI. With several files chosen, the others still come through as paths.
Result<fs::path> local_path(GFile* file) {
  if (char* path = g_file_get_path(file)) {
    fs::path out(path);
    g_free(path);
    return out;
  }
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "(unknown)";
  g_free(uri);
  return fail("The chosen location " + text + " is not a file on this computer.");
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* native = GTK_FILE_CHOOSER_NATIVE(dialog);
  auto it = open_dialogs().find(native);
  if (it == open_dialogs().end()) return;
  Entries entries;
  // Any other response, such as Cancel or closing the window, leaves the list empty, which the
  // worker reads as cancelled.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) entries.push_back(local_path(G_FILE(f->data)));
    g_slist_free_full(files, g_object_unref);
  }
  it->second->finish(std::move(entries));
  open_dialogs().erase(it);
  g_object_unref(native);
}

void show(const Request& request, const std::shared_ptr<Pending>& pending) {
  // A request posted before close_all() may run after it; without this check it would open a
  // dialog that nothing closes.
  if (closing) {
    pending->finish({});
    return;
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, nullptr, request.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.save.initial_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.save.initial_name.c_str());
    for (const auto& f : request.save.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Patterns are case-sensitive; offer both spellings.
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // With "png" the patterns are *.png and *.PNG. Mixed spellings such as *.Png are not
        // matched.
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  for (const auto& f : request.open_filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // Entered before the dialog is shown, because on_response() ignores a dialog it does not find
  // here.
  open_dialogs().emplace(native, pending);
  g_signal_connect(native, "response", G_CALLBACK(on_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Blocks the calling worker. The main-thread check comes first, since the wait below would stop
// the loop that must run show(). Both early returns come before the PersonWait guard, so begins
// and ends are called only for a real wait, and ends on each way out of it.
Result<Entries> run(const PostToMain& post, const PersonWaits& waits, Request request) {
  if (g_main_context_is_owner(g_main_context_default()))
    return fail("A file dialog cannot be waited for on the main thread.");
  if (closing) return Entries{};
  auto pending = std::make_shared<Pending>();
  auto answer = pending->answer.get_future();
  const PersonWait waiting(waits);
  post([request = std::move(request), pending] { show(request, pending); });
  // The loop may end before it runs the request; then nobody will answer.
  while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    // The flag is looked at every 200 ms, so a worker leaves soon after close_all() even when its
    // posted function never runs.
    if (closing) return Entries{};
  }
  return answer.get();
}

// Reduces the list to three outcomes: an error, an empty optional for cancelled, or the first
// path. Its callers leave `multiple` false, so there is no second entry to lose.
DialogChoice single(Result<Entries> entries) {
  if (!entries) return fail(entries.error());
  if (entries->empty()) return std::optional<fs::path>();
  auto first = std::move(entries->front());
  if (!first) return fail(first.error());
  return std::optional<fs::path>(std::move(*first));
}

}  // namespace

DialogChoice save_file(const PostToMain& post, const SaveDialogOptions& options,
                       const PersonWaits& waits) {
  Request request;
  request.action = GTK_FILE_CHOOSER_ACTION_SAVE;
  request.save = options;
  return single(run(post, waits, std::move(request)));
}

DialogChoice pick_folder(const PostToMain& post, const PersonWaits& waits) {
  Request request;
  request.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  return single(run(post, waits, std::move(request)));
}

DialogChoice open_file(const PostToMain& post, const PersonWaits& waits) {
  Request request;
  request.action = GTK_FILE_CHOOSER_ACTION_OPEN;
  return single(run(post, waits, std::move(request)));
}

std::vector<Result<fs::path>> open_files(const PostToMain& post, const PersonWaits& waits,
                                         const std::vector<FileFilter>& filters) {
  Request request;
  request.action = GTK_FILE_CHOOSER_ACTION_OPEN;
  request.multiple = true;
  request.open_filters = filters;
  auto entries = run(post, waits, std::move(request));
  // A refusal becomes a list of one error, so the caller can tell it from the empty list of a
  // cancelled dialog.
  if (!entries) return {tep_core::Result<fs::path>(fail(entries.error()))};
  return std::move(*entries);
}

std::vector<Result<fs::path>> open_folders(const PostToMain& post, const PersonWaits& waits) {
  Request request;
  request.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  request.multiple = true;
  auto entries = run(post, waits, std::move(request));
  if (!entries) return {tep_core::Result<fs::path>(fail(entries.error()))};
  return std::move(*entries);
}

void close_all() {
  // The flag goes up first so that requests still queued are cancelled by show(). The map is
  // emptied before any dialog is destroyed, so a response arriving meanwhile finds no entry and
  // cannot release the dialog a second time.
  closing = true;
  auto dialogs = std::move(open_dialogs());
  open_dialogs().clear();
  for (auto& [native, pending] : dialogs) {
    pending->finish({});
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    // Destroying a native dialog does not release our reference, so it is dropped separately.
    g_object_unref(native);
  }
}

}  // namespace vexa_workbench::shell::dialogs
