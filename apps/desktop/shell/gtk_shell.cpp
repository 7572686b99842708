#include "apps/desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "apps/desktop/shell/acl.hpp"
#include "apps/desktop/shell/assets.hpp"
#include "apps/desktop/shell/bridge_script.hpp"
#include "apps/desktop/shell/compositing.hpp"
#include "apps/desktop/shell/deliveries.hpp"
#include "apps/desktop/shell/dialogs.hpp"
#include "apps/desktop/shell/file_drop.hpp"
#include "apps/desktop/shell/plugins.hpp"
#include "apps/desktop/shell/test_bridge.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace vexa_workbench::shell {
namespace fs = std::filesystem;
using tep_core::fail;
using tep_core::Result;
using tep_core::Status;

namespace {

constexpr char kInvokePrefix[] = "/__invoke/";
constexpr char kForeignInvoke[] = "Invokes are accepted only from the application's own pages.";
constexpr char kStillStarting[] = "Quamor is still starting";
// The most one invoke may carry. Binary file contents travel this way, so it is generous,
// but a page (or a script injected into one) cannot make the shell hold unbounded memory.
constexpr std::size_t kMaxInvokeBody = 64u << 20;

// Queues a function on the main loop. g_idle_add is safe from any thread, and
// functions run in the order they were queued.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_app_origin(const char* uri) {
  if (!uri) return false;
  const std::string prefix = std::string(kAppOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, kAppOrigin) == 0;
}

bool has_scheme(const std::string& uri, const char* scheme) {
  const size_t n = std::strlen(scheme);
  return uri.size() > n && g_ascii_strncasecmp(uri.c_str(), scheme, n) == 0;
}

bool is_web_link(const std::string& uri) {
  return has_scheme(uri, "http://") || has_scheme(uri, "https://") || has_scheme(uri, "mailto:");
}

// Frames inside an application page may show the loopback preview server and
// documents the page builds itself; nothing else is loaded into a window.
bool allowed_in_frame(const std::string& uri) {
  if (uri == "about:blank" || uri == "about:srcdoc" || has_scheme(uri, "data:") ||
      has_scheme(uri, "blob:")) {
    return true;
  }
  for (const char* loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                               "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
    if (has_scheme(uri, loopback)) return true;
  }
  return false;
}

void open_in_system_browser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "The link %s could not be opened in the browser: %s\n", uri.c_str(),
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, bool no_store) {
  // The bytes are handed over, not copied: an answer can be tens of megabytes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (no_store) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// {"ok": value} or {"error": value}, written around the value rather than by copying it
// into a new one; a prewritten value goes in as its text.
std::string answer_body(const InvokeAnswer& answer) {
  std::string body = answer.ok ? R"({"ok":)" : R"({"error":)";
  body.reserve(body.size() + tep_core::json::prewritten_size(answer.value) + 1);
  tep_core::json::append(body, answer.value);
  body += '}';
  return body;
}

void finish_answer(WebKitURISchemeRequest* request, int status, const InvokeAnswer& answer) {
  finish_request(request, status, "application/json", answer_body(answer), true);
}

// One page invoke waiting for its answer. The answer may come from any thread; `finish`
// hands it to the page on the main thread, and releases what it holds of the call when it
// is dropped. A responder dropped without an answer still answers, so no page call is left
// hanging.
struct PendingAnswer {
  std::function<void(const InvokeAnswer&)> finish;
  std::string command;
  std::atomic<bool> answered{false};

  PendingAnswer(std::function<void(const InvokeAnswer&)> f, std::string c)
      : finish(std::move(f)), command(std::move(c)) {}
  void answer(InvokeAnswer a) {
    if (answered.exchange(true)) return;
    auto done = std::move(finish);
    // A synchronous command answers on the main thread while its call is being handled;
    // finishing it there saves the page a turn of the main loop, which under load is most
    // of a round trip.
    if (g_main_context_is_owner(g_main_context_default())) {
      done(a);
      return;
    }
    post_to_main([done = std::move(done), a = std::move(a)] { done(a); });
  }
  ~PendingAnswer() {
    if (!answered)
      answer(InvokeAnswer::reject("The command " + command + " ended without an answer."));
  }
};

Responder responder_of(std::function<void(const InvokeAnswer&)> finish,
                       const std::string& command) {
  auto pending = std::make_shared<PendingAnswer>(std::move(finish), command);
  return [pending](InvokeAnswer answer) { pending->answer(std::move(answer)); };
}

Responder responder_for(WebKitURISchemeRequest* request, const std::string& command) {
  std::shared_ptr<WebKitURISchemeRequest> held(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
      [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  return responder_of(
      [held](const InvokeAnswer& answer) { finish_answer(held.get(), 200, answer); }, command);
}

// A command that came through the script message handler is answered with the same JSON
// text a fetch would have read, as a string value in the context the message came in.
void finish_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                  const InvokeAnswer& answer) {
  auto* owned = new std::string(answer_body(answer));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
}

Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context,
                        const std::string& command) {
  std::shared_ptr<WebKitScriptMessageReply> held_reply(webkit_script_message_reply_ref(reply),
                                                       &webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> held_context(JSC_CONTEXT(g_object_ref(context)),
                                           [](JSCContext* c) { g_object_unref(c); });
  return responder_of(
      [held_reply, held_context](const InvokeAnswer& answer) {
        finish_reply(held_reply.get(), held_context.get(), answer);
      },
      command);
}

// Why an invoke's arguments are refused, with the status a fetch is answered with.
struct Refusal {
  int status;
  std::string sentence;
};

Refusal too_large(const std::string& command) {
  return {413,
          "The arguments of " + command + " are larger than 64 MiB, the most a command accepts."};
}

// Takes an invoke's body into `call`: raw bytes as they are, anything else as the JSON
// argument object (an empty body is no arguments).
std::optional<Refusal> take_arguments(Invoke& call, std::string body, bool raw) {
  if (body.size() > kMaxInvokeBody) return too_large(call.command);
  if (raw) {
    call.raw_body = std::make_shared<const std::string>(std::move(body));
  } else if (!tep_core::trim(body).empty()) {
    auto parsed = tep_core::json::parse(body);
    if (!parsed || !parsed->is_object()) {
      return Refusal{400, arguments_refusal(call.command, body)};
    }
    call.args = std::move(*parsed);
  }
  return std::nullopt;
}

// The request's body, or nothing when it is longer than `limit`; reading stops there.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  bool too_long = false;
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (body.size() + static_cast<size_t>(n) > limit) {
      too_long = true;
      break;
    }
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  if (too_long) return std::nullopt;
  return body;
}

std::vector<std::string> own_command_line() {
  std::vector<std::string> argv;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) argv.push_back(arg);
  return argv;
}

