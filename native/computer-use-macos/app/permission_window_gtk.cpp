/*
 * Shows the permission window with GTK and keeps it in step with the grants until it is closed or
 * a check says the helper is finished. Opening the window, focusing it or pressing an Allow button
 * asks the coordinator for a check; the probe runs on its own thread and its result comes back to
 * the main thread, where it either ends the main loop or rebuilds the content. The callbacks share
 * one state object, which lives in the function that runs the loop, and the window's destruction
 * also ends that loop.
 */
#include "native/computer-use-macos/app/permission_window_gtk.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <thread>
#include <utility>

#include "native/computer-use-macos/core/permission_window.hpp"

namespace tep_computer_use {

namespace {

namespace pw = permission_window;

// The window's colours: a light grey background, near-white cards with a faint border and
// the theme's accent on the buttons, as the onboarding window looks elsewhere.
constexpr const char* kStyle = R"css(
window.tep-permissions { background-color: #f0f0f0; }
.tep-permissions label { color: #1d1d1f; }
.tep-permissions label.tep-secondary { color: rgba(60, 60, 67, 0.75); }
.tep-permissions .tep-card {
  background-color: rgba(252, 252, 252, 0.98);
  border: 1px solid rgba(0, 0, 0, 0.14);
  border-radius: 14px;
}
.tep-permissions button.tep-accent {
  background-image: none;
  background-color: #2f6fed;
  border-color: #2f6fed;
  border-radius: 7px;
  box-shadow: none;
  text-shadow: none;
}
.tep-permissions button.tep-accent label { color: #ffffff; font-weight: 600; font-size: 13px; }
)css";

// Owned by run_permission_window; the signal handlers and the refresh callback only borrow a
// pointer to it. `window` turns null once the widget is destroyed, and `shown` stays empty until a
// status has led to a rebuild.
struct WindowState {
  std::optional<PermissionKind> kind;
  int exit_status = 0;
  bool finished = false;  // the main loop has ended
  GtkWidget* window = nullptr;
  GtkWidget* content = nullptr;  // the stack rebuilt by `build`
  std::optional<PermissionStatusSnapshot> shown;
  std::shared_ptr<PermissionStatusRefreshCoordinator> refresh;
};

GtkWidget* label(const std::string& text, int size_pt, bool bold, bool secondary) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD);
  PangoAttrList* attributes = pango_attr_list_new();
  // Pango counts font sizes in units of 1/PANGO_SCALE point, so 10 pt is passed as 10240. The list
  // takes over each attribute inserted, and the label holds its own reference to the list, which
  // is why only the list is released here.
  pango_attr_list_insert(attributes, pango_attr_size_new(size_pt * PANGO_SCALE));
  if (bold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(widget), attributes);
  pango_attr_list_unref(attributes);
  if (secondary) gtk_style_context_add_class(gtk_widget_get_style_context(widget), "tep-secondary");
  return widget;
}

// The size is a minimum, so a longer title still widens the button. Centring on both axes keeps it
// from being stretched to fill the box it is packed in.
GtkWidget* accent_button(const std::string& title, int min_width, int height) {
  GtkWidget* button = gtk_button_new_with_label(title.c_str());
  gtk_widget_set_size_request(button, min_width, height);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "tep-accent");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  return button;
}

void quit_with(WindowState& state, int status) {
  // The first call decides the status. A second one is normal: destroying the window after the
  // loop has ended fires its "destroy" handler, which lands here again when there is no loop left
  // to quit.
  if (state.finished) return;
  state.finished = true;
  state.exit_status = status;
  gtk_main_quit();
}

// What the desktop's assistive-technology switch does: the accessibility bus's IsEnabled.
// Applications started from now on expose their trees; the re-check follows the answer.
void enable_assistive_technologies(WindowState* state) {
  // Without a session bus there is nothing to switch on, so the check is simply repeated at once.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    state->refresh->refresh();
    return;
  }
  // Sent asynchronously so the window keeps responding; the callback also runs when the call fails
  // or its 5000 ms run out, so a re-check follows in every case.
  g_dbus_connection_call(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A bus that refuses changes nothing else: the re-check says where things stand.
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (answer) g_variant_unref(answer);
        static_cast<WindowState*>(data)->refresh->refresh();
      },
      state);
  // Drops only this function's reference; the pending call keeps the connection alive until it is
  // answered.
  g_object_unref(bus);
}

