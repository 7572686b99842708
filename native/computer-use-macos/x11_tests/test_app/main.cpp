// The GTK3 program the helper's X11 tests work with. It writes what happened to it (clicks,
// characters received, pastes, the list's scroll position, where the Save button sits on
// screen) as JSON into the file named by --state, rewritten atomically on every change.
//
//   cu-test-app --state FILE [--prgname NAME] [--app-id ID] [--cover X,Y,W,H]
//
// --prgname sets the program name (the accessibility tree's application name), --app-id the
// application id announced on its windows; --cover shows only a keep-above window that never
// takes the keyboard, over the given screen rectangle.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

// The signal handlers below share these variables without a lock, since GTK runs them on the main
// loop's thread. An empty path turns reporting off.
std::string state_path;
int clicks = 0;
// Grows for the whole life of the process, so a reader has to compare it with the text it held
// before typing.
std::string received;
std::string pasted;
// In the units of the list's vertical adjustment, 0 at the top.
double list_scroll = 0;
GtkWidget* save_button = nullptr;
GtkWidget* main_window = nullptr;
GtkWidget* search_entry = nullptr;

// Gives [x, y, width, height] in screen coordinates. A null or unrealized widget gives [0, 0, 0,
// 0], which keeps the JSON well formed before the window is up.
std::string screen_rect(GtkWidget* widget) {
  int x = 0, y = 0, w = 0, h = 0;
  if (widget && gtk_widget_get_realized(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    // A widget without a GdkWindow of its own reports its parent's window and an allocation
    // relative to it, so the two are added: a window origin of (20, 40) and an allocation at (0,
    // 30) give (20, 70).
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    x += a.x;
    y += a.y;
    w = a.width;
    h = a.height;
  }
  return "[" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
         std::to_string(h) + "]";
}

std::string escaped(const std::string& text) {
  std::string out;
  // Read as unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative and fall into
  // the control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // Six characters of escape and the terminating zero fit in eight bytes.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Writes the complete state each time, so a reader needs only the latest file and no earlier one.
// The button's place is worked out anew here because the window may have moved since the last
// write.
void write_state() {
  if (state_path.empty()) return;
  int x = 0, y = 0, w = 0, h = 0;
  if (save_button && gtk_widget_get_realized(save_button)) {
    GtkAllocation a;
    gtk_widget_get_allocation(save_button, &a);
    gdk_window_get_origin(gtk_widget_get_window(save_button), &x, &y);
    x += a.x;
    y += a.y;
    w = a.width;
    h = a.height;
  }
  const std::string text = "{\"clicks\": " + std::to_string(clicks) + ", \"received\": \"" +
                           escaped(received) + "\", \"pasted\": \"" + escaped(pasted) +
                           "\", \"listScroll\": " + std::to_string(list_scroll) + ", \"save\": [" +
                           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) +
                           ", " + std::to_string(h) + "], \"entry\": " + screen_rect(search_entry) +
                           "}\n";
  // The temporary file lies in the same folder as the target, hence on the same file system, where
  // rename replaces the target in one step. A test polling the file sees the old text or the new
  // one, not half of one.
  const std::string temporary = state_path + ".tmp";
  g_file_set_contents(temporary.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
  std::rename(temporary.c_str(), state_path.c_str());
}

// Returns TRUE for every key, which stops GTK's own handling: Tab, for one, does not move the
// focus off the pad.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  // Both keyvals are needed because Shift or Caps Lock turns v into V.
  if ((event->state & GDK_CONTROL_MASK) &&
      (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V)) {
    // The request returns at once and the callback runs later from the main loop, when the
    // clipboard's owner has answered. The paste therefore shows in the state file some time after
    // the key press.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer) {
          // The text is null when the clipboard has none to give; the state is still written.
          pasted += text ? text : "";
          write_state();
        },
        nullptr);
    return TRUE;
  }
  // Zero for keys that stand for no character, such as Shift or the arrows. Those are left out of
  // the received text, as are letters pressed with Control.
  const gunichar c = gdk_keyval_to_unicode(event->keyval);
  if (c != 0 && !(event->state & GDK_CONTROL_MASK)) {
    char buffer[8];
    // g_unichar_to_utf8 adds no terminating zero, so the returned length decides how much is
    // appended: 3 bytes for the euro sign.
    const int length = g_unichar_to_utf8(c, buffer);
    received.append(buffer, static_cast<std::size_t>(length));
    write_state();
  }
  return TRUE;
}

