/*
 * Splits a plugin command key into plugin and command, runs it against the PluginHost or directly
 * against GTK and GIO, and answers through the call's responder. Commands that finish at once are
 * answered before handle returns; clipboard reads and notifications pass the responder to a
 * callback that answers later. Many string arguments go through string_arg, which turns a missing
 * or mistyped one into a default. Window creation checks the page's label and address with
 * valid_label and app_page_path before the host sees them. The counter for listener ids is the one
 * value kept here that changes between calls.
 */
#include "apps/desktop/shell/plugins.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <map>

#include "core/base/json.hpp"

namespace vexa_workbench::shell::plugins {
namespace {

using Answer = InvokeAnswer;

// A value of another type counts as missing, so {"label": 5} yields the fallback instead of
// failing in get.
std::string string_arg(const Json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  if (it != args.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// Window commands name their target window with "label"; without one they act on
// the calling window.
std::string target_label(const Invoke& call) {
  // A label that is present but not a string also falls back to the calling window; an empty
  // string is kept as sent.
  return string_arg(call.args, "label", call.window_label);
}

std::string not_available(const std::string& key) {
  return key + " is not available on this platform.";
}

std::string no_window(const std::string& label) {
  return "There is no window labelled " + label + ".";
}

// The folders pages may ask for, by name or by the number the common path
// interface uses for them.
std::optional<std::filesystem::path> resolve_directory(const PluginHost& host, const Json& which) {
  // Numbers 19 and 20 have no entry and are refused like any number outside 1 to 23. A known
  // number becomes a name and then takes the same route as a name sent by the page: 3 turns into
  // "config" and ends at the user's configuration folder.
  static const std::map<int, std::string> numbers = {
      {1, "audio"},     {2, "cache"},    {3, "config"},     {4, "data"},     {5, "localData"},
      {6, "document"},  {7, "download"}, {8, "picture"},    {9, "public"},   {10, "video"},
      {11, "resource"}, {12, "temp"},    {13, "appConfig"}, {14, "appData"}, {15, "appLocalData"},
      {16, "appCache"}, {17, "appLog"},  {18, "desktop"},   {21, "home"},    {22, "runtime"},
      {23, "template"}};
  std::string name;
  if (which.is_number_integer()) {
    auto it = numbers.find(which.get<int>());
    if (it == numbers.end()) return std::nullopt;
    name = it->second;
  } else if (which.is_string()) {
    name = which.get<std::string>();
  } else {
    return std::nullopt;
  }
  namespace fs = std::filesystem;
  const auto& info = host.app_info();
  // GLib owns the returned string, so it is copied into a path and not freed. It is null when the
  // user's desktop setup does not define that folder, and the page then gets a rejection.
  auto special = [](GUserDirectory dir) -> std::optional<fs::path> {
    const char* p = g_get_user_special_dir(dir);
    if (!p) return std::nullopt;
    return fs::path(p);
  };
  // These three names share one folder, so what is stored under one of them also appears under the
  // others.
  if (name == "appData" || name == "appLocalData" || name == "appConfig") return info.data_dir;
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / info.identifier;
  if (name == "appLog") return info.data_dir / "logs";
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "runtime") return fs::path(g_get_user_runtime_dir());
  if (name == "resource") {
    std::error_code ec;
    // On Linux this link points to the running executable, so the resource folder is the one
    // holding it, whatever the working directory. The error_code overload turns a failed read into
    // an empty result instead of an exception.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  return std::nullopt;
}

// Carries the responder through GTK's untyped callback pointer. It is allocated for one request
// and owned by the callback that receives it.
struct ClipboardRead {
  Responder responder;
};

void clipboard_read_text(Responder responder) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes ownership back from the raw pointer, so both branches free the request on return.
        std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
        if (!text) {
          read->responder(Answer::reject("The clipboard holds no text."));
        } else {
          // The text belongs to GTK and lasts only for the duration of the callback, hence the
          // copy.
          read->responder(Answer::resolve(std::string(text)));
        }
      },
      new ClipboardRead{std::move(responder)});
}

// Notifications go to the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Without one the call fails with a sentence rather than
// pretending the person was told.
void notify(const PluginHost& host, const Json& args, Responder responder) {
  // The options may come flat or under "options".
  const Json& options =
      args.contains("options") && args["options"].is_object() ? args["options"] : args;
  // Without a title the notification is headed by the product name.
  std::string title = string_arg(options, "title", host.app_info().product_name);
  std::string body = string_arg(options, "body");
  GError* error = nullptr;
  // Blocks while the connection is set up. The result is a reference to a connection shared within
  // the process, which is given back at the end of this function.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    // The message is copied before the error that owns it is freed.
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    responder(
        Answer::reject("Notifications cannot be shown: the desktop session bus is not "
                       "available (" +
                       why + ")."));
    return;
  }
  // The null pointers become an empty action list and an empty hint table. The 0 asks for a new
  // notification rather than replacing one, and -1 leaves the display time to the service. The
  // variant is floating, so the call below takes it over and no unref is needed here.
  GVariant* params = g_variant_new("(susssasa{sv}i)", host.app_info().product_name.c_str(), 0u, "",
                                   title.c_str(), body.c_str(), nullptr, nullptr, -1);
  // Sends the request without waiting and allows 5000 ms for the answer. A reply that is not a
  // single unsigned number, "(u)", reaches the callback as an error.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Frees the heap copy of the responder on both the failure and the success path.
        std::unique_ptr<Responder> reply(static_cast<Responder*>(data));
        GError* err = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (value == nullptr) {
          std::string why = err ? err->message : "no answer";
          if (err) g_error_free(err);
          (*reply)(
              Answer::reject("The notification could not be shown: no notification service "
                             "answered (" +
                             why + ")."));
          return;
        }
        // The number in the reply is dropped: the page learns that the service took the
        // notification but gets no handle to it.
        g_variant_unref(value);
        (*reply)(Answer::resolve(nullptr));
      },
      new Responder(std::move(responder)));
  // The pending call holds its own reference to the connection, so releasing this one does not cut
  // it short.
  g_object_unref(bus);
}

