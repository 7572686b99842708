// The reference window of the interface benchmarks: the least a GTK3 + WebKitGTK 4.1
// program can do to show a page. It opens one window of the application's size with one
// web view, loads a small static page with a heading, a paragraph and a button, and
// prints "<milliseconds since the epoch> interactive" on standard output once the page
// has drawn its first frame (the page's requestAnimationFrame after DOMContentLoaded,
// the same moment the application's page reports as "interface interactive").
//
// Web data and caches live under the XDG folders of the environment, so the benchmark's
// private home keeps runs apart. Anything the application does beyond this is what
// bench/ui_bench.py measures against it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kPage = R"__HTML__(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Reference</title>
<style>
  body { font: 16px system-ui, sans-serif; margin: 0; }
  main { max-width: 640px; margin: 12vh auto; padding: 24px; }
</style>
</head>
<body>
<main>
  <h1>Reference window</h1>
  <p>A small static page to measure a bare web view against.</p>
  <button type="button">Nothing</button>
</main>
<script>
  document.addEventListener('DOMContentLoaded', function () {
    requestAnimationFrame(function () {
      window.webkit.messageHandlers.bench.postMessage('interactive');
    });
  });
</script>
</body>
</html>
)__HTML__";

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("%lld interactive\n", now_ms());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
