// The computer-use helper's X11 backend beside its floors, in one desktop session (run it
// under native/computer-use-macos/x11_tests/x11_session): getAppState of the GTK3 test
// program's main window against a plain libatspi walk reading the same attributes of the
// same tree; a click from request to answer against one getAppState of the same window; the
// capture and bounded PNG of a 1280x800 window against one bare XGetImage of it plus one
// libpng encode of the result. Each pair is measured in the same round. The D-Bus round
// trips of a render are counted by wrapping libdbus's two calls that wait for a reply, and
// set beside the distinct (element, attribute) pairs the render asked the backend for. Last,
// getAppState of Debian's Chromium on a long page against the plain walk of that window.
// Besides the readable lines it prints one "name value" line per figure for bench/run.
//
//   computer_use_x11_bench <cu-test-app> [--rounds N] [--browser-rounds N]
#include <dlfcn.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/forwarding_accessibility.hpp"

// X11 defines macros (Status, None, Bool) that the helper's headers use as names: after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi.h>
#include <png.h>

// ---- D-Bus round trips ---------------------------------------------------------------------
// libatspi calls these two libdbus functions for every method call that waits for its
// answer, and the backend's own connection GDBus's one. The executable's definitions come first in
// the symbol search, so each call is counted here and passed on to libdbus.
namespace {
std::atomic<long> dbus_round_trips{0};
template <class Fn>
Fn real_dbus(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
struct DBusConnection;
struct DBusMessage;
struct DBusError;
struct DBusPendingCall;
DBusMessage* dbus_connection_send_with_reply_and_block(DBusConnection* connection,
                                                       DBusMessage* message, int timeout,
                                                       DBusError* error) {
  using Fn = DBusMessage* (*)(DBusConnection*, DBusMessage*, int, DBusError*);
  static const Fn real = real_dbus<Fn>("dbus_connection_send_with_reply_and_block");
  ++dbus_round_trips;
  return real(connection, message, timeout, error);
}
// The states are read over a GDBus connection of the backend's own: its calls count too.
GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name,
                                      const gchar* object_path, const gchar* interface_name,
                                      const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags,
                                      gint timeout_msec, GCancellable* cancellable,
                                      GError** error) {
  using Fn =
      GVariant* (*)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*, GError**);
  static const Fn real = real_dbus<Fn>("g_dbus_connection_call_sync");
  ++dbus_round_trips;
  return real(connection, bus_name, object_path, interface_name, method_name, parameters,
              reply_type, flags, timeout_msec, cancellable, error);
}
unsigned int dbus_connection_send_with_reply(DBusConnection* connection, DBusMessage* message,
                                             DBusPendingCall** pending, int timeout) {
  using Fn = unsigned int (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
  static const Fn real = real_dbus<Fn>("dbus_connection_send_with_reply");
  ++dbus_round_trips;
  return real(connection, message, pending, timeout);
}
}

namespace {

using tep_core::Json;

// The platform backend with its attribute reads recorded: the distinct (element, attribute)
// pairs a render asked for.
class CountingBackend final : public tep_computer_use::Backend {
 public:
  explicit CountingBackend(tep_computer_use::Backend& inner) : inner_(inner), ax_(inner) {}
  tep_computer_use::Accessibility& accessibility() override { return ax_; }
  tep_computer_use::Workspace& workspace() override { return inner_.workspace(); }
  tep_computer_use::Input& input() override { return inner_.input(); }
  tep_computer_use::Pasteboard& pasteboard() override { return inner_.pasteboard(); }
  tep_computer_use::Capture& capture() override { return inner_.capture(); }
  tep_computer_use::Clock& clock() override { return inner_.clock(); }
  bool accessibility_trusted() override { return inner_.accessibility_trusted(); }
  bool screen_capture_trusted() override { return inner_.screen_capture_trusted(); }
  std::string platform() const override { return inner_.platform(); }
  void reset() { ax_.pairs.clear(); }
  std::size_t distinct_pairs() const { return ax_.pairs.size(); }