// What the window knows of the graphics before its first web view: whether the views
// composite, and whether the only OpenGL is a software rasterizer, which the page is told
// (`__vexa_graphics`) so that what it would draw with WebGL only for speed (a terminal's
// emulator) draws without it there.
struct Graphics {
  compositing::Choice compositing = compositing::Choice::Default;
  bool software = false;
};

// Decides whether the web views composite, and says so on standard error when they draw
// without it, so that a slow window on a software rasterizer can be told from the rest.
Graphics choose_graphics() {
  const compositing::Request request = compositing::requested(g_getenv("VEXA_WEBVIEW_COMPOSITING"));
  if (!request.warning.empty()) std::fprintf(stderr, "%s\n", request.warning.c_str());
  bool probed = false;
  std::optional<std::string> found;
  auto renderer = [&] {
    if (!probed) found = compositing::probe_renderer();
    probed = true;
    return found;
  };
  Graphics graphics;
  // WebKit's own switch already keeps it from compositing.
  const char* disabled = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const bool kept_from_compositing = request.mode == compositing::Mode::Automatic && disabled &&
                                     *disabled && std::strcmp(disabled, "0") != 0;
  if (!kept_from_compositing) graphics.compositing = compositing::choose(request.mode, renderer);
  const std::optional<std::string> name = renderer();
  graphics.software = name && compositing::is_software_renderer(*name);
  if (graphics.compositing == compositing::Choice::DrawWithout) {
    if (request.mode == compositing::Mode::Off) {
      std::fprintf(stderr,
                   "The window draws without compositing: VEXA_WEBVIEW_COMPOSITING is \"off\".\n");
    } else {
      std::fprintf(stderr,
                   "The window draws without compositing: the only OpenGL here is the software "
                   "renderer %s (VEXA_WEBVIEW_COMPOSITING=on composites anyway).\n",
                   name->c_str());
    }
  }
  return graphics;
}

}  // namespace

struct ShellWindow {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool minimized = false;
  int width = 0, height = 0;
  std::unique_ptr<FileDropTracker> drops;
  // What waits to go to the page. Shared with the script call of the batch in flight, which
  // may finish after the window is gone; `window` is cleared then.
  struct Outbox {
    ShellWindow* window = nullptr;
    DeliveryQueue queue;
    bool send_due = false;  // a turn of the main loop will send the next batch
  };
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

struct GtkShell::Impl final : PluginHost {
  Options options;
  AppInfo info;
  WebKitWebContext* context = nullptr;
  // Whether the web views composite (compositing.hpp) and whether the OpenGL is a software
  // rasterizer, decided once before the first view. The decision makes an OpenGL context,
  // which takes tens of milliseconds; it is made on its own thread while the shell starts,
  // and waited for when the first web view is made.
  std::future<Graphics> graphics_decided;
  Graphics graphics;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows;  // main thread only
  std::mutex labels_mutex;
  std::vector<std::string> labels_copy;  // for window_labels() on any thread

  CommandHandler command_handler;
  std::function<void(WindowEvent&)> window_hook;
  std::function<void(RunEventKind)> run_hook;
  std::function<Status()> setup_hook;
  std::unique_ptr<TestBridge> test_bridge;
  ResourceTable resource_table;
  std::weak_ptr<Impl> self;  // for callbacks that may outlive the shell

  std::vector<std::string> argv;
  std::string exe_path;
  // Set once the setup hook has run; commands need the states it registers.
  bool set_up = false;
  bool exiting = false;
  bool loop_running = false;
  bool quit_before_loop = false;
  int exit_code = 0;
  std::atomic<bool> restart_pending{false};
  gboolean initial_prefer_dark = FALSE;

