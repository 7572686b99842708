/*
 * Runs real GTK dialogs with the test thread playing the main thread: workers call the dialog
 * functions, and the test turns the default GLib context by hand so that their posted requests
 * run. It then finds the chooser among GTK's windows, answers it, and reads the worker's future.
 * close_all() leaves its flag set for the rest of the process, so the test that calls it has to
 * come after the one that needs a dialog to open.
 */
#include "apps/desktop/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vexa_workbench::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // The function runs once, on whichever thread turns the default context. GLib calls the last
  // argument when the source goes away, which frees the heap copy.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The file chooser window GTK opened for the native dialog (no portal under a bare X
// server), or null.
GtkFileChooser* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  // Only the list is ours to free; the windows in it still belong to GTK.
  g_list_free(windows);
  return found;
}

// Waiting on the future directly would block the thread that must run show() and the response, so
// the loop is turned between looks. Answers false when the limit passes first.
template <class T>
bool pump_until(std::future<T>& f, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (f.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps the call from blocking when no event is due, so the deadline is still checked.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
}

// Atomic because the worker thread raises them while the test thread reads them.
std::atomic<int> waits_begun{0};
std::atomic<int> waits_ended{0};

// The application's pool learns of the wait while the person decides, and of its end
// once the answer is in.
TEST_F(Dialogs, ASaveDialogAnswersTheChosenPathToTheWaitingWorker) {
  const dialogs::PersonWaits waits{[] { ++waits_begun; }, [] { ++waits_ended; }};
  // Made canonical so that a temporary folder reached through a symbolic link does not upset the
  // path comparison at the end.
  const fs::path folder = fs::canonical(fs::temp_directory_path());
  auto answer = std::async(std::launch::async, [&waits] {
    return dialogs::save_file(&post, SaveDialogOptions{"plot.png", {{"PNG", {"png"}}}}, waits);
  });
  GtkFileChooser* chooser = nullptr;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!(chooser = open_chooser()) && std::chrono::steady_clock::now() < end) pump_for(5ms);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(waits_begun, 1);
  EXPECT_EQ(waits_ended, 0);
  EXPECT_STREQ(gtk_file_chooser_get_current_name(chooser), "plot.png");
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  pump_for(1s);  // the folder loads asynchronously
  gtk_file_chooser_set_current_name(chooser, "chosen.png");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until(answer, 20s));
  auto got = answer.get();
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ(got->value(), folder / "chosen.png");
  // The guard in run() ends before save_file() returns, so the count is already 1 once the future
  // is ready.
  EXPECT_EQ(waits_ended, 1);
}

TEST_F(Dialogs, RefusedOnTheMainThreadAndCancelledWhenTheApplicationLeaves) {
  // A command running on the main loop asks for a dialog: refused, not a deadlock.
  std::promise<DialogChoice> on_main;
  auto main_answer = on_main.get_future();
  // This runs inside g_main_context_iteration, while the test thread owns the default context,
  // which is the condition run() refuses on.
  post([&] { on_main.set_value(dialogs::pick_folder(&post)); });
  ASSERT_TRUE(pump_until(main_answer, 20s));
  auto main_thread = main_answer.get();
  ASSERT_FALSE(main_thread);
  EXPECT_EQ(main_thread.error().message(),
            "A file dialog cannot be waited for on the main thread.");

  auto answer = std::async(std::launch::async, [] { return dialogs::pick_folder(&post); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!open_chooser() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(open_chooser(), nullptr);
  // Nobody answers this dialog; the worker is freed by the empty answer that close_all() gives it.
  dialogs::close_all();
  ASSERT_TRUE(pump_until(answer, 20s));
  auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);  // cancelled
  // Later requests are answered at once as cancelled.
  EXPECT_TRUE(
      std::async(std::launch::async, [] { return dialogs::open_files(&post); }).get().empty());
}

}  // namespace
}  // namespace vexa_workbench::shell