// Takes its options nested or flat, as notify does, and answers synchronously with null on
// success.
Answer create_window(PluginHost& host, const Invoke& call) {
  const Json& options = call.args.contains("options") && call.args["options"].is_object()
                            ? call.args["options"]
                            : call.args;
  WindowConfig config;
  config.label = string_arg(options, "label");
  if (config.label.empty()) config.label = string_arg(call.args, "label");
  // This also stops a call that gave no label in either place, since an empty label is not valid.
  if (!valid_label(config.label)) {
    return Answer::reject(
        "A window label may hold only letters, digits, \"-\", \"/\", \":\" and \"_\".");
  }
  auto page = app_page_path(string_arg(options, "url", "index.html"));
  if (!page) return Answer::reject("Windows can show only the application's own pages.");
  config.url = *page;
  config.title = string_arg(options, "title", host.app_info().product_name);
  // Reads a size as a whole number of at least 1, dropping fractions: 640.9 becomes 640 and 0.4
  // becomes 1. The fallback bypasses that lower bound, so a minimum size of 0 arises only when the
  // page gives no number.
  auto number = [&](const char* key, int fallback) {
    auto it = options.find(key);
    if (it != options.end() && it->is_number())
      return std::max(1, static_cast<int>(it->get<double>()));
    return fallback;
  };
  config.width = number("width", 800);
  config.height = number("height", 600);
  config.min_width = number("minWidth", 0);
  config.min_height = number("minHeight", 0);
  // Without a boolean here, the default in WindowConfig stays in force.
  if (auto it = options.find("center"); it != options.end() && it->is_boolean())
    config.center = it->get<bool>();
  // The host can still refuse a request that passed the checks above; its error then goes to the
  // page as JSON.
  auto created = host.create_window(config);
  if (!created) return Answer::reject(created.error().to_json());
  return Answer::resolve(nullptr);
}

}  // namespace

// The limit of 200 counts bytes. The ASCII test ignores the locale, so both UTF-8 bytes of "ü" are
// refused.
bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 200) return false;
  for (unsigned char c : label) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Outside the origin, a colon before the first "/", "?" or "#" marks a scheme. In
// "javascript:alert(1)" the colon is at 10 and no delimiter follows, so it is refused; in
// "/viewer?id=1&x=a:b" the delimiter at 0 precedes the colon at 16, so it passes. With no colon,
// find gives npos, which is not less than any position.
std::optional<std::string> app_page_path(const std::string& url) {
  std::string path = url;
  const std::string origin = kAppOrigin;
  if (path.rfind(origin, 0) == 0) {
    path = path.substr(origin.size());
    if (!path.empty() && path[0] != '/' && path[0] != '?' && path[0] != '#') return std::nullopt;
  } else if (path.find("://") != std::string::npos || path.rfind("//", 0) == 0 ||
             path.find(':') < path.find_first_of("/?#")) {
    // Another scheme ("https:", "file:", "javascript:") or a network-path reference.
    return std::nullopt;
  }
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  // A backslash is refused anywhere, including in the query or fragment.
  if (path.find('\\') != std::string::npos) return std::nullopt;
  // The result has no leading slash but keeps its query and fragment. The bare origin gives an
  // empty path, which is a valid result and differs from nothing.
  return path;
}