  ~Impl() override {
    for (auto& [label, w] : windows) {
      w->outbox->window = nullptr;
      w->outbox->queue.close();
      if (w->window) {
        g_signal_handlers_disconnect_matched(w->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             w.get());
        gtk_widget_destroy(w->window);
      }
    }
    windows.clear();
    if (context) g_object_unref(context);
  }

  // ---- PluginHost -------------------------------------------------------------
  const AppInfo& app_info() const override { return info; }
  bool has_window(const std::string& label) override { return windows.count(label) > 0; }
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  ShellWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  void show(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_show(w->window);
  }
  void unminimize(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  }
  void focus(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
  }
  void close(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
  }
  void toggle_maximize(const std::string& label) override {
    auto* w = find(label);
    if (!w) return;
    if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w->window));
    }
  }
  bool is_fullscreen(const std::string& label) override {
    auto* w = find(label);
    return w && w->fullscreen;
  }
  bool is_visible(const std::string& label) override {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->window);
  }
  bool is_minimized(const std::string& label) override {
    auto* w = find(label);
    return w && w->minimized;
  }
  bool is_focused(const std::string& label) override {
    auto* w = find(label);
    return w && gtk_window_is_active(GTK_WINDOW(w->window));
  }
  void start_dragging(const std::string& label) override {
    auto* w = find(label);
    if (!w) return;
    // The page asks right after the mouse went down on a drag region; the
    // pointer is still where the drag starts.
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
  }
  void set_theme(const std::optional<std::string>& theme) override {
    // GTK3 has one theme preference per process, so the theme applies to every window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 theme ? (*theme == "dark") : initial_prefer_dark, nullptr);
  }
  Status set_zoom(const std::string& label, double zoom) override {
    auto* w = find(label);
    if (!w) return fail("There is no window labelled " + label + ".");
    webkit_web_view_set_zoom_level(w->view, zoom);
    return {};
  }
  Status create_window(const WindowConfig& config) override { return open_window(config); }
  void emit_event(const std::string& target, const std::string& event,
                  const Json& payload) override {
    deliver("event", target, event, payload);
  }
  void restart() override { begin_exit(0, true); }
  ResourceTable& resources() override { return resource_table; }

  // ---- windows ----------------------------------------------------------------
  void refresh_labels() {
    std::lock_guard lock(labels_mutex);
    labels_copy = labels();
  }

  void fire(ShellWindow* w, WindowEventKind kind, bool* prevent = nullptr) {
    if (!window_hook) return;
    WindowEvent event{w->label, kind, prevent};
    window_hook(event);
  }

  void fire_run(RunEventKind kind) {
    if (run_hook) run_hook(kind);
  }

  Status open_window(const WindowConfig& config) {
    if (!plugins::valid_label(config.label)) {
      return fail("The window label \"" + config.label + "\" is not valid.");
    }
    if (windows.count(config.label)) {
      return fail("A window labelled " + config.label + " is already open.");
    }
    auto page = plugins::app_page_path(config.url);
    if (!page) return fail("Windows can show only the application's own pages.");

    auto w = std::make_unique<ShellWindow>();
    w->impl = this;
    w->label = config.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = config.min_width;
      hints.min_height = config.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (graphics_decided.valid()) graphics = graphics_decided.get();
    // The label goes in as a JSON string literal of a label that passed
    // valid_label, so it cannot break out of the literal.
    std::string label_source = "Object.defineProperty(window, \"__vexa_label\", {value: " +
                               tep_core::json::dump(Json(config.label)) + "});";
    if (graphics.software) {
      label_source += "Object.defineProperty(window, \"__vexa_graphics\", {value: \"software\"});";
    }
    for (const std::string& source : {label_source, std::string(kBridgeScript)}) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // Commands come in through the door script's world (bridge_script.cpp). The handler is
    // connected before it is registered, so no message finds it unconnected.
    g_signal_connect_data(
        content, (std::string("script-message-with-reply-received::") + kCommandHandler).c_str(),
        G_CALLBACK(&Impl::on_invoke_message), new MessageTarget{self, config.label},
        [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); },
        GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandler,
                                                                           kCommandWorld);
    WebKitUserScript* door = webkit_user_script_new_for_world(
        kCommandDoorScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCommandWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, door);
    webkit_user_script_unref(door);
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras",
                 g_getenv("VEXA_DEVTOOLS") != nullptr, "enable-write-console-messages-to-stdout",
                 g_getenv("VEXA_WEBVIEW_CONSOLE") != nullptr, nullptr);
    if (graphics.compositing != compositing::Choice::Default) {
      webkit_settings_set_hardware_acceleration_policy(
          settings, graphics.compositing == compositing::Choice::Composite
                        ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    ShellWindow* raw = w.get();
    w->outbox->window = raw;
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), raw);
    w->drops = std::make_unique<FileDropTracker>(
        [this, label = config.label](const char* event, const Json& payload) {
          deliver("event", label, event, payload);
        });
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), raw);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    const std::string uri = std::string(kAppOrigin) + "/" + *page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    windows.emplace(config.label, std::move(w));
    refresh_labels();
    gtk_widget_show_all(raw->window);
    return {};
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, ShellWindow* w) {
    if (w->impl->exiting) return FALSE;
    bool prevent = false;
    w->impl->fire(w, WindowEventKind::CloseRequested, &prevent);
    return prevent ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, ShellWindow* w) {
    Impl* impl = w->impl;
    const std::string label = w->label;
    impl->fire(w, WindowEventKind::Destroyed);
    impl->resource_table.close_all(label);
    w->outbox->window = nullptr;
    w->outbox->queue.close();
    auto node = impl->windows.extract(label);  // frees the window record at scope end
    impl->refresh_labels();
    if (impl->exiting) return;
    impl->deliver("event", "", "window:destroyed", Json{{"label", label}});
    if (impl->windows.empty()) impl->begin_exit(0, false);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, ShellWindow* w) {
    if (event->width != w->width || event->height != w->height) {
      w->width = event->width;
      w->height = event->height;
      w->impl->fire(w, WindowEventKind::Resized);
    }
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, ShellWindow* w) {
    w->impl->fire(w, WindowEventKind::Focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, ShellWindow* w) {
    w->impl->fire(w, WindowEventKind::Unfocused);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, ShellWindow* w) {
    const bool was_fullscreen = w->fullscreen;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (was_fullscreen && !w->fullscreen) w->impl->fire(w, WindowEventKind::FullscreenLeft);
    return FALSE;
  }

  // ---- files dropped from other applications ------------------------------------
  // A drag that carries file addresses and comes from another application is taken away
  // from the web view (a page would only see file names, never paths) and reported to the
  // page as the shell's drag events. The handlers run before WebKit's own, which are the
  // widget's class handlers; returning TRUE or stopping the emission keeps WebKit out.
  // Drags that start inside the window stay WebKit's.
  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  static bool carries_files(GtkWidget*, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, ShellWindow* w) {
    if (!carries_files(widget, context)) return FALSE;
    if (w->drops->motion(x, y)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, ShellWindow* w) {
    if (!carries_files(widget, context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    w->drops->leave();
    // GTK sends a leave right before a drop as well; only a leave that no drop follows
    // reaches the page. The window is looked up again: it may be gone by then.
    auto* settle = new std::pair<Impl*, std::string>(w->impl, w->label);
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<Impl*, std::string>> owned(
              static_cast<std::pair<Impl*, std::string>*>(data));
          auto it = owned->first->windows.find(owned->second);
          if (it != owned->first->windows.end()) it->second->drops->settle_leave();
          return G_SOURCE_REMOVE;
        },
        settle);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, ShellWindow* w) {
    if (!carries_files(widget, context)) return FALSE;
    if (w->drops->drop(x, y)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, ShellWindow* w) {
    if (!carries_files(widget, context) ||
        gtk_selection_data_get_target(selection) != uri_list_atom()) {
      return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const std::string_view list =
        length > 0 && bytes ? std::string_view(reinterpret_cast<const char*>(bytes), length)
                            : std::string_view{};
    const bool dropping = w->drops->dropping();
    w->drops->data(list);
    if (dropping) gtk_drag_finish(context, TRUE, FALSE, time);
  }

  static void on_theme_changed(GObject*, GParamSpec*, Impl* impl) {
    std::vector<ShellWindow*> all;
    for (auto& [label, w] : impl->windows) all.push_back(w.get());
    for (auto* w : all) impl->fire(w, WindowEventKind::ThemeChanged);
  }

  // Navigation stays on the application's origin. Web links go to the system
  // browser, and only when the user followed them; nothing else leaves.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, ShellWindow*) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Frames may show loopback pages, but the window's own document must come
      // from the application's origin; this is the one place that knows whether
      // a response is the main frame's document.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
          on_app_origin(uri)) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri ? raw_uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (on_app_origin(uri.c_str()) || allowed_in_frame(uri))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (is_web_link(uri) && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                             webkit_navigation_action_is_user_gesture(action))) {
      open_in_system_browser(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- delivery to pages ----------------------------------------------------------
  // Main thread. Events and channel messages go to each page in batches, a few in the
  // page at a time (deliveries.hpp). A batch is one JSON text, a string argument of a fixed
  // function body, so no backend data is ever parsed as script. `handled`, when given, runs
  // once every page the event went to has settled its listeners' promises (or failed to
  // take the event), and at once when no page took it.
  void deliver(const char* kind, const std::string& target, const std::string& name,
               const Json& payload, std::function<void()> handled = {}) {
    auto entry = std::make_shared<const std::string>(delivery_entry(kind, name, payload));
    auto notice = handled ? std::make_shared<DeliveryNotice>(std::move(handled)) : nullptr;
    for (auto& [label, w] : windows) {
      if (!target.empty() && label != target) continue;
      if (test_bridge) {
        if (std::strcmp(kind, "event") == 0) {
          test_bridge->publish(label, name, payload);
        } else {
          test_bridge->publish_channel(label, name, payload);
        }
      }
      // A page that is loading, or not one of ours, misses the event.
      if (!on_app_origin(webkit_web_view_get_uri(w->view))) continue;
      w->outbox->queue.push(entry, notice);
      send_soon(w->outbox);
    }
  }

  // Sends the next batch in the next turn of the main loop rather than at once: what the
  // backend posted meanwhile joins it. A terminal's reader hands over several chunks at
  // once when the page acknowledges several; sent as they came, only the first would go
  // while the rest waited a trip to the web process behind it.
  static void send_soon(const std::shared_ptr<ShellWindow::Outbox>& outbox) {
    if (outbox->send_due) return;
    outbox->send_due = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& outbox = *static_cast<std::shared_ptr<ShellWindow::Outbox>*>(data);
          outbox->send_due = false;
          if (outbox->window) send_batch(*outbox->window);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ShellWindow::Outbox>(outbox),
        [](gpointer data) { delete static_cast<std::shared_ptr<ShellWindow::Outbox>*>(data); });
  }

  // What a script call into the page keeps until it finishes.
  struct PageCall {
    std::shared_ptr<ShellWindow::Outbox> outbox;
    std::vector<std::uint64_t> names;  // the batch's entries sent with a notice
  };

  // The names in a call's answer: a JSON text of numbers, or nothing.
  static std::vector<std::uint64_t> answered_names(JSCValue* value) {
    std::vector<std::uint64_t> names;
    if (!value || !jsc_value_is_string(value)) return names;
    char* text = jsc_value_to_string(value);
    auto list = tep_core::json::parse(text ? text : "");
    g_free(text);
    if (!list || !list->is_array()) return names;
    for (const auto& name : *list) {
      if (name.is_number_unsigned()) names.push_back(name.get<std::uint64_t>());
    }
    return names;
  }

  static void send_batch(ShellWindow& w) {
    auto batch = w.outbox->queue.take();
    if (!batch) return;
    if (!on_app_origin(webkit_web_view_get_uri(w.view))) {
      // The page went elsewhere meanwhile: what waited is missed, as by a page that loads.
      w.outbox->queue.taken();
      while (w.outbox->queue.take()) w.outbox->queue.taken();
      w.outbox->queue.settle_all();
      return;
    }
    Json waits = Json::array();
    auto* call = new PageCall{w.outbox, {}};
    for (const auto& [index, name] : batch->waits) {
      waits.push_back(Json::array({index, name}));
      call->names.push_back(name);
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "batch", "s", batch->text.c_str());
    g_variant_dict_insert(&args, "wait", "s",
                          batch->waits.empty() ? "" : tep_core::json::dump(waits).c_str());
    // Held by a reference of our own, whether or not the call sinks the floating one.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(
        w.view, "return window.__vexa_deliver ? window.__vexa_deliver(batch, wait) : null;", -1,
        arguments, nullptr, nullptr, nullptr, &Impl::on_batch_taken, call);
    g_variant_unref(arguments);
    // Right behind the batch, so that the page can tell its settles as soon as it knows them.
    ask_settled(w);
  }

  // The page has handed out the batch (or could not take it: a page that is loading). The
  // next batch goes at once. The answer names the entries whose listeners settled while the
  // page handed the batch out; the others are told by the settle calls.
  static void on_batch_taken(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    DeliveryQueue& queue = call->outbox->queue;
    if (error) {
      g_error_free(error);
      queue.settle(call->names);  // the page never took them
    } else {
      queue.settle(answered_names(value));
    }
    if (value) g_object_unref(value);
    queue.taken();
    if (ShellWindow* w = call->outbox->window) {
      send_batch(*w);
      ask_settled(*w);
    }
  }

  // Keeps calls waiting in the page for the settling of entries the window waits for.
  static void ask_settled(ShellWindow& w) {
    while (w.outbox->queue.wants_settle_call()) {
      w.outbox->queue.settle_call_sent();
      webkit_web_view_call_async_javascript_function(
          w.view, "return window.__vexa_settled ? window.__vexa_settled() : null;", -1, nullptr,
          nullptr, nullptr, nullptr, &Impl::on_settled, new PageCall{w.outbox, {}});
    }
  }

  // A page that cannot answer (it reloaded, went elsewhere, or has no bridge) settles none of
  // what waits: those notices run, so no terminal waits for a page that is gone.
  static void on_settled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    DeliveryQueue& queue = call->outbox->queue;
    queue.settle_call_answered();
    auto names = error ? std::vector<std::uint64_t>{} : answered_names(value);
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    if (names.empty()) {
      queue.settle_all();
    } else {
      queue.settle(names);
    }
    if (ShellWindow* w = call->outbox->window) ask_settled(*w);
  }

  // ---- the scheme -------------------------------------------------------------
  ShellWindow* window_of(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->handle_request(request);
  }

  void handle_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string path = webkit_uri_scheme_request_get_path(request)
                                 ? webkit_uri_scheme_request_get_path(request)
                                 : "/";
    if (!on_app_origin(uri)) {
      finish_request(request, 404, "text/plain; charset=utf-8", "not found", false);
      return;
    }
    const bool post = method && std::strcmp(method, "POST") == 0;
    if (post && path.rfind(kInvokePrefix, 0) == 0) {
      handle_invoke(request, tep_core::percent_decode(path.substr(std::strlen(kInvokePrefix))));
      return;
    }
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      finish_request(request, 405, "text/plain; charset=utf-8", "method not allowed", false);
      return;
    }
    auto asset = asset_lookup(path);
    if (!asset) {
      finish_request(request, 404, "text/plain; charset=utf-8", asset.error().message(), false);
      return;
    }
    finish_request(request, 200, asset->content_type.c_str(), asset->bytes, false);
  }

  void handle_invoke(WebKitURISchemeRequest* request, std::string command) {
    // Commands come only from the top-level documents of our own windows: the
    // web view must be ours and show our origin, and the request must come from
    // that origin (a frame of another origin, or a sandboxed one, sends its own).
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* w = view ? window_of(view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!w || !on_app_origin(webkit_web_view_get_uri(view)) ||
        (origin && std::strcmp(origin, kAppOrigin) != 0)) {
      finish_answer(request, 403, InvokeAnswer::reject(kForeignInvoke));
      report_refusal(w, command, origin);
      return;
    }

    Invoke call;
    call.command = std::move(command);
    call.window_label = w->label;
    if (headers) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        call.headers[tep_core::to_lower_ascii(name)] = value;
      }
    }
    std::optional<std::string> read = read_body(request, kMaxInvokeBody);
    auto type = call.headers.find("content-type");
    const bool raw =
        type != call.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
    if (auto refused = read ? take_arguments(call, std::move(*read), raw)
                            : std::optional<Refusal>(too_large(call.command))) {
      finish_answer(request, refused->status, InvokeAnswer::reject(refused->sentence));
      return;
    }
    call.responder = responder_for(request, call.command);
    dispatch(std::move(call));
  }

  // Reports a refused invoke to the test bridge's event stream (never to a page): a refused
  // frame cannot read its answer, so the end-to-end tests learn of the refusal here.
  void report_refusal(ShellWindow* w, const std::string& command, const char* origin) {
    if (!test_bridge) return;
    Json refusal = Json::object();
    refusal["command"] = command;
    refusal["status"] = 403;
    refusal["origin"] = origin ? Json(origin) : Json(nullptr);
    test_bridge->publish(w ? w->label : "", "__test_bridge:invoke-refused", refusal);
  }

  // What the script message handler of one window's content needs to find the window.
  struct MessageTarget {
    std::weak_ptr<Impl> impl;
    std::string label;
  };

  static gboolean on_invoke_message(WebKitUserContentManager* content, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* target = static_cast<MessageTarget*>(data);
    auto impl = target->impl.lock();
    if (!impl) {
      webkit_script_message_reply_return_error_message(reply, "The application is shutting down.");
      return TRUE;
    }
    ShellWindow* w = impl->find(target->label);
    // A window opened later under the same label has content of its own.
    if (w && webkit_web_view_get_user_content_manager(w->view) != content) w = nullptr;
    impl->handle_invoke_message(w, value, reply);
    return TRUE;
  }

  // Main thread. A command from the door script of a window's top frame (bridge_script.cpp):
  // "<command as a JSON string>\n<arguments text>". Only that script reaches the handler,
  // since it is registered in the door's world alone; the window must still be ours and
  // show our origin. Refusals and answers are those of the fetch road, as the same text.
  void handle_invoke_message(ShellWindow* w, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    const auto refuse = [&](const std::string& sentence) {
      finish_reply(reply, context, InvokeAnswer::reject(sentence));
    };
    if (!jsc_value_is_string(value)) return refuse("The command could not be read.");
    const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        jsc_value_to_string_as_bytes(value), &g_bytes_unref);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    const std::string_view text = data ? std::string_view(data, size) : std::string_view{};
    const std::size_t cut = text.find('\n');
    std::optional<Json> command;
    if (cut != std::string_view::npos) {
      if (auto parsed = tep_core::json::parse(text.substr(0, cut)); parsed && parsed->is_string())
        command = std::move(*parsed);
    }
    if (!command) return refuse("The command could not be read.");
    if (!w || !on_app_origin(webkit_web_view_get_uri(w->view))) {
      refuse(kForeignInvoke);
      report_refusal(w, command->get<std::string>(), nullptr);
      return;
    }
    Invoke call;
    call.command = command->get<std::string>();
    call.window_label = w->label;
    auto refused = take_arguments(call, std::string(text.substr(cut + 1)), false);
    if (refused) return refuse(refused->sentence);
    call.responder = responder_for(reply, context, call.command);
    dispatch(std::move(call));
  }

  // Main thread. Plugin commands pass the permission table and stay in the
  // shell; everything else goes to the application's handler.
  void dispatch(Invoke call) {
    Responder responder = call.responder;
    if (call.command.rfind("plugin:", 0) == 0) {
      auto admitted = acl::check(call.command, call.window_label, acl::CallerContext::Local);
      if (!admitted) return responder(InvokeAnswer::reject(admitted.error().message()));
      plugins::handle(*this, std::move(call));
      return;
    }
    if (!set_up) return responder(InvokeAnswer::reject(kStillStarting));
    // Only for the refusals below: a name of any length comes back cut.
    const std::string name = tep_core::echo_cut(call.command);
    if (!command_handler) {
      return responder(InvokeAnswer::reject("Command " + name + " not found"));
    }
    try {
      if (!command_handler(std::move(call))) {
        responder(InvokeAnswer::reject("Command " + name + " not found"));
      }
    } catch (const std::exception& e) {
      responder(InvokeAnswer::reject("The command " + name + " failed: " + e.what()));
    } catch (...) {
      responder(InvokeAnswer::reject("The command " + name + " failed."));
    }
  }

  // ---- life cycle -------------------------------------------------------------
  void ready() {
    for (const auto& config : options.windows) {
      auto opened = open_window(config);
      if (!opened) fatal(opened.error().message());
    }
    if (setup_hook) {
      auto status = setup_hook();
      if (!status) fatal(status.error().message());
    }
    set_up = true;
    start_test_bridge();
    fire_run(RunEventKind::Ready);
  }

  // Main thread, after setup: a test that sees the bridge listening may call any
  // command at once. Its calls reach the same dispatch as the pages, on the main
  // thread, with the window label the test named.
  void start_test_bridge() {
    if (!options.test_bridge) return;
    std::weak_ptr<Impl> weak = self;
    test_bridge = TestBridge::start_logged(*options.test_bridge, [weak](Invoke call) {
      post_to_main([weak, call = std::move(call)]() mutable {
        if (auto impl = weak.lock()) {
          if (call.command == TestBridge::kEvalCommand) {
            impl->run_test_script(std::move(call));
          } else {
            impl->dispatch(std::move(call));
          }
        } else {
          call.responder(InvokeAnswer::reject("The application is shutting down."));
        }
      });
    });
  }

  // Main thread. Runs a test's script (only the test bridge sends these) as the body of
  // an async function in the window's page and answers its result as JSON, so a test can
  // act as the page itself, hostile or not.
  void run_test_script(Invoke call) {
    ShellWindow* w = find(call.window_label);
    if (!w) {
      call.responder(InvokeAnswer::reject("There is no window " + call.window_label + "."));
      return;
    }
    const std::string script = call.args["script"].get<std::string>();
    auto* responder = new Responder(std::move(call.responder));
    webkit_web_view_call_async_javascript_function(
        w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            const std::string message = error ? error->message : "no reason given";
            if (error) g_error_free(error);
            (*respond)(InvokeAnswer::reject("The script failed: " + message));
            return;
          }
          Json answer = nullptr;
          if (!jsc_value_is_undefined(value)) {
            if (char* text = jsc_value_to_json(value, 0)) {
              if (auto parsed = tep_core::json::parse(text)) answer = std::move(*parsed);
              g_free(text);
            }
          }
          g_object_unref(value);
          (*respond)(InvokeAnswer::resolve(std::move(answer)));
        },
        responder);
  }

  [[noreturn]] static void fatal(const std::string& text) {
    std::fprintf(stderr, "Quamor could not start: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

  // Main thread. Runs the exit-requested hook, closes every window, runs the
  // exit hook and leaves the loop; a second request while leaving is ignored.
  void begin_exit(int code, bool then_restart) {
    if (exiting) return;
    exiting = true;
    exit_code = code;
    if (then_restart) restart_pending = true;
    fire_run(RunEventKind::ExitRequested);
    dialogs::close_all();
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows) open.push_back(w->window);
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    fire_run(RunEventKind::Exit);
    if (loop_running) {
      gtk_main_quit();
    } else {
      quit_before_loop = true;
    }
  }

  [[noreturn]] void exec_self() {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The new image should start with the signal mask a fresh process has.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(exe_path.empty() ? "/proc/self/exe" : exe_path.c_str(), args.data());
    std::fprintf(stderr, "Quamor could not start again: %s\n", std::strerror(errno));
    std::_Exit(1);
  }
};

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::create(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
      return fail(
          "Quamor needs a graphical display, and none could be opened (DISPLAY and "
          "WAYLAND_DISPLAY are not set).");
    }
    return fail(std::string("Quamor needs a graphical display, and the display ") +
                (display && *display ? display : wayland) + " could not be opened.");
  }
  auto impl = std::make_shared<Impl>();
  impl->graphics_decided = std::async(std::launch::async, choose_graphics);
  impl->info = {options.product_name, options.version, options.application_id, options.data_dir};
  impl->argv = own_command_line();
  // The path the executable was started from. A restart after an update runs what is
  // installed there now; /proc/self/exe would run the replaced image again.
  {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) impl->exe_path = exe.string();
  }

  // The web views keep cookies, storage and caches in a private folder of the
  // application's data folder.
  const fs::path base = options.data_dir / "webview";
  for (const fs::path& folder : {base / "data", base / "cache"}) {
    if (auto made = tep_core::ensure_dirs(folder, tep_core::FileMode::Private); !made) {
      return fail("The folder " + folder.string() +
                  " could not be created: " + made.error().message() + ".");
    }
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                      "base-cache-directory", (base / "cache").c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every page comes from the embedded files, which the shell answers from memory, and
  // the interface never navigates back and forth: the memory cache and the back-forward
  // cache of a browser would only hold copies in the web process. The document viewer
  // model turns both off; it has to be chosen before the first web process starts.
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl->context, kAppScheme, &Impl::on_scheme_request,
                                         impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  GtkSettings* settings = gtk_settings_get_default();
  g_object_get(settings, "gtk-application-prefer-dark-theme", &impl->initial_prefer_dark, nullptr);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(&Impl::on_theme_changed), impl.get());
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&Impl::on_theme_changed),
                   impl.get());

  impl->options = std::move(options);
  impl->self = impl;
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}
void GtkShell::set_window_event_hook(std::function<void(WindowEvent&)> hook) {
  impl_->window_hook = std::move(hook);
}
void GtkShell::set_run_event_hook(std::function<void(RunEventKind)> hook) {
  impl_->run_hook = std::move(hook);
}
void GtkShell::set_setup_hook(std::function<Status()> hook) { impl_->setup_hook = std::move(hook); }