GtkWidget* permission_row(WindowState* state, const pw::Row& row) {
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_style_context_add_class(gtk_widget_get_style_context(card), "tep-card");
  gtk_widget_set_size_request(card, -1, 62);
  const bool accessibility = row.kind == PermissionKind::Accessibility;
  GtkWidget* symbol = gtk_image_new_from_icon_name(
      accessibility ? "preferences-desktop-accessibility-symbolic" : "camera-photo-symbolic",
      GTK_ICON_SIZE_DND);
  // Overrides the size that GTK_ICON_SIZE_DND would give, so the symbol is 30 pixels inside its
  // 34-pixel square.
  gtk_image_set_pixel_size(GTK_IMAGE(symbol), 30);
  gtk_widget_set_size_request(symbol, 34, 34);
  gtk_widget_set_margin_start(symbol, 12);
  gtk_widget_set_valign(symbol, GTK_ALIGN_CENTER);
  // The picture has no text of its own, so this is what a screen reader can say about it.
  atk_object_set_description(gtk_widget_get_accessible(symbol),
                             accessibility ? "Accessibility" : "Screen Recording");
  gtk_box_pack_start(GTK_BOX(card), symbol, FALSE, FALSE, 0);

  GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
  GtkWidget* name = label(row.name, 10, true, false);
  GtkWidget* detail = label(row.detail, 8, false, true);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_label_set_xalign(GTK_LABEL(detail), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(detail), 20);
  gtk_box_pack_start(GTK_BOX(texts), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(texts), detail, FALSE, FALSE, 0);
  // The texts take all the width left over, which pushes the button packed at the end against the
  // card's right edge.
  gtk_box_pack_start(GTK_BOX(card), texts, TRUE, TRUE, 0);

  GtkWidget* allow = accent_button(row.button, 52, 30);
  gtk_widget_set_margin_end(allow, 12);
  gtk_widget_set_margin_start(allow, 2);
  g_signal_connect(allow, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* s = static_cast<WindowState*>(data);
                     // Screen capture here needs no grant beyond an X display that answers,
                     // so its "Allow" only checks again.
                     s->refresh->refresh();
                   }),
                   state);
  // The accessibility button thus has two handlers, run in the order they were connected: the
  // plain check first, then the switch, which asks for another check when it is done.
  if (accessibility)
    g_signal_connect(allow, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       enable_assistive_technologies(static_cast<WindowState*>(data));
                     }),
                     state);
  gtk_box_pack_end(GTK_BOX(card), allow, FALSE, FALSE, 0);
  return card;
}

// Replaces the whole content for the status last seen, so no stale row remains.
void build(WindowState* state) {
  // A GtkWindow holds a single child, so the old stack has to be gone before the new one is added
  // below. On the first call there is none yet.
  if (state->content) gtk_widget_destroy(state->content);
  const pw::Content content = pw::content_for(state->shown);

  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_start(stack, 18);
  gtk_widget_set_margin_end(stack, 18);
  gtk_widget_set_margin_top(stack, 22);
  gtk_widget_set_margin_bottom(stack, 20);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* icon =
      gtk_image_new_from_icon_name("preferences-desktop-accessibility", GTK_ICON_SIZE_DIALOG);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 58);
  gtk_box_pack_start(GTK_BOX(header), icon, FALSE, FALSE, 0);
  GtkWidget* title = label(content.title, 16, true, false);
  gtk_label_set_justify(GTK_LABEL(title), GTK_JUSTIFY_CENTER);
  // The window keeps its width: a long title wraps instead of widening it.
  gtk_label_set_max_width_chars(GTK_LABEL(title), 16);
  gtk_box_pack_start(GTK_BOX(header), title, FALSE, FALSE, 0);
  GtkWidget* subtitle = label(content.subtitle, 9, false, true);
  gtk_label_set_justify(GTK_LABEL(subtitle), GTK_JUSTIFY_CENTER);
  // Together with the ellipsis and the width limit, this cuts a long subtitle after three lines,
  // so it cannot push the rows down further.
  gtk_label_set_lines(GTK_LABEL(subtitle), 3);
  gtk_label_set_ellipsize(GTK_LABEL(subtitle), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(subtitle), 28);
  gtk_widget_set_margin_start(subtitle, 5);
  gtk_widget_set_margin_end(subtitle, 5);
  gtk_box_pack_start(GTK_BOX(header), subtitle, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stack), header, FALSE, FALSE, 0);

  switch (content.state) {
    case pw::State::Checking: {
      GtkWidget* spinner = gtk_spinner_new();
      gtk_spinner_start(GTK_SPINNER(spinner));
      gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
      gtk_box_pack_start(GTK_BOX(stack), spinner, FALSE, FALSE, 0);
      break;
    }
    case pw::State::Ready: {
      // The button's title is optional in the content and is read here unchecked: content_for must
      // set it whenever it answers Ready.
      GtkWidget* done = accent_button(*content.done_button, 82, 32);
      g_signal_connect(done, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* s = static_cast<WindowState*>(data);
                         // Takes the same path as the title bar's close button: the window is
                         // destroyed, and its "destroy" handler ends the loop with status 0.
                         gtk_window_close(GTK_WINDOW(s->window));
                       }),
                       state);
      gtk_box_pack_start(GTK_BOX(stack), done, FALSE, FALSE, 0);
      break;
    }
    case pw::State::Enable:
      for (const auto& row : content.rows)
        gtk_box_pack_start(GTK_BOX(stack), permission_row(state, row), FALSE, FALSE, 0);
      break;
  }
  gtk_container_add(GTK_CONTAINER(state->window), stack);
  state->content = stack;
  // New widgets start hidden, and on a rebuild the window is already on screen, so the stack must
  // be shown here.
  gtk_widget_show_all(stack);
}