 private:
  struct Counting final : tep_computer_use::testing::ForwardingAccessibility {
    explicit Counting(tep_computer_use::Backend& inner)
        : ForwardingAccessibility(inner.accessibility()) {}
    std::unordered_set<std::string> pairs;
    tep_computer_use::AttributeRead read(const tep_computer_use::ElementRef& e,
                                         const std::string& a) override {
      if (e) pairs.insert(std::to_string(e->identity_hash()) + " " + a);
      return ForwardingAccessibility::read(e, a);
    }
  };
  tep_computer_use::Backend& inner_;
  Counting ax_;
};
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// The plain walk: every node's role, name, description, states, extents and children, and
// the text of text roles, straight through libatspi.
std::size_t walk(AtspiAccessible* node, int depth) {
  if (!node || depth > 64) return 0;
  std::size_t count = 1;
  g_free(atspi_accessible_get_role_name(node, nullptr));
  g_free(atspi_accessible_get_name(node, nullptr));
  g_free(atspi_accessible_get_description(node, nullptr));
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) g_object_unref(states);
  if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
    if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr))
      g_free(r);
    g_object_unref(component);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    g_free(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    count += walk(child, depth + 1);
    if (child) g_object_unref(child);
  }
  return count;
}

AtspiAccessible* window_of(pid_t pid, const std::string& title) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      const gint windows = atspi_accessible_get_child_count(app, nullptr);
      for (gint w = 0; w < windows && !found; ++w) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
        gchar* name = window ? atspi_accessible_get_name(window, nullptr) : nullptr;
        // The title, or its start: a browser's frame adds its own name after the page's.
        if (name && std::string(name).rfind(title, 0) == 0)
          found = window;
        else if (window)
          g_object_unref(window);
        g_free(name);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// One bare XGetImage of the window and one libpng encode of its pixels.
double bare_capture(Display* d, Window window, std::size_t& bytes) {
  const auto start = Steady::now();
  XWindowAttributes a;
  XGetWindowAttributes(d, window, &a);
  XImage* image = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return -1;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(a.width) * a.height * 4);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * a.width + x) * 4];
      o[0] = (p >> 16) & 0xFF;
      o[1] = (p >> 8) & 0xFF;
      o[2] = p & 0xFF;
      o[3] = 255;
    }
  XDestroyImage(image);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = a.width;
  png.height = a.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr);
  bytes = size;
  return ms_since(start);
}

}  // namespace