int GtkShell::run() {
  auto impl = impl_;
  post_to_main([impl] { impl->ready(); });
  if (!impl->quit_before_loop) {
    impl->loop_running = true;
    gtk_main();
    impl->loop_running = false;
  }
  if (impl->restart_pending) impl->exec_self();
  return impl->exit_code;
}

bool GtkShell::restart_requested() const { return impl_->restart_pending; }

Status GtkShell::create_window(const WindowConfig& config) {
  if (g_main_context_is_owner(g_main_context_default())) return impl_->open_window(config);
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  auto impl = impl_;
  post_to_main([impl, config, done] { done->set_value(impl->open_window(config)); });
  return result.get();
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  auto impl = impl_;
  post_to_main([impl, event, payload] { impl->deliver("event", "", event, payload); });
}

void GtkShell::emit_handled(const std::string& event, const Json& payload,
                            std::function<void()> handled) {
  auto impl = impl_;
  post_to_main([impl, event, payload, handled = std::move(handled)]() mutable {
    impl->deliver("event", "", event, payload, std::move(handled));
  });
}

void GtkShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (label.empty()) return;  // an empty label would mean every window
  auto impl = impl_;
  post_to_main([impl, label, event, payload] { impl->deliver("event", label, event, payload); });
}

void GtkShell::channel_send(const std::string& label, const std::string& channel_id,
                            const Json& message) {
  if (label.empty()) return;
  auto impl = impl_;
  post_to_main(
      [impl, label, channel_id, message] { impl->deliver("channel", label, channel_id, message); });
}

