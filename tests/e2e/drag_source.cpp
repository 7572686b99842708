// A small window of another application that offers files for dragging, as a file manager
// does: its label is a drag source of `text/uri-list` with the addresses given as
// arguments. Prints "ready X Y" (the label's centre on the screen) once it is shown, and
// "dropped" when a drag ended. Used by the window tests to drop files on the real window.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gchar** uris = nullptr;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris);
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("dropped\n");
  std::fflush(stdout);
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  std::printf("ready %d %d\n", x + box.x + box.width / 2, y + box.y + box.height / 2);
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(gchar*, argc);
  for (int i = 1; i < argc; ++i) uris[i - 1] = argv[i];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), 1700, 1000);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(box, "map-event", G_CALLBACK(on_map), nullptr);
  gtk_widget_add_events(box, GDK_STRUCTURE_MASK);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