// The plain walk runs in a process of its own: the helper's backend keeps libatspi on a
// thread of its own, and libatspi is not to be used from two threads at once. Each byte on
// `ask` runs one walk of the window of `pid` titled `title`; the answer is its time in
// milliseconds and the node count.
class Walker {
 public:
  // Forked before the helper's backend starts libatspi in this process (a child forked later
  // would share its bus connection); it waits for `target` to name the window.
  Walker() {
    if (::pipe(ask_) != 0 || ::pipe(tell_) != 0) return;
    child_ = ::fork();
    if (child_ != 0) {
      ::close(ask_[0]);
      ::close(tell_[1]);
      return;
    }
    // Only the parent's ends stay open in the parent, so closing them ends this loop.
    ::close(ask_[1]);
    ::close(tell_[0]);
    pid_t pid = 0;
    char title[256] = {};
    if (::read(ask_[0], &pid, sizeof pid) != sizeof pid ||
        ::read(ask_[0], title, sizeof title) != sizeof title)
      ::_exit(0);
    atspi_init();
    AtspiAccessible* plain_window = nullptr;
    const auto until = Steady::now() + std::chrono::seconds(120);
    while (!plain_window && Steady::now() < until) {
      plain_window = window_of(pid, title);
      if (!plain_window) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    char byte;
    while (::read(ask_[0], &byte, 1) == 1) {
      double answer[2] = {-1, 0};
      if (plain_window) {
        const auto t = Steady::now();
        answer[1] = static_cast<double>(::walk(plain_window, 0));
        answer[0] = ms_since(t);
      }
      if (::write(tell_[1], answer, sizeof answer) != sizeof answer) break;
    }
    ::_exit(0);
  }
  // Names the window to walk: the one of `pid` whose title starts with `title`.
  void target(pid_t pid, const std::string& title) {
    char text[256] = {};
    std::memcpy(text, title.data(), std::min(title.size(), sizeof text - 1));
    (void)!::write(ask_[1], &pid, sizeof pid);
    (void)!::write(ask_[1], text, sizeof text);
  }
  ~Walker() {
    ::close(ask_[1]);
    ::close(tell_[0]);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  double walk(std::size_t& nodes) {
    double answer[2] = {-1, 0};
    if (::write(ask_[1], "w", 1) != 1 || ::read(tell_[0], answer, sizeof answer) != sizeof answer)
      return -1.0;
    nodes = static_cast<std::size_t>(answer[1]);
    return answer[0];
  }

 private:
  int ask_[2] = {-1, -1}, tell_[2] = {-1, -1};
  pid_t child_ = -1;
};

// A long page for the browser: headings, paragraphs and links, about 1,500 nodes.
void write_long_page(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("<!doctype html><html><head><title>Long page</title></head><body>", f);
  for (int i = 0; i < 300; ++i)
    std::fprintf(f,
                 "<h2>Section %d</h2><p>Paragraph %d of the long page, with <a "
                 "href=\"#s%d\">link %d</a> inside.</p>",
                 i, i, i, i);
  std::fputs("<p>Long page end</p></body></html>", f);
  std::fclose(f);
}

int main(int argc, char** argv) {
  using namespace tep_computer_use;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: computer_use_x11_bench <cu-test-app> [--rounds N] [--browser-rounds N]\n");
    return 2;
  }
  int rounds = 30;
  int browser_rounds = 10;  // 0 leaves the browser out
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(3, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--browser-rounds")
      browser_rounds = std::max(0, std::atoi(argv[i + 1]));
  }

  const fs::path state = fs::temp_directory_path() / ("cu-bench-" + std::to_string(::getpid()));
  const pid_t app = ::fork();
  if (app == 0) {
    ::execl(argv[1], argv[1], "--state", state.c_str(), nullptr);
    ::_exit(127);
  }
  // Both walkers start now, before libatspi runs in this process; the browser's is told its
  // window once the browser runs.
  Walker walker, web_walker;
  walker.target(app, "Test Workbench");
  auto plain_walk = [&](std::size_t& nodes) { return walker.walk(nodes); };
  auto platform = make_platform_backend();
  CountingBackend counting(*platform);
  Backend* backend = &counting;
  Provider provider(counting);
  std::uint32_t window = 0;
  const auto deadline = Steady::now() + std::chrono::seconds(30);
  while (window == 0 && Steady::now() < deadline) {
    for (const auto& w : backend->workspace().windows())
      if (w.owner_pid == app && w.title == std::string("Test Workbench")) window = w.number;
    if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto stop = [&] {
    ::kill(app, SIGTERM);
    int status;
    ::waitpid(app, &status, 0);
    std::error_code ignored;
    fs::remove(state, ignored);
  };
  if (window == 0) {
    std::fprintf(stderr, "The test program's window did not appear within 30 seconds.\n");
    stop();
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  // The capture pair works on a 1280x800 window.
  XResizeWindow(d, window, 1280, 800);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const Json params{{"app", "pid:" + std::to_string(app)}, {"windowId", window}};
  Json quiet = params;
  quiet["noScreenshot"] = true;
  // Warm both sides once: the first read of a tree connects the backend.
  (void)provider.handle("getAppState", quiet);
  std::size_t nodes = 0;
  if (plain_walk(nodes) < 0) {
    std::fprintf(stderr, "The plain walk did not find the test program's window.\n");
    stop();
    return 1;
  }
  std::vector<double> ours, plain, capture, bare, click, state_beside_click;
  long trips = 0;
  std::size_t pairs = 0;
  std::size_t elements = 0, png_bytes = 0, bare_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    counting.reset();
    const long trips_before = dbus_round_trips.load();
    auto t = Steady::now();
    auto got = provider.handle("getAppState", quiet);
    ours.push_back(ms_since(t));
    trips = dbus_round_trips.load() - trips_before;
    pairs = counting.distinct_pairs();
    if (got) elements = (*got)["snapshot"]["elementCount"].get<std::size_t>();
    plain.push_back(plain_walk(nodes));

    // With the screenshot: the difference is the capture and the bounded PNG.
    t = Steady::now();
    auto shot = provider.handle("getAppState", params);
    const double with_shot = ms_since(t);
    capture.push_back(with_shot - ours.back());
    if (shot && (*shot)["screenshot"].is_object())
      png_bytes = (*shot)["screenshot"]["data"].get<std::string>().size() * 3 / 4;
    bare.push_back(bare_capture(d, window, bare_bytes));

    if (round < std::max(3, rounds / 5)) {
      // A coordinate click on the Save button's centre (the synthetic road), in window
      // coordinates: the test program writes where the button sits.
      auto fresh = provider.handle("getAppState", quiet);
      auto where = tep_core::read_whole_file(state.string());
      if (!fresh || !where || !*where) continue;
      auto placed = tep_core::json::parse(**where);
      if (!placed || !(*placed)["save"].is_array()) continue;
      const Json& save = (*placed)["save"];
      const Json& frame = (*fresh)["snapshot"]["window"];
      // Without a screenshot, as the getAppState it is set beside: the click's snapshot after
      // the action would otherwise carry a capture that getAppState leaves out.
      Json press = quiet;
      press["x"] = save[0].get<double>() + save[2].get<double>() / 2 - frame["x"].get<double>();
      press["y"] = save[1].get<double>() + save[3].get<double>() / 2 - frame["y"].get<double>();
      t = Steady::now();
      auto clicked = provider.handle("click", press);
      const double took = ms_since(t);
      if (!clicked) {
        std::fprintf(stderr, "the click failed: %s\n", clicked.error().message.c_str());
        continue;
      }
      click.push_back(took);
      t = Steady::now();
      (void)provider.handle("getAppState", quiet);
      state_beside_click.push_back(ms_since(t));
    }
  }
  XCloseDisplay(d);
  stop();

  // Debian's Chromium on a long local page, beside the plain walk of the same window. The
  // renderer exposes the page only when accessibility is asked for at its start.
  pid_t browser = 0;
  const fs::path folder =
      fs::temp_directory_path() / ("cu-bench-web-" + std::to_string(::getpid()));
  if (browser_rounds > 0 && fs::exists("/usr/bin/chromium")) {
    fs::create_directories(folder);
    write_long_page(folder / "long.html");
    const std::string url = "file://" + (folder / "long.html").string();
    const std::string profile = "--user-data-dir=" + (folder / "profile").string();
    browser = ::fork();
    if (browser == 0) {
      ::setpgid(0, 0);
      ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
      ::execl("/usr/bin/chromium", "chromium", "--no-sandbox", "--no-first-run",
              "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
              "--force-renderer-accessibility", profile.c_str(), "--window-position=1300,0",
              "--window-size=600,1100", url.c_str(), nullptr);
      ::_exit(127);
    }
    web_walker.target(browser, "Long page");
  }

  std::vector<double> web_ours, web_plain;
  long web_trips = 0;
  std::size_t web_pairs = 0, web_nodes = 0, web_elements = 0;
  if (browser > 0) {
    const Json web{{"app", "pid:" + std::to_string(browser)}, {"noScreenshot", true}};
    bool shown = false;
    const auto until = Steady::now() + std::chrono::seconds(90);
    while (!shown && Steady::now() < until) {
      auto answer = provider.handle("getAppState", web);
      shown = answer && (*answer)["snapshot"]["treeText"].get<std::string>().find("Section 1") !=
                            std::string::npos;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!shown) {
      std::fprintf(stderr, "Chromium's page did not show through AT-SPI within 90 seconds.\n");
    } else {
      for (int round = 0; round < browser_rounds; ++round) {
        counting.reset();
        const long before = dbus_round_trips.load();
        auto t = Steady::now();
        auto got = provider.handle("getAppState", web);
        web_ours.push_back(ms_since(t));
        web_trips = dbus_round_trips.load() - before;
        web_pairs = counting.distinct_pairs();
        if (got) web_elements = (*got)["snapshot"]["elementCount"].get<std::size_t>();
        web_plain.push_back(web_walker.walk(web_nodes));
      }
    }
    ::kill(-browser, SIGTERM);
    ::kill(browser, SIGTERM);
    ::waitpid(browser, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::printf("rounds: %d\n", rounds);
  std::printf(
      "getAppState of the test program (%zu numbered elements of %zu nodes): p50 %.1f ms, p99 "
      "%.1f ms | plain libatspi walk p50 %.1f ms, p99 %.1f ms | ratio p50 %.2f (goal <= 0.5)\n",
      elements, nodes, percentile(ours, 0.5), percentile(ours, 0.99), percentile(plain, 0.5),
      percentile(plain, 0.99), percentile(ours, 0.5) / percentile(plain, 0.5));
  if (!click.empty()) {
    const double c = percentile(click, 0.5), s = percentile(state_beside_click, 0.5);
    std::printf(
        "click at a point (synthetic), request to answer: p50 %.1f ms, beyond the 550 ms of pauses "
        "%.1f ms "
        "| one getAppState %.1f ms | ratio %.2f (goal <= 2.5)\n",
        c, c - 550, s, (c - 550) / s);
  }
  std::printf(
      "capture and bounded PNG of a 1280x800 window: p50 %.1f ms (%zu bytes) | bare XGetImage "
      "and one libpng encode p50 %.1f ms (%zu bytes) | ratio %.2f (goal <= 1.3)\n",
      percentile(capture, 0.5), png_bytes, percentile(bare, 0.5), bare_bytes,
      percentile(capture, 0.5) / percentile(bare, 0.5));
  std::printf(
      "D-Bus round trips of one getAppState: %ld | distinct (element, attribute) pairs read %zu "
      "| ratio %.2f (goal equal)\n",
      trips, pairs, pairs ? static_cast<double>(trips) / pairs : 0.0);
  std::printf("state_p50_ms %.3f\nstate_p99_ms %.3f\nwalk_p50_ms %.3f\n", percentile(ours, 0.5),
              percentile(ours, 0.99), percentile(plain, 0.5));
  std::printf("state_round_trips %ld\nstate_distinct_pairs %zu\n", trips, pairs);
  std::printf("capture_p50_ms %.3f\nbare_capture_p50_ms %.3f\n", percentile(capture, 0.5),
              percentile(bare, 0.5));
  if (!web_ours.empty()) {
    std::printf(
        "getAppState of Chromium on a long page (%zu numbered elements of %zu nodes): p50 %.1f "
        "ms, p99 %.1f ms | plain libatspi walk p50 %.1f ms | ratio p50 %.2f (goal <= 0.5) | D-Bus "
        "round trips %ld, distinct pairs read %zu\n",
        web_elements, web_nodes, percentile(web_ours, 0.5), percentile(web_ours, 0.99),
        percentile(web_plain, 0.5), percentile(web_ours, 0.5) / percentile(web_plain, 0.5),
        web_trips, web_pairs);
    std::printf("web_state_p50_ms %.3f\nweb_state_p99_ms %.3f\nweb_walk_p50_ms %.3f\n",
                percentile(web_ours, 0.5), percentile(web_ours, 0.99), percentile(web_plain, 0.5));
    std::printf("web_round_trips %ld\nweb_distinct_pairs %zu\n", web_trips, web_pairs);
  }
  if (!click.empty())
    std::printf("click_beyond_pauses_ms %.3f\nclick_state_p50_ms %.3f\n",
                percentile(click, 0.5) - 550, percentile(state_beside_click, 0.5));
  return 0;
}