// Expects a key that begins with "plugin:", since the code below skips seven characters without
// comparing them. Each branch must answer once and then return, because a responder may be used
// only once.
void handle(PluginHost& host, Invoke call) {
  const std::string& key = call.command;
  const auto bar = key.find('|');
  // For "plugin:window|show" the bar is at 13, so the plugin is the 13 - 7 = 6 characters "window"
  // and the command is "show". Without a bar both are empty and the call reaches the rejection at
  // the end.
  const std::string plugin = key.substr(7, bar == std::string::npos ? 0 : bar - 7);
  const std::string command = bar == std::string::npos ? "" : key.substr(bar + 1);
  // Refers to call by reference, so it must not outlive this function or be used after
  // call.responder has been moved away.
  auto respond = [&](Answer a) { call.responder(std::move(a)); };
  const std::string label = target_label(call);

  if (plugin == "window") {
    // Comes before the window check because it needs no target. The commands after it, set_theme
    // included, are refused when the target window does not exist.
    if (command == "get_all_windows") return respond(Answer::resolve(host.labels()));
    if (!host.has_window(label)) return respond(Answer::reject(no_window(label)));
    if (command == "show") {
      host.show(label);
    } else if (command == "unminimize") {
      host.unminimize(label);
    } else if (command == "set_focus") {
      host.focus(label);
    } else if (command == "close") {
      host.close(label);
    } else if (command == "internal_toggle_maximize") {
      host.toggle_maximize(label);
    } else if (command == "start_dragging") {
      host.start_dragging(label);
    } else if (command == "is_fullscreen") {
      return respond(Answer::resolve(host.is_fullscreen(label)));
    } else if (command == "is_visible") {
      return respond(Answer::resolve(host.is_visible(label)));
    } else if (command == "is_minimized") {
      return respond(Answer::resolve(host.is_minimized(label)));
    } else if (command == "is_focused") {
      return respond(Answer::resolve(host.is_focused(label)));
    } else if (command == "set_theme") {
      // "value" takes precedence over "theme". Null or a missing argument leaves the theme empty,
      // which means following the system.
      auto it = call.args.find("value");
      if (it == call.args.end()) it = call.args.find("theme");
      std::optional<std::string> theme;
      if (it != call.args.end() && it->is_string()) theme = it->get<std::string>();
      if (theme && *theme != "light" && *theme != "dark") {
        return respond(Answer::reject("The theme must be \"light\", \"dark\" or null."));
      }
      host.set_theme(theme);
    } else {
      return respond(Answer::reject(not_available(key)));
    }
    // Shared answer of the commands that return no value. For close it means that the window was
    // asked to close, which may still be prevented.
    return respond(Answer::resolve(nullptr));
  }

  if (plugin == "webview") {
    if (command == "create_webview_window") return respond(create_window(host, call));
    if (command == "set_webview_zoom") {
      auto it = call.args.find("value");
      if (it == call.args.end() || !it->is_number() || it->get<double>() <= 0) {
        return respond(Answer::reject("The zoom must be a positive number."));
      }
      // The label is not checked here; a failure for it would come back in the host's status.
      auto zoomed = host.set_zoom(label, it->get<double>());
      if (!zoomed) return respond(Answer::reject(zoomed.error().to_json()));
      return respond(Answer::resolve(nullptr));
    }
    if (command == "get_all_webviews") return respond(Answer::resolve(host.labels()));
    return respond(Answer::reject(not_available(key)));
  }

  if (plugin == "event") {
    if (command == "listen") {
      // Listening lives in the page; the id lets the page pair listen and unlisten.
      static std::atomic<uint64_t> next_id{1};
      // One counter serves all windows, so no two listen calls get the same id while the process
      // runs.
      return respond(Answer::resolve(next_id++));
    }
    if (command == "unlisten") return respond(Answer::resolve(nullptr));
    const std::string event = string_arg(call.args, "event");
    // The name is checked before the command, so an unknown event command without a name is
    // answered with this sentence.
    if (event.empty()) return respond(Answer::reject("An event needs a name."));
    Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
    if (command == "emit") {
      host.emit_event("", event, payload);
      return respond(Answer::resolve(nullptr));
    }
    if (command == "emit_to") {
      // The target is a label, or an object naming one.
      std::string target;
      auto it = call.args.find("target");
      if (it != call.args.end() && it->is_string()) target = it->get<std::string>();
      if (it != call.args.end() && it->is_object()) target = string_arg(*it, "label");
      if (target.empty()) return respond(Answer::reject("emit_to needs a target window label."));
      // A target window that is gone is not an error: the event is dropped and the call still
      // resolves.
      if (host.has_window(target)) host.emit_event(target, event, payload);
      return respond(Answer::resolve(nullptr));
    }
    return respond(Answer::reject(not_available(key)));
  }

  if (plugin == "clipboard-manager") {
    // The responder moves into the pending request, so respond must not be used after this.
    if (command == "read_text") return clipboard_read_text(std::move(call.responder));
    if (command == "write_text") {
      // The text may come directly or as data.plainText.text, and the nested form wins: with "a"
      // directly and "b" nested, "b" is written. If the nested text is missing, the direct one
      // stays.
      std::string text = string_arg(call.args, "text");
      if (call.args.contains("data") && call.args["data"].is_object()) {
        const Json& data = call.args["data"];
        if (data.contains("plainText") && data["plainText"].is_object()) {
          text = string_arg(data["plainText"], "text", text);
        }
      }
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      // Asks for the text to be kept by the desktop's clipboard manager, so that it can outlive
      // this process.
      gtk_clipboard_store(clipboard);
      return respond(Answer::resolve(nullptr));
    }
    return respond(Answer::reject(not_available(key)));
  }

  if (plugin == "notification") {
    if (command == "notify" || command == "show") return notify(host, call.args, call.responder);
    // Permission is reported as granted without asking the desktop; whether a notification can be
    // shown emerges when notify runs.
    if (command == "is_permission_granted") return respond(Answer::resolve(true));
    if (command == "request_permission" || command == "permission_state" ||
        command == "check_permissions") {
      return respond(Answer::resolve("granted"));
    }
    return respond(Answer::reject(not_available(key)));
  }

  if (plugin == "resources" && command == "close") {
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned())
      return respond(Answer::reject("A resource to close needs its number (rid)."));
    // Uses the calling window's label and not the "label" argument, so a page closes resources of
    // its own window only.
    if (!host.resources().close(call.window_label, rid->get<std::uint32_t>()))
      return respond(Answer::reject("This window has no resource " +
                                    std::to_string(rid->get<std::uint64_t>()) + "."));
    return respond(Answer::resolve(nullptr));
  }

  if (plugin == "app") {
    const auto& info = host.app_info();
    if (command == "version") return respond(Answer::resolve(info.version));
    if (command == "name") return respond(Answer::resolve(info.product_name));
    if (command == "identifier") return respond(Answer::resolve(info.identifier));
    if (command == "supports_multiple_windows") return respond(Answer::resolve(true));
    return respond(Answer::reject(not_available(key)));
  }

  if (plugin == "process" && command == "restart") {
    // The answer is handed over before the restart begins, since the page may not be there to
    // receive it afterwards.
    respond(Answer::resolve(nullptr));
    host.restart();
    return;
  }

  if (plugin == "path") {
    if (command == "resolve_directory") {
      // A missing argument becomes null, which resolve_directory refuses like an unknown folder.
      auto dir = resolve_directory(host, call.args.value("directory", Json(nullptr)));
      if (!dir) return respond(Answer::reject("That folder is not known on this system."));
      std::filesystem::path result = *dir;
      std::string sub = string_arg(call.args, "path");
      if (!sub.empty()) result /= sub;
      return respond(Answer::resolve(result.string()));
    }
    if (command == "join") {
      auto it = call.args.find("paths");
      if (it == call.args.end() || !it->is_array()) {
        return respond(Answer::reject("join needs a list of paths."));
      }
      // Parts that are not strings are skipped, and an absolute part replaces what was joined
      // before it.
      std::filesystem::path joined;
      for (const auto& part : *it) {
        if (part.is_string()) joined /= part.get<std::string>();
      }
      // Normalising works on the text alone, without touching the disk: "/a", "b" and "../c" join
      // to "/a/b/../c" and give "/a/c".
      return respond(Answer::resolve(joined.lexically_normal().string()));
    }
    return respond(Answer::reject(not_available(key)));
  }

  // Reached by unknown plugins, and by resources and process commands other than close and
  // restart, whose conditions test the command too.
  respond(Answer::reject(not_available(key)));
}

}  // namespace vexa_workbench::shell::plugins
