// The backend of this platform: X11 windows and applications, XTest input, window capture
// through XComposite or XGetImage, the CLIPBOARD selection, and AT-SPI accessibility. It
// connects on first use and answers as a machine where the helper may see nothing when there
// is no display.
// The helper's own names come before Xlib's macros.
#include "native/computer-use-macos/app/atspi_accessibility.hpp"
#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/app/x11_clipboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
// Xlib names its status type with a macro, which would rename the helper's own.
#undef Status

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace tep_computer_use {

std::int64_t SystemClock::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep_ms(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// Xlib's own handler ends the process on any error; errors here are answers (a window that
// went away, a capture outside the screen), counted on the thread that made the request.
thread_local int x_error_code = 0;
int record_x_error(Display*, XErrorEvent* event) {
  x_error_code = event->error_code;
  return 0;
}

struct Trap {
  Display* display;
  explicit Trap(Display* d) : display(d) { x_error_code = 0; }
  // True when nothing failed since the trap was set.
  bool ok() {
    XSync(display, False);
    return x_error_code == 0;
  }
};

// The X keysym of each virtual key code the key table names.
std::optional<KeySym> keysym_of(std::uint16_t code) {
  static const std::map<std::uint16_t, KeySym> table = {
      {0, XK_a},
      {1, XK_s},
      {2, XK_d},
      {3, XK_f},
      {4, XK_h},
      {5, XK_g},
      {6, XK_z},
      {7, XK_x},
      {8, XK_c},
      {9, XK_v},
      {11, XK_b},
      {12, XK_q},
      {13, XK_w},
      {14, XK_e},
      {15, XK_r},
      {16, XK_y},
      {17, XK_t},
      {31, XK_o},
      {32, XK_u},
      {34, XK_i},
      {35, XK_p},
      {37, XK_l},
      {38, XK_j},
      {40, XK_k},
      {45, XK_n},
      {46, XK_m},
      {18, XK_1},
      {19, XK_2},
      {20, XK_3},
      {21, XK_4},
      {22, XK_6},
      {23, XK_5},
      {25, XK_9},
      {26, XK_7},
      {28, XK_8},
      {29, XK_0},
      {24, XK_equal},
      {27, XK_minus},
      {30, XK_bracketright},
      {33, XK_bracketleft},
      {39, XK_apostrophe},
      {41, XK_semicolon},
      {42, XK_backslash},
      {43, XK_comma},
      {44, XK_slash},
      {47, XK_period},
      {50, XK_grave},
      {36, XK_Return},
      {48, XK_Tab},
      {49, XK_space},
      {51, XK_BackSpace},
      {53, XK_Escape},
      {114, XK_Insert},
      {115, XK_Home},
      {116, XK_Prior},
      {117, XK_Delete},
      {119, XK_End},
      {121, XK_Next},
      {123, XK_Left},
      {124, XK_Right},
      {125, XK_Down},
      {126, XK_Up},
      // Modifiers: the Command row is Control here, so "cmd+v" pastes in GTK and Chromium.
      {55, XK_Control_L},
      {59, XK_Control_L},
      {58, XK_Alt_L},
      {56, XK_Shift_L},
  };
  auto found = table.find(code);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

struct ScannedWindow {
  WindowEntry entry;
  std::string wm_class;
  std::optional<std::string> application_id;
  bool managed = false;
};

class X11Backend final : public Backend, Workspace, Input, Capture {
 public:
  X11Backend()
      : accessibility_([this]() -> std::optional<std::int32_t> { return frontmost_pid(); }) {}
  ~X11Backend() override {
    if (display_) XCloseDisplay(display_);
  }

  Accessibility& accessibility() override { return accessibility_; }
  Workspace& workspace() override { return *this; }
  Input& input() override { return *this; }
  Pasteboard& pasteboard() override { return clipboard_; }
  Capture& capture() override { return *this; }
  Clock& clock() override { return clock_; }
  std::string platform() const override { return "linux"; }

  // Accessibility is granted when the accessibility bus answers; a fresh session's status
  // flags say false although GTK applications expose their trees, so they are not asked.
  bool accessibility_trusted() override {
    {
      std::lock_guard guard(lock_);
      if (!display()) return false;
    }
    return accessibility_.bus_answers();
  }
  // Screen capture is granted when the display opens and gives out one pixel of the root.
  bool screen_capture_trusted() override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d) return false;
    Trap trap(d);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool ok = image && trap.ok();
    if (image) XDestroyImage(image);
    return ok;
  }

  // ---- workspace ----
  std::vector<RunningApplication> running_applications() override {
    const auto scanned = scan();
    std::vector<RunningApplication> out;
    std::map<std::int32_t, bool> listed;
    auto describe = [&](std::int32_t pid, const std::string& atspi_name) {
      RunningApplication app;
      app.pid = pid;
      app.regular = false;
      std::string wm_class;
      for (const auto& w : scanned) {
        if (w.entry.owner_pid != pid) continue;
        if (w.managed && w.entry.layer == 0) app.regular = true;
        if (!app.bundle_id && w.application_id) app.bundle_id = w.application_id;
        if (wm_class.empty()) wm_class = w.wm_class;
      }
      if (!app.bundle_id && !wm_class.empty()) app.bundle_id = wm_class;
      app.name = !atspi_name.empty() ? atspi_name : wm_class;
      app.terminated = !is_alive(pid);
      return app;
    };
    for (const auto& a : accessibility_.applications()) {
      if (listed[a.pid]) continue;
      listed[a.pid] = true;
      out.push_back(describe(a.pid, a.name));
    }
    // Programs without accessibility support still own windows.
    for (const auto& w : scanned) {
      const auto pid = w.entry.owner_pid;
      if (pid <= 0 || listed[pid]) continue;
      listed[pid] = true;
      out.push_back(describe(pid, ""));
    }
    return out;
  }

  std::optional<std::int32_t> frontmost_pid() override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d) return std::nullopt;
    auto window = active_window(d);
    if (!window) return std::nullopt;
    auto pid = pid_of(d, *window);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
  }

  std::optional<RunningApplication> application_with_pid(std::int32_t pid) override {
    for (auto& app : running_applications())
      if (app.pid == pid) return app;
    return std::nullopt;
  }

  bool activate(std::int32_t pid) override {
    const auto scanned = scan();
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d) return false;
    // The application's window that has the keyboard stays the one raised; else its
    // frontmost window.
    std::optional<Window> chosen;
    if (auto active = active_window(d))
      for (const auto& w : scanned)
        if (w.entry.number == *active && w.entry.owner_pid == pid) chosen = *active;
    for (const auto& w : scanned) {
      if (chosen) break;
      if (w.entry.owner_pid == pid && w.entry.layer == 0) chosen = w.entry.number;
    }
    if (chosen) {
      const Window window = *chosen;
      Trap trap(d);
      XMapRaised(d, window);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager: window managers honour it at once
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
      if (!has_window_manager(d)) XSetInputFocus(d, window, RevertToParent, CurrentTime);
      return trap.ok();
    }
    return false;
  }

  // Linux has no application bundles to open; activation above is all there is.
  void open_bundle(const std::string&) override {}

  bool is_alive(std::int32_t pid) override {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
  }

  std::vector<WindowEntry> windows() override {
    std::vector<WindowEntry> out;
    for (auto& w : scan()) out.push_back(std::move(w.entry));
    return out;
  }

  // ---- input ----
  bool post_key(std::int32_t, const KeyEvent& event) override {
    std::lock_guard guard(lock_);
    Display* d = display();
    auto sym = keysym_of(event.key_code);
    if (!d || !sym || !xtest_) return false;
    const KeyCode code = XKeysymToKeycode(d, *sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(d, code, event.down ? True : False, CurrentTime);
    XSync(d, False);
    return true;
  }

  // Characters go out one code point at a time through a spare keycode remapped to the
  // character's keysym; the two halves of a surrogate pair make one character.
  bool post_unicode_unit(std::int32_t, std::uint16_t unit, bool down) override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d || !xtest_) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (down) pending_high_ = unit;
      return true;
    }
    std::uint32_t code = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (!pending_high_) return true;  // a lone low half types nothing
      if (!down) {
        pending_high_.reset();
        return true;
      }
      code =
          0x10000 + ((static_cast<std::uint32_t>(*pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
      if (!type_code_point(d, code, true)) return false;
      return type_code_point(d, code, false);
    }
    return type_code_point(d, code, down);
  }

  bool post_mouse(std::int32_t, const MouseEvent& event) override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d || !xtest_) return false;
    const unsigned button = event.button == 1 ? 3 : event.button == 2 ? 2 : 1;
    const int x = static_cast<int>(event.point.x), y = static_cast<int>(event.point.y);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    // XTest events carry the keyboard's present state, so a click's modifiers are held
    // down around its button.
    if (event.kind == MouseEventKind::Down) {
      press_modifiers(d, event.flags, true);
      XTestFakeButtonEvent(d, button, True, CurrentTime);
    } else if (event.kind == MouseEventKind::Up) {
      XTestFakeButtonEvent(d, button, False, CurrentTime);
      press_modifiers(d, event.flags, false);
    }
    XSync(d, False);
    return true;
  }

  // X11 posts to no single process: the wheel goes out where the pointer is, one click of
  // buttons 4-7 per line.
  bool post_scroll(std::int32_t, Point point, std::int32_t vertical,
                   std::int32_t horizontal) override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d || !xtest_) return false;
    XTestFakeMotionEvent(d, -1, static_cast<int>(point.x), static_cast<int>(point.y), CurrentTime);
    auto clicks = [&](unsigned button, std::int32_t count) {
      for (std::int32_t i = 0; i < count; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
      }
    };
    clicks(vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
    clicks(horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
    XSync(d, False);
    return true;
  }

  // ---- screens and capture ----
  std::vector<Screen> screens() override {
    std::lock_guard guard(lock_);
    std::vector<Screen> out;
    Display* d = display();
    if (!d) return out;
    int count = 0;
    XRRMonitorInfo* monitors =
        randr_ ? XRRGetMonitors(d, DefaultRootWindow(d), True, &count) : nullptr;
    for (int i = 0; i < count; ++i)
      out.push_back(Screen{
          Rect{static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
               static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)},
          1});
    if (monitors) XRRFreeMonitors(monitors);
    if (out.empty())
      out.push_back(Screen{Rect{0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
                                static_cast<double>(DisplayHeight(d, DefaultScreen(d)))},
                           1});
    return out;
  }

  std::string engine_name(int engine) const override {
    return engine == 1 ? "xcomposite" : "xgetimage";
  }

  std::optional<CapturedImage> capture_window(int engine, std::uint32_t number) override {
    std::lock_guard guard(lock_);
    Display* d = display();
    if (!d) return std::nullopt;
    const Window window = top_level_of(d, number);
    XWindowAttributes attributes;
    {
      Trap trap(d);
      if (!XGetWindowAttributes(d, window, &attributes) || !trap.ok()) return std::nullopt;
    }
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
      return std::nullopt;
    if (engine == 1) {
      if (!composite_) return std::nullopt;
      // The window's own off-screen pixmap: automatic redirection keeps it drawn on screen
      // while the pixmap is read, and the server fills the pixmap from the window at once.
      Trap trap(d);
      XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
      const Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
      XImage* image = trap.ok() ? XGetImage(d, pixmap, 0, 0, attributes.width, attributes.height,
                                            AllPlanes, ZPixmap)
                                : nullptr;
      const bool ok = trap.ok();
      XFreePixmap(d, pixmap);
      XCompositeUnredirectWindow(d, window, CompositeRedirectAutomatic);
      XSync(d, False);
      return convert(image, ok);
    }
    Trap trap(d);
    XImage* image =
        XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    return convert(image, trap.ok());
  }

 private:
  Display* display() {
    if (display_ || tried_) return display_;
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return nullptr;
    XSetErrorHandler(record_x_error);
    int event_base, error_base, major, minor;
    xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
    composite_ = XCompositeQueryExtension(display_, &event_base, &error_base);
    randr_ = XRRQueryExtension(display_, &event_base, &error_base);
    int xres_event, xres_error;
    xres_ = XResQueryExtension(display_, &xres_event, &xres_error);
    return display_;
  }

  Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

  std::vector<unsigned long> longs(Display* d, Window w, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom(d, property), 0, 65536, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::optional<std::string> utf8(Display* d, Window w, const char* property) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, atom(d, property), 0, 65536, False, atom(d, "UTF8_STRING"),
                           &actual, &format, &count, &after, &data) == Success &&
        data && format == 8)
      out = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
  }

  std::optional<std::string> title_of(Display* d, Window w) {
    if (auto name = utf8(d, w, "_NET_WM_NAME")) return name;
    XTextProperty property;
    std::optional<std::string> out;
    if (XGetWMName(d, w, &property) && property.value) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && count > 0 && list)
        out = list[0];
      if (list) XFreeStringList(list);
      XFree(property.value);
    }
    return out;
  }

  // The root's child that holds `window` (its frame under a window manager).
  Window top_level_of(Display* d, Window window) {
    Trap trap(d);
    Window current = window;
    while (true) {
      Window root, parent;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d, current, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      current = parent;
    }
    return trap.ok() ? current : window;
  }

  bool has_window_manager(Display* d) {
    return !longs(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  }

  // The owner of the keyboard: the window manager's active window, else the input focus.
  std::optional<Window> active_window(Display* d) {
    Trap trap(d);
    auto active = longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (has_window_manager(d)) {
      if (active.empty() || active[0] == 0) return std::nullopt;
      return static_cast<Window>(active[0]);
    }
    Window focus = 0;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    // The focus may sit on a child: its top-level window is the one that counts.
    Window current = focus;
    while (true) {
      Window root, parent;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d, current, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      current = parent;
    }
    if (!trap.ok()) return std::nullopt;
    return current;
  }

  std::optional<std::int32_t> pid_of(Display* d, Window w) {
    auto pid = longs(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty() && pid[0] > 0) return static_cast<std::int32_t>(pid[0]);
    if (!xres_) return std::nullopt;
    // The X-Resource extension names the process of the client that made the window.
    XResClientIdSpec wanted{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::optional<std::int32_t> out;
    if (XResQueryClientIds(d, 1, &wanted, &count, &values) == Success) {
      for (long i = 0; i < count; ++i) {
        const pid_t found = XResGetClientPid(&values[i]);
        if (found > 0) out = found;
      }
      XResClientIdsDestroy(count, values);
    }
    return out;
  }

  // The window list, front to back: managed clients in the window manager's stacking (each
  // where its frame stands among the root's children) and override-redirect windows among
  // them; without a window manager, the root's children as they stack.
  std::vector<ScannedWindow> scan() {
    std::lock_guard guard(lock_);
    std::vector<ScannedWindow> out;
    Display* d = display();
    if (!d) return out;
    Trap trap(d);
    const Window root_window = DefaultRootWindow(d);
    auto clients = longs(d, root_window, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (clients.empty()) clients = longs(d, root_window, "_NET_CLIENT_LIST", XA_WINDOW);
    const bool managed = has_window_manager(d);
    std::map<Window, Window> client_of_top;
    for (auto client : clients) {
      Window current = client;
      while (true) {
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        current = parent;
      }
      client_of_top[current] = client;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root_window, &root, &parent, &children, &count)) return out;
    const Atom hidden = atom(d, "_NET_WM_STATE_HIDDEN");
    const Atom normal = atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
    const Atom dialog = atom(d, "_NET_WM_WINDOW_TYPE_DIALOG");
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes top;
      if (!XGetWindowAttributes(d, children[i], &top) || top.map_state != IsViewable ||
          top.c_class == InputOnly)
        continue;
      Window window = children[i];
      bool is_client = false;
      if (!top.override_redirect) {
        auto found = client_of_top.find(children[i]);
        if (found != client_of_top.end()) {
          window = found->second;
          is_client = true;
        } else if (managed) {
          continue;  // the window manager's own furniture
        } else {
          is_client = true;
        }
      }
      // A managed window's bounds are its frame's, title bar included, as the toolkits
      // report their windows' extents to the accessibility tree; the capture takes the
      // frame too, so pixels and coordinates agree.
      XWindowAttributes attributes = top;
      int x = top.x, y = top.y;
      ScannedWindow scanned;
      WindowEntry& entry = scanned.entry;
      entry.number = static_cast<std::uint32_t>(window);
      entry.owner_pid = pid_of(d, window).value_or(0);
      entry.title = title_of(d, window);
      entry.bounds =
          Rect{static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
      auto types = longs(d, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
      const bool plain = types.empty() || types[0] == normal || types[0] == dialog;
      entry.layer = is_client && plain ? 0 : 1;
      auto opacity = longs(d, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
      if (opacity.empty()) opacity = longs(d, children[i], "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
      if (!opacity.empty())
        entry.alpha = static_cast<double>(opacity[0] & 0xffffffffUL) / 0xffffffffUL;
      for (auto state : longs(d, window, "_NET_WM_STATE", XA_ATOM))
        if (state == hidden) entry.on_screen = false;
      XClassHint hint{};
      if (XGetClassHint(d, window, &hint)) {
        if (hint.res_class) scanned.wm_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      entry.owner_name = scanned.wm_class;
      scanned.application_id = utf8(d, window, "_GTK_APPLICATION_ID");
      scanned.managed = is_client;
      out.push_back(std::move(scanned));
    }
    if (children) XFree(children);
    (void)trap.ok();
    return out;
  }

  void press_modifiers(Display* d, std::uint64_t flags, bool down) {
    static const std::pair<std::uint64_t, KeySym> modifiers[] = {{0x100000, XK_Control_L},
                                                                 {0x40000, XK_Control_L},
                                                                 {0x80000, XK_Alt_L},
                                                                 {0x20000, XK_Shift_L}};
    for (const auto& [flag, sym] : modifiers)
      if (flags & flag) XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
  }

  // The empty keycodes of the keyboard, which characters missing from the layout borrow.
  const std::vector<KeyCode>& spare_keycodes(Display* d) {
    if (spares_loaded_) return spares_;
    spares_loaded_ = true;
    int low, high, per;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    if (!map) return spares_;
    for (int code = high; code >= low && spares_.size() < 8; --code) {
      bool empty = true;
      for (int k = 0; k < per; ++k)
        if (map[(code - low) * per + k] != NoSymbol) empty = false;
      if (empty) spares_.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return spares_;
  }

  bool type_code_point(Display* d, std::uint32_t code, bool down) {
    KeySym sym =
        (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code < 0x100) ? code : 0x01000000 | code;
    if (code == '\n' || code == '\r') sym = XK_Return;
    if (code == '\t') sym = XK_Tab;
    // A character on the layout goes out on its own key, with Shift when it sits on the
    // shifted level.
    const KeyCode own = XKeysymToKeycode(d, sym);
    if (own != 0) {
      const bool shifted =
          XkbKeycodeToKeysym(d, own, 0, 0) != sym && XkbKeycodeToKeysym(d, own, 0, 1) == sym;
      const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
      if (down && shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
      XTestFakeKeyEvent(d, own, down ? True : False, CurrentTime);
      if (!down && shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
      XSync(d, False);
      return true;
    }
    // Anything else borrows an empty keycode remapped to the character. The toolkit reads
    // a new mapping some time after the change, so the borrowed keys take turns, and each
    // character gives the program a moment to catch up before the next remap.
    const auto& spares = spare_keycodes(d);
    if (spares.empty()) return false;
    if (down) {
      current_spare_ = spares[next_spare_++ % spares.size()];
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d, current_spare_, 2, both, 1);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    XTestFakeKeyEvent(d, current_spare_, down ? True : False, CurrentTime);
    XSync(d, False);
    return true;
  }

  std::optional<CapturedImage> convert(XImage* image, bool ok) {
    if (!image) return std::nullopt;
    std::optional<CapturedImage> out;
    if (ok && image->width > 0 && image->height > 0) {
      CapturedImage captured;
      captured.width = image->width;
      captured.height = image->height;
      captured.rgba.resize(static_cast<std::size_t>(image->width) * image->height * 4);
      auto shift_of = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
          mask >>= 1;
          ++shift;
        }
        return shift;
      };
      const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
                bs = shift_of(image->blue_mask);
      const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff;
      std::uint8_t* dst = captured.rgba.data();
      for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                          static_cast<std::size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x, dst += 4) {
          if (fast) {
            dst[0] = row[x * 4 + 2];
            dst[1] = row[x * 4 + 1];
            dst[2] = row[x * 4];
          } else {
            const unsigned long pixel = XGetPixel(image, x, y);
            dst[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> rs);
            dst[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> gs);
            dst[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> bs);
          }
          dst[3] = 255;
        }
      }
      out = std::move(captured);
    }
    XDestroyImage(image);
    return out;
  }

  std::recursive_mutex lock_;
  Display* display_ = nullptr;
  bool tried_ = false;
  bool xtest_ = false, composite_ = false, randr_ = false, xres_ = false;
  std::vector<KeyCode> spares_;
  bool spares_loaded_ = false;
  std::size_t next_spare_ = 0;
  KeyCode current_spare_ = 0;
  std::optional<std::uint16_t> pending_high_;
  AtspiAccessibility accessibility_;
  X11Clipboard clipboard_;
  SystemClock clock_;
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() {
  // Several threads talk to the display (the connections' requests, the clipboard's owner).
  // Xlib's default error handler ends the process, and the handler is one for every
  // connection: it is set before any connection opens (the clipboard's and the accessibility
  // bus lookup's included), not when the backend's own connection first opens.
  static const bool threads = [] {
    const bool initialised = XInitThreads() != 0;
    XSetErrorHandler(record_x_error);
    return initialised;
  }();
  (void)threads;
  return std::make_unique<X11Backend>();
}

}  // namespace tep_computer_use