// A drawing area does not take the focus on a click by itself. Without this the key presses would
// go to another widget and on_key would not run.
gboolean on_area_click(GtkWidget* widget, GdkEventButton*, gpointer) {
  gtk_widget_grab_focus(widget);
  return TRUE;
}

// Builds the window and connects its handlers but leaves showing it to the caller. It fills
// save_button and search_entry, which write_state reads.
GtkWidget* build_main(GtkApplication* app) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Test Workbench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 760);
  gtk_window_move(GTK_WINDOW(window), 20, 20);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_container_add(GTK_CONTAINER(window), grid);

  save_button = gtk_button_new_with_label("Save");
  // The plus turns the captureless lambda into a plain function pointer, the form G_CALLBACK can
  // cast.
  g_signal_connect(save_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) {
                     ++clicks;
                     write_state();
                   }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(grid), save_button, 0, 0, 1, 1);

  // Kept in the global as well, so that write_state can report where the entry is.
  GtkWidget* entry = search_entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Search here");
  gtk_grid_attach(GTK_GRID(grid), entry, 0, 1, 1, 1);

  // A hidden entry with known contents lets a test check that the contents stay out of the tree
  // text.
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(password), "hunter2-secret");
  gtk_grid_attach(GTK_GRID(grid), password, 0, 2, 1, 1);

  gtk_grid_attach(GTK_GRID(grid), gtk_check_button_new_with_label("Remember me"), 0, 3, 1, 1);

  GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_widget_set_size_request(scale, 200, -1);
  gtk_grid_attach(GTK_GRID(grid), scale, 0, 4, 1, 1);

  GtkWidget* combo = gtk_combo_box_text_new();
  for (const char* item : {"Red", "Green", "Blue"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  gtk_grid_attach(GTK_GRID(grid), combo, 0, 5, 1, 1);

  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 200, 80);
  gtk_widget_set_can_focus(area, TRUE);
  // A drawing area does not ask for button presses by default; without the mask on_area_click
  // would not be called.
  gtk_widget_add_events(area, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_area_click), nullptr);
  // The area has no label from which an accessible name could come, so the name tests search for
  // is set here.
  atk_object_set_name(gtk_widget_get_accessible(area), "Typing pad");
  gtk_grid_attach(GTK_GRID(grid), area, 0, 6, 1, 1);

  GtkWidget* list = gtk_list_box_new();
  // Far more rows than fit in the 300 pixel view, which leaves room to scroll. The position -1
  // appends, so the rows stay in number order.
  for (int i = 0; i < 500; ++i) {
    const std::string label = "Row " + std::to_string(i);
    gtk_list_box_insert(GTK_LIST_BOX(list), gtk_label_new(label.c_str()), -1);
  }
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scrolled, 300, 300);
  gtk_container_add(GTK_CONTAINER(scrolled), list);
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)),
                   "value-changed", G_CALLBACK(+[](GtkAdjustment* adjustment, gpointer) {
                     list_scroll = gtk_adjustment_get_value(adjustment);
                     write_state();
                   }),
                   nullptr);
  // Column 1 across rows 0 to 6, beside the widgets of column 0; the notebook takes row 7 below
  // both.
  gtk_grid_attach(GTK_GRID(grid), scrolled, 1, 0, 1, 7);

  GtkWidget* notebook = gtk_notebook_new();
  // With scrolling on, the 30 tabs do not force the window to be wide enough for all of them.
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
  atk_object_set_name(gtk_widget_get_accessible(notebook), "tab bar");
  for (int i = 0; i < 30; ++i) {
    const std::string title = "Page " + std::to_string(i + 1);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new(("Content of " + title).c_str()),
                             gtk_label_new(title.c_str()));
  }
  gtk_widget_set_size_request(notebook, 600, 120);
  gtk_grid_attach(GTK_GRID(grid), notebook, 0, 7, 2, 1);
  // Moving the window changes the reported screen coordinates without any widget changing. FALSE
  // lets GTK go on handling the event.
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     write_state();
                     return FALSE;
                   }),
                   nullptr);
  // Layout can move or size the button without the window being configured, so this is reported
  // separately.
  g_signal_connect(save_button, "size-allocate",
                   G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer) { write_state(); }),
                   nullptr);
  return window;
}