void GtkShell::show_window(const std::string& label) {
  auto impl = impl_;
  post_to_main([impl, label] {
    if (auto* w = impl->find(label)) {
      gtk_widget_show(w->window);
      gtk_window_deiconify(GTK_WINDOW(w->window));
      gtk_window_present(GTK_WINDOW(w->window));
    }
  });
}

void GtkShell::hide_window(const std::string& label) {
  auto impl = impl_;
  post_to_main([impl, label] {
    if (auto* w = impl->find(label)) gtk_widget_hide(w->window);
  });
}

// Main thread only: the flag is the window manager's last report, kept by the
// window-state handler.
bool GtkShell::is_fullscreen(const std::string& label) { return impl_->is_fullscreen(label); }

bool GtkShell::leave_fullscreen(const std::string& label) {
  {
    std::lock_guard lock(impl_->labels_mutex);
    const auto& labels = impl_->labels_copy;
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return false;
  }
  auto impl = impl_;
  post_to_main([impl, label] {
    if (auto* w = impl->find(label)) gtk_window_unfullscreen(GTK_WINDOW(w->window));
  });
  return true;
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels_copy;
}

void GtkShell::request_exit(int code) {
  auto impl = impl_;
  post_to_main([impl, code] { impl->begin_exit(code, false); });
}

void GtkShell::request_restart() {
  auto impl = impl_;
  post_to_main([impl] { impl->begin_exit(0, true); });
}

void GtkShell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

ResourceTable& GtkShell::resources() { return impl_->resource_table; }

DialogChoice GtkShell::save_file_dialog(const SaveDialogOptions& options) {
  return dialogs::save_file(&post_to_main, options, impl_->options.person_waits);
}

DialogChoice GtkShell::pick_folder_dialog() {
  return dialogs::pick_folder(&post_to_main, impl_->options.person_waits);
}

DialogChoice GtkShell::open_file_dialog() {
  return dialogs::open_file(&post_to_main, impl_->options.person_waits);
}

std::vector<Result<fs::path>> GtkShell::open_files_dialog() {
  return dialogs::open_files(&post_to_main, impl_->options.person_waits);
}

std::vector<Result<fs::path>> GtkShell::open_files_dialog(const std::vector<FileFilter>& filters) {
  return dialogs::open_files(&post_to_main, impl_->options.person_waits, filters);
}

std::vector<Result<fs::path>> GtkShell::open_folders_dialog() {
  return dialogs::open_folders(&post_to_main, impl_->options.person_waits);
}

}  // namespace vexa_workbench::shell