void on_status(WindowState* state, PermissionStatusSnapshot seen) {
  // A check may finish after the window was closed or the loop was told to end; its result is then
  // dropped, because build() needs a live window.
  if (state->finished || !state->window) return;
  const auto outcome = pw::on_refresh(state->kind, state->shown, seen);
  if (outcome.terminate) return quit_with(*state, 0);
  // `shown` changes only along with the content, so the next result is compared with what is on
  // screen and not merely with the previous probe.
  if (outcome.rebuild) {
    state->shown = seen;
    build(state);
  }
}

}  // namespace

std::optional<int> run_permission_window(std::optional<PermissionKind> kind,
                                         std::function<PermissionStatusSnapshot()> probe) {
  // Fails when no display can be opened. The empty answer tells the caller that no window was
  // shown, which differs from any exit status.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  g_set_prgname("tep-computer-use-macos");
  g_set_application_name("Quamor Computer Use");

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so the style outlives this one.
  g_object_unref(css);

  auto state = std::make_unique<WindowState>();
  state->kind = kind;
  WindowState* raw = state.get();
  state->refresh = std::make_shared<PermissionStatusRefreshCoordinator>(
      // The probe blocks for up to about two seconds, so it runs on a thread of its own; the
      // coordinator keeps at most one in flight.
      [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
      // Results are applied on the main thread, after the coordinator is idle again.
      [](std::function<void()> work) {
        // May be called from the probe's thread: GLib queues the work and the main loop runs it.
        // The function is copied to the heap because the caller returns first, and the last
        // argument frees it once the source is removed. Default priority puts it ahead of
        // redrawing.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      },
      std::move(probe), [raw](PermissionStatusSnapshot seen) { on_status(raw, seen); });

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "tep-permissions");
  gtk_window_set_title(GTK_WINDOW(window), pw::content_for(std::nullopt).window_title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 315);
  // A window that cannot be resized takes its size from what its content asks for, so this request
  // is what holds it to at least 300 by 315.
  gtk_widget_set_size_request(window, 300, 315);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Linux has no settings pane to open and no drag assistant to follow it, so the window
  // stands in for both in either mode; closing it ends the helper, as closing the
  // assistant does when a kind was asked for.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<WindowState*>(data);
                     // Cleared first, so that neither a late status nor the clean-up after the
                     // loop touches the destroyed widget.
                     s->window = nullptr;
                     quit_with(*s, 0);
                   }),
                   raw);
  // Coming back to the window checks the grants again.
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WindowState*>(data)->refresh->refresh();
                     // Lets GTK's own focus handling run as well.
                     return FALSE;
                   }),
                   raw);
  // Fills the window before any status is known, so it opens with content instead of empty while
  // the first probe runs.
  build(raw);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  state->refresh->refresh();
  gtk_main();
  // The window is still there when a status ended the loop, and already gone when the user closed
  // it.
  if (state->window) gtk_widget_destroy(state->window);
  return state->exit_status;
}

}  // namespace tep_computer_use