// Shows two further windows, so that the program has three and a test must say which one it means.
void build_second(GtkApplication* app) {
  GtkWidget* second = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(second), "Second Window");
  gtk_window_set_default_size(GTK_WINDOW(second), 300, 200);
  gtk_window_move(GTK_WINDOW(second), 1100, 20);
  gtk_container_add(GTK_CONTAINER(second), gtk_label_new("The second window"));
  gtk_widget_show_all(second);

  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Confirm");
  // gtk_dialog_new takes no application, so the dialog is attached to it here, as the other
  // windows are by their constructor.
  gtk_window_set_application(GTK_WINDOW(dialog), app);
  gtk_window_move(GTK_WINDOW(dialog), 1100, 300);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, 150);
  GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(dialog), "Close dialog", GTK_RESPONSE_CLOSE);
  (void)close;
  // A response does not close a GTK dialog by itself; destroying it is what makes the window go
  // away.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show_all(dialog);
}

// Set by main before the application runs, and read by on_activate to choose between the cover and
// the normal windows.
std::string cover_spec;

void on_activate(GtkApplication* a, gpointer) {
  if (!cover_spec.empty()) {
    // These defaults stand for whatever sscanf does not reach: "10,20" gives a 100 by 100 window
    // at (10, 20).
    int x = 0, y = 0, w = 100, h = 100;
    std::sscanf(cover_spec.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h);
    GtkWidget* window = gtk_application_window_new(a);
    gtk_window_set_title(GTK_WINDOW(window), "Cover");
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    // Together with the focus-on-map setting below, this keeps the cover from taking the keyboard
    // when it appears; it only lies over what is beneath.
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    // A title bar would push the window's contents away from the rectangle asked for.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_show_all(window);
    write_state();
    return;
  }
  main_window = build_main(a);
  gtk_widget_show_all(main_window);
  build_second(a);
  // Comes after the other windows are shown, so that the main window is the one asked to the front
  // last.
  gtk_window_present(GTK_WINDOW(main_window));
  write_state();
}

}  // namespace

int main(int argc, char** argv) {
  std::string prgname = "cu-test-app", app_id = "org.example.CuTestApp", cover;
  // Arguments are read in pairs. A last flag without a value ends the loop unread, and an unknown
  // flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--state") state_path = argv[i + 1];
    if (flag == "--prgname") prgname = argv[i + 1];
    if (flag == "--app-id") app_id = argv[i + 1];
    if (flag == "--cover") cover = argv[i + 1];
  }
  // Set before any window exists, because GTK takes the window class from the program name when it
  // creates windows.
  g_set_prgname(prgname.c_str());
  g_set_application_name(prgname.c_str());
  // Non-unique, so that a second copy with the same id opens windows of its own instead of passing
  // its activation to the first.
  GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  cover_spec = cover;
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  // The count of 1 hides the flags from GApplication, which would otherwise try to parse them
  // itself.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
