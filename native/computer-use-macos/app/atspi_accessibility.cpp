#include "native/computer-use-macos/app/atspi_accessibility.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <pthread.h>
// Xlib names its status type with a macro, which would rename the helper's own.
#undef Status

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <unordered_map>

#include "native/computer-use-macos/core/accessibility_names.hpp"

namespace tep_computer_use {

namespace {

namespace names = accessibility_names;

// Owns one GObject reference.
template <typename T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* adopted) : p(adopted) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

// A GError answered by a call: it is dropped, the call's result alone says what happened.
struct ErrorSink {
  GError* error = nullptr;
  ~ErrorSink() {
    if (error) g_error_free(error);
  }
  GError** out() {
    if (error) g_clear_error(&error);
    return &error;
  }
  bool failed() const { return error != nullptr; }
};

std::string take_string(gchar* text) {
  if (!text) return {};
  std::string out(text);
  g_free(text);
  return out;
}

void release_on_loop(AtspiAccessible* accessible) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      accessible, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Roles never change, so each element keeps its own after the first question; everything
// else is asked anew every time (the application may have changed it since).
class AtspiElement final : public Element {
 public:
  explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {
    g_object_ref(accessible_);
    auto* object = reinterpret_cast<AtspiObject*>(accessible_);
    if (object->app && object->app->bus_name) bus_ = object->app->bus_name;
    if (object->path) path_ = object->path;
    hash_ = std::hash<std::string>{}(bus_)*31 + std::hash<std::string>{}(path_);
  }
  // libatspi is used from its loop's thread alone; the last reference may drop anywhere.
  ~AtspiElement() override { release_on_loop(accessible_); }
  std::size_t identity_hash() const override { return hash_; }
  bool same_as(const Element& other) const override {
    auto* o = dynamic_cast<const AtspiElement*>(&other);
    return o && o->bus_ == bus_ && o->path_ == path_;
  }
  AtspiAccessible* get() const { return accessible_; }
  // Answers asked for again inside one pass come from the first call: a render asks for the
  // selected, expanded, enabled and focused states, and for position and size, and each group
  // is one call to the application.
  template <typename T, typename Read>
  static const T& once_per_pass(std::uint64_t& stamp, T& value, Read read);
  mutable std::uint64_t states_pass_ = 0, extents_pass_ = 0, children_pass_ = 0;
  mutable std::uint64_t states_ = 0;
  mutable std::optional<Rect> extents_;
  mutable std::vector<ElementRef> children_;
  const std::string& role_name() const {
    if (!role_) {
      ErrorSink e;
      const AtspiRole role = atspi_accessible_get_role(accessible_, e.out());
      role_ = e.failed() ? std::string() : take_string(atspi_role_get_name(role));
    }
    return *role_;
  }

 private:
  AtspiAccessible* accessible_;
  std::string bus_, path_;
  std::size_t hash_ = 0;
  mutable std::optional<std::string> role_;
};

// The pass under way on the loop's thread, or 0 outside every pass. Outside a pass every
// question goes to the application.
std::uint64_t current_pass = 0;
std::uint64_t passes_begun = 0;
// The localized role names answered in the pass `pass_role_names_pass`, by application bus
// and role.
std::uint64_t pass_role_names_pass = 0;
std::unordered_map<std::string, std::optional<std::string>> pass_role_names;

template <typename T, typename Read>
const T& AtspiElement::once_per_pass(std::uint64_t& stamp, T& value, Read read) {
  if (current_pass == 0 || stamp != current_pass) {
    value = read();
    stamp = current_pass;
  }
  return value;
}

const AtspiElement* as_atspi(const ElementRef& element) {
  return dynamic_cast<const AtspiElement*>(element.get());
}

ElementRef wrap(AtspiAccessible* adopted) {
  if (!adopted) return nullptr;
  auto element = std::make_shared<AtspiElement>(adopted);
  g_object_unref(adopted);
  return element;
}

// A connection of its own to the accessibility bus for the states. libatspi keeps states in
// its cache (its message handlers read them while a dispatch is under way, and a state read
// over the bus there deadlocked), and its cache learns of changes only from events nobody
// here subscribes to, so the present states are asked for directly.
GDBusConnection* state_bus = nullptr;

std::uint64_t state_bits(AtspiAccessible* a) {
  auto* object = reinterpret_cast<AtspiObject*>(a);
  if (!state_bus || !object->app || !object->app->bus_name || !object->path) return 0;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      state_bus, object->app->bus_name, object->path, "org.a11y.atspi.Accessible", "GetState",
      nullptr, G_VARIANT_TYPE("(au)"), G_DBUS_CALL_FLAGS_NONE, 1500, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return 0;
  }
  GVariantIter* words = nullptr;
  g_variant_get(reply, "(au)", &words);
  std::uint64_t bits = 0;
  guint32 word = 0;
  for (int shift = 0; shift < 64 && g_variant_iter_next(words, "u", &word); shift += 32)
    bits |= static_cast<std::uint64_t>(word) << shift;
  g_variant_iter_free(words);
  g_variant_unref(reply);
  return bits;
}

bool has_state(std::uint64_t bits, AtspiStateType state) {
  return (bits >> static_cast<unsigned>(state)) & 1;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) { return has_state(state_bits(a), state); }

std::uint64_t states_of(const AtspiElement* el) {
  return AtspiElement::once_per_pass(el->states_pass_, el->states_,
                                     [&] { return state_bits(el->get()); });
}
bool has_state(const AtspiElement* el, AtspiStateType state) {
  return has_state(states_of(el), state);
}

// A rule every element meets: no states, roles, interfaces or attributes asked for.
AtspiMatchRule* rule_for_every_element() {
  static AtspiMatchRule* rule = [] {
    GArray* none = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateSet* states = atspi_state_set_new(none);
    g_array_free(none, TRUE);
    AtspiMatchRule* made = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    g_object_unref(states);
    return made;
  }();
  return rule;
}

std::vector<ElementRef> children_of(AtspiAccessible* a) {
  std::vector<ElementRef> out;
  // Asked one by one, the children cost a round trip each, plus one for their count; the
  // collection interface answers all of them at once, in their order, when it is asked for
  // the matches of a rule every element meets without going below the element itself.
  if (GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(a)); collection) {
    ErrorSink e;
    GArray* matches =
        atspi_collection_get_matches(collection.p, rule_for_every_element(),
                                     ATSPI_Collection_SORT_ORDER_CANONICAL, 0, FALSE, e.out());
    if (matches) {
      const bool answered = !e.failed();
      for (guint i = 0; i < matches->len; ++i) {
        auto* child = g_array_index(matches, AtspiAccessible*, i);
        if (!child) continue;
        if (answered)
          out.push_back(wrap(child));
        else
          g_object_unref(child);
      }
      g_array_free(matches, TRUE);
      if (answered) return out;
      out.clear();
    }
  }
  ErrorSink e;
  const gint count = atspi_accessible_get_child_count(a, e.out());
  for (gint i = 0; i < count && !e.failed(); ++i)
    if (auto child = wrap(atspi_accessible_get_child_at_index(a, i, e.out())))
      out.push_back(std::move(child));
  return out;
}

// The text of a text element, whole.
std::optional<std::string> text_of(AtspiAccessible* a) {
  GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
  if (!text) return std::nullopt;
  ErrorSink e;
  std::string value = take_string(atspi_text_get_text(text.p, 0, -1, e.out()));
  if (e.failed()) return std::nullopt;
  return value;
}

// Character offsets (code points, as AT-SPI counts) to UTF-16 units and back.
std::size_t utf16_of_offset(const std::string& text, std::size_t characters) {
  std::size_t units = 0, seen = 0;
  for (std::size_t i = 0; i < text.size() && seen < characters; ++seen) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::size_t offset_of_utf16(const std::string& text, std::size_t units) {
  std::size_t counted = 0, characters = 0;
  for (std::size_t i = 0; i < text.size() && counted < units; ++characters) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    counted += length == 4 ? 2 : 1;
    i += length;
  }
  return characters;
}

AttributeRead found(AttributeValue value) {
  AttributeRead read;
  read.status = AttributeRead::Status::Found;
  read.value = std::move(value);
  return read;
}
AttributeRead text_value(std::string text) {
  AttributeValue v;
  v.text = std::move(text);
  return found(std::move(v));
}
AttributeRead bool_value(bool b) {
  AttributeValue v;
  v.kind = AttributeValue::Kind::Boolean;
  v.boolean = b;
  return found(std::move(v));
}
AttributeRead number_value(double n) {
  AttributeValue v;
  v.kind = AttributeValue::Kind::Number;
  v.number = n;
  return found(std::move(v));
}
AttributeRead missing() { return {}; }

std::optional<Rect> extents_of(AtspiAccessible* a) {
  GRef<AtspiComponent> component(atspi_accessible_get_component_iface(a));
  if (!component) return std::nullopt;
  ErrorSink e;
  AtspiRect* r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, e.out());
  if (!r) return std::nullopt;
  // GTK answers the smallest integer for widgets that are not on screen (hidden pages).
  std::optional<Rect> out;
  if (!e.failed() && r->x != INT_MIN && r->y != INT_MIN && r->width >= 0 && r->height >= 0)
    out = Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
               static_cast<double>(r->height)};
  g_free(r);
  return out;
}

std::optional<Rect> extents_of(const AtspiElement* el) {
  return AtspiElement::once_per_pass(el->extents_pass_, el->extents_,
                                     [&] { return extents_of(el->get()); });
}

std::vector<ElementRef> children_of(const AtspiElement* el) {
  return AtspiElement::once_per_pass(el->children_pass_, el->children_,
                                     [&] { return children_of(el->get()); });
}

// The process behind an application's connection. A unique bus name is never given to
// another connection while the bus runs, so each is asked once; 0 when it cannot be told.
guint process_of(AtspiAccessible* app) {
  static std::unordered_map<std::string, guint> known;  // on the loop thread only
  auto* object = reinterpret_cast<AtspiObject*>(app);
  const std::string bus = object->app && object->app->bus_name ? object->app->bus_name : "";
  if (!bus.empty())
    if (auto found = known.find(bus); found != known.end()) return found->second;
  ErrorSink e;
  const guint pid = atspi_accessible_get_process_id(app, e.out());
  if (e.failed()) return 0;
  if (!bus.empty() && pid != 0) known.emplace(bus, pid);
  return pid;
}

bool is_window_role(const std::string& role_name) {
  return names::role_for(role_name, false) == "AXWindow";
}

// The application's top-level frame that has the keyboard, else nothing.
ElementRef active_frame(AtspiAccessible* app) {
  for (auto& child : children_of(app)) {
    auto* c = as_atspi(child);
    if (is_window_role(c->role_name()) && has_state(c, ATSPI_STATE_ACTIVE)) return child;
  }
  return nullptr;
}

ElementRef focused_descendant(AtspiAccessible* root) {
  GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
  if (!collection) return nullptr;
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  GRef<AtspiStateSet> states(atspi_state_set_new(wanted));
  g_array_free(wanted, TRUE);
  GRef<AtspiMatchRule> rule(atspi_match_rule_new(
      states.p, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  ErrorSink e;
  GArray* matches = atspi_collection_get_matches(
      collection.p, rule.p, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, e.out());
  ElementRef out;
  if (matches) {
    for (guint i = 0; i < matches->len; ++i) {
      auto* a = g_array_index(matches, AtspiAccessible*, i);
      if (!out && a) out = std::make_shared<AtspiElement>(a);
      if (a) g_object_unref(a);
    }
    g_array_free(matches, TRUE);
  }
  return out;
}

// The bus address: the X root window's property that the bus launcher sets, else the
// session bus's launcher service.
std::optional<std::string> bus_address() {
  if (Display* display = XOpenDisplay(nullptr)) {
    std::optional<std::string> address;
    Atom property = XInternAtom(display, "AT_SPI_BUS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data && type == XA_STRING && count > 0)
      address = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    XCloseDisplay(display);
    if (address) return address;
  }
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1500, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string address = text ? text : "";
  g_variant_unref(reply);
  if (address.empty()) return std::nullopt;
  return address;
}

// Whether the bus behind `bus` answers a question of its own.
bool connection_answers(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1500, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  return reply != nullptr;
}

bool bus_pings(const std::string& address, bool keep) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  const bool answered = connection_answers(bus);
  if (keep && answered && !state_bus) {
    state_bus = bus;
    return true;
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return answered;
}

}  // namespace

GLibLoop::GLibLoop() {
  loop_ = g_main_loop_new(g_main_context_default(), FALSE);
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    // Named, so a process that must not run this loop (the permission window's) can be
    // checked for it.
    pthread_setname_np(pthread_self(), kGLibLoopThreadName);
    g_main_context_acquire(g_main_context_default());
    id_ = std::this_thread::get_id();
    started.set_value();
    g_main_loop_run(static_cast<GMainLoop*>(loop_));
    g_main_context_release(g_main_context_default());
  });
  ready.wait();
}

GLibLoop::~GLibLoop() {
  // Quit from inside the loop: a quit before the thread reached g_main_loop_run would be
  // forgotten when the loop starts, and the join would wait for ever.
  auto* loop = static_cast<GMainLoop*>(loop_);
  post(new std::function<void()>([loop] { g_main_loop_quit(loop); }));
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void GLibLoop::post(std::function<void()>* task) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<std::function<void()>*>(data);
        (*run)();
        delete run;
        return G_SOURCE_REMOVE;
      },
      task, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

AtspiAccessibility::AtspiAccessibility(std::function<std::optional<std::int32_t>()> active_pid)
    : active_pid_(std::move(active_pid)) {}

bool AtspiAccessibility::bus_answers() {
  return loop_.run([&]() -> bool {
    // The connection kept from an earlier check is asked first: finding the bus again (a
    // display connection for its address, then a new bus connection) costs more than the
    // rest of the check. A kept connection that no longer answers is dropped, and the bus is
    // looked for anew.
    bool answered = false;
    if (state_bus) {
      answered = !g_dbus_connection_is_closed(state_bus) && connection_answers(state_bus);
      if (!answered) {
        g_dbus_connection_close_sync(state_bus, nullptr, nullptr);
        g_object_unref(state_bus);
        state_bus = nullptr;
      }
    }
    if (!answered) {
      auto address = bus_address();
      if (!address || !bus_pings(*address, true)) return false;
    }
    if (!initialised_) {
      const int status = atspi_init();
      if (status != 0 && status != 1) return false;
      initialised_ = true;
      // Only what never changes is cached: nothing here runs libatspi's event loop, so a cache
      // of names, states or children would go stale.
      if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
        atspi_accessible_set_cache_mask(
            desktop, static_cast<AtspiCache>(ATSPI_CACHE_ROLE | ATSPI_CACHE_INTERFACES |
                                             ATSPI_CACHE_STATES));
        g_object_unref(desktop);
      }
    }
    ErrorSink e;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    (void)atspi_accessible_get_child_count(desktop, e.out());
    g_object_unref(desktop);
    return !e.failed();
  });
}

bool AtspiAccessibility::connected() {
  return loop_.run([&]() -> bool {
    if (initialised_) return true;
    return bus_answers();
  });
}

std::vector<AccessibleApplication> AtspiAccessibility::applications() {
  return loop_.run([&]() -> std::vector<AccessibleApplication> {
    std::vector<AccessibleApplication> out;
    if (!connected()) return out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return out;
    for (auto& child : children_of(desktop)) {
      auto* app = as_atspi(child)->get();
      atspi_accessible_set_cache_mask(
          app,
          static_cast<AtspiCache>(ATSPI_CACHE_ROLE | ATSPI_CACHE_INTERFACES | ATSPI_CACHE_STATES));
      ErrorSink e;
      const guint pid = process_of(app);
      if (pid == 0) continue;
      std::string name = take_string(atspi_accessible_get_name(app, e.out()));
      out.push_back({std::move(name), static_cast<std::int32_t>(pid)});
    }
    g_object_unref(desktop);
    return out;
  });
}

ElementRef AtspiAccessibility::application_element(std::int32_t pid) {
  return loop_.run([&]() -> ElementRef {
    if (!connected()) return nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    ElementRef out;
    for (auto& child : children_of(desktop)) {
      if (process_of(as_atspi(child)->get()) == static_cast<guint>(pid)) {
        out = child;
        break;
      }
    }
    g_object_unref(desktop);
    return out;
  });
}

AttributeRead AtspiAccessibility::read(const ElementRef& element, const std::string& attribute) {
  return loop_.run([&]() -> AttributeRead {
    const auto* el = as_atspi(element);
    if (!el) return missing();
    AtspiAccessible* a = el->get();
    const std::string& role = el->role_name();
    ErrorSink e;
    if (attribute == "AXRole") {
      const bool multi = names::is_text_role(role) && has_state(el, ATSPI_STATE_MULTI_LINE);
      return text_value(std::string(names::role_for(role, multi)));
    }
    if (attribute == "AXSubrole") {
      if (auto sub = names::subrole_for(role)) return text_value(std::string(*sub));
      return missing();
    }
    if (attribute == "AXTitle") {
      // A link's name is its text, which the renderer finds inside the link; answering it as
      // the title too would print the link by name and never in its Markdown form with its
      // address. Links elsewhere carry no title either.
      if (names::role_for(role, false) == "AXLink") return missing();
      std::string name = take_string(atspi_accessible_get_name(a, e.out()));
      return e.failed() ? missing() : text_value(std::move(name));
    }
    if (attribute == "AXDescription") {
      std::string text = take_string(atspi_accessible_get_description(a, e.out()));
      return e.failed() ? missing() : text_value(std::move(text));
    }
    if (attribute == "AXRoleDescription") {
      // The toolkits name a role in the user's language from the role alone, so inside one pass
      // an application is asked once per role.
      auto* object = reinterpret_cast<AtspiObject*>(a);
      std::string key = (object->app && object->app->bus_name ? object->app->bus_name : "");
      key += '\n';
      key += role;
      if (current_pass != 0) {
        if (pass_role_names_pass != current_pass) {
          pass_role_names.clear();
          pass_role_names_pass = current_pass;
        }
        if (auto known = pass_role_names.find(key); known != pass_role_names.end())
          return known->second ? text_value(*known->second) : missing();
      }
      std::string text = take_string(atspi_accessible_get_localized_role_name(a, e.out()));
      std::optional<std::string> answer;
      if (!e.failed()) answer = std::move(text);
      if (current_pass != 0) pass_role_names.emplace(std::move(key), answer);
      return answer ? text_value(std::move(*answer)) : missing();
    }
    if (attribute == "AXValue") {
      // A password's text is never read: the renderer redacts the field by its subrole.
      if (role == "password text") return missing();
      if (names::is_checkable_role(role)) return number_value(has_state(el, ATSPI_STATE_CHECKED));
      if (names::is_text_role(role)) {
        if (auto text = text_of(a)) return text_value(std::move(*text));
        return missing();
      }
      GRef<AtspiValue> value(atspi_accessible_get_value_iface(a));
      if (value) {
        const double current = atspi_value_get_current_value(value.p, e.out());
        if (!e.failed()) return number_value(current);
      }
      return missing();
    }
    if (attribute == "AXPlaceholderValue") {
      // Only fields take a placeholder; asking every other element would cost a round trip each.
      if (!names::is_text_role(role) && role != "password text" && role != "combo box")
        return missing();
      GHashTable* attributes = atspi_accessible_get_attributes(a, e.out());
      if (!attributes) return missing();
      std::optional<std::string> placeholder;
      if (auto* text =
              static_cast<const char*>(g_hash_table_lookup(attributes, "placeholder-text")))
        placeholder = text;
      g_hash_table_unref(attributes);
      return placeholder ? text_value(*placeholder) : missing();
    }
    if (attribute == "AXURL") {
      if (names::role_for(role, false) != "AXLink") return missing();
      GRef<AtspiHyperlink> link(atspi_accessible_get_hyperlink(a));
      if (!link) return missing();
      std::string uri = take_string(atspi_hyperlink_get_uri(link.p, 0, e.out()));
      if (e.failed() || uri.empty()) return missing();
      AttributeValue v;
      v.kind = AttributeValue::Kind::Url;
      v.text = std::move(uri);
      return found(std::move(v));
    }
    if (attribute == "AXSelected") return bool_value(has_state(el, ATSPI_STATE_SELECTED));
    if (attribute == "AXExpanded") {
      const auto states = states_of(el);
      if (!has_state(states, ATSPI_STATE_EXPANDABLE)) return missing();
      return bool_value(has_state(states, ATSPI_STATE_EXPANDED));
    }
    if (attribute == "AXEnabled") {
      const auto states = states_of(el);
      return bool_value(has_state(states, ATSPI_STATE_ENABLED) ||
                        has_state(states, ATSPI_STATE_SENSITIVE));
    }
    if (attribute == "AXFocused") return bool_value(has_state(el, ATSPI_STATE_FOCUSED));
    if (attribute == "AXMinimized") {
      if (!is_window_role(role)) return missing();
      return bool_value(has_state(el, ATSPI_STATE_ICONIFIED));
    }
    if (attribute == "AXPosition" || attribute == "AXSize") {
      if (role == "application") return missing();
      auto extents = extents_of(el);
      if (!extents) return missing();
      AttributeValue v;
      v.kind = attribute == "AXPosition" ? AttributeValue::Kind::Point : AttributeValue::Kind::Size;
      v.rect = *extents;
      return found(std::move(v));
    }
    if (attribute == "AXChildren") {
      AttributeValue v;
      v.kind = AttributeValue::Kind::Elements;
      v.elements = children_of(el);
      return found(std::move(v));
    }
    if (attribute == "AXRows") {
      const auto mine = names::role_for(role, false);
      if (mine != "AXList" && mine != "AXTable" && mine != "AXOutline") return missing();
      AttributeValue v;
      v.kind = AttributeValue::Kind::Elements;
      for (auto& child : children_of(el))
        if (names::role_for(as_atspi(child)->role_name(), false) == "AXRow")
          v.elements.push_back(child);
      // GTK's tree views expose only cells: no rows there.
      if (v.elements.empty()) return missing();
      return found(std::move(v));
    }
    if (attribute == "AXSelectedTextRange") {
      GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
      if (!text || role == "password text") return missing();
      auto whole = text_of(a);
      if (!whole) return missing();
      gint start = 0, end = 0;
      if (atspi_text_get_n_selections(text.p, e.out()) > 0 && !e.failed()) {
        AtspiRange* range = atspi_text_get_selection(text.p, 0, e.out());
        if (range) {
          start = std::min(range->start_offset, range->end_offset);
          end = std::max(range->start_offset, range->end_offset);
          g_free(range);
        }
      } else {
        start = end = atspi_text_get_caret_offset(text.p, e.out());
      }
      if (e.failed() || start < 0) return missing();
      AttributeValue v;
      v.kind = AttributeValue::Kind::Range;
      const auto from = utf16_of_offset(*whole, static_cast<std::size_t>(start));
      const auto to = utf16_of_offset(*whole, static_cast<std::size_t>(end));
      v.rect = Rect{static_cast<double>(from), 0, static_cast<double>(to - from), 0};
      return found(std::move(v));
    }
    if (attribute == "AXWindows") {
      if (role != "application") return missing();
      AttributeValue v;
      v.kind = AttributeValue::Kind::Elements;
      for (auto& child : children_of(el))
        if (is_window_role(as_atspi(child)->role_name())) v.elements.push_back(child);
      return found(std::move(v));
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
      if (role != "application") return missing();
      auto frame = active_frame(a);
      if (!frame) return missing();
      AttributeValue v;
      v.kind = AttributeValue::Kind::Element;
      v.element =
          attribute == "AXFocusedWindow" ? frame : focused_descendant(as_atspi(frame)->get());
      if (!v.element) return missing();
      return found(std::move(v));
    }
    // AT-SPI knows no X window numbers, and nothing else of the helper's names is read here.
    return missing();
  });
}

std::optional<std::vector<std::string>> AtspiAccessibility::attribute_names(const ElementRef&) {
  return loop_.run([&]() -> std::optional<std::vector<std::string>> {
    // Every name is answered by `read` (absent where it does not apply), so there is no list to
    // ask the application for.
    return std::nullopt;
  });
}

std::vector<std::string> AtspiAccessibility::action_names(const ElementRef& element) {
  return loop_.run([&]() -> std::vector<std::string> {
    std::vector<std::string> out;
    const auto* el = as_atspi(element);
    if (!el) return out;
    GRef<AtspiAction> action(atspi_accessible_get_action_iface(el->get()));
    if (!action) return out;
    ErrorSink e;
    const gint count = atspi_action_get_n_actions(action.p, e.out());
    for (gint i = 0; i < count && !e.failed(); ++i) {
      std::string name =
          names::action_for(take_string(atspi_action_get_action_name(action.p, i, e.out())));
      if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
        out.push_back(std::move(name));
    }
    return out;
  });
}

bool AtspiAccessibility::perform_action(const ElementRef& element, const std::string& wanted) {
  return loop_.run([&]() -> bool {
    const auto* el = as_atspi(element);
    if (!el) return false;
    GRef<AtspiAction> action(atspi_accessible_get_action_iface(el->get()));
    if (!action) return false;
    ErrorSink e;
    const gint count = atspi_action_get_n_actions(action.p, e.out());
    for (gint i = 0; i < count && !e.failed(); ++i) {
      const std::string raw = take_string(atspi_action_get_action_name(action.p, i, e.out()));
      if (raw != wanted && names::action_for(raw) != wanted) continue;
      return atspi_action_do_action(action.p, i, e.out()) && !e.failed();
    }
    return false;
  });
}

bool AtspiAccessibility::is_settable(const ElementRef& element, const std::string& attribute) {
  return loop_.run([&]() -> bool {
    const auto* el = as_atspi(element);
    if (!el) return false;
    AtspiAccessible* a = el->get();
    if (attribute == "AXValue") {
      if (names::is_checkable_role(el->role_name())) return has_state(el, ATSPI_STATE_ENABLED);
      GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
      if (editable) return has_state(el, ATSPI_STATE_EDITABLE);
      GRef<AtspiValue> value(atspi_accessible_get_value_iface(a));
      return static_cast<bool>(value);
    }
    if (attribute == "AXSelectedTextRange") {
      GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
      return static_cast<bool>(text);
    }
    return false;
  });
}

bool AtspiAccessibility::set_attribute(const ElementRef& element, const std::string& attribute,
                                       const AttributeValue& value) {
  return loop_.run([&]() -> bool {
    const auto* el = as_atspi(element);
    if (!el) return false;
    AtspiAccessible* a = el->get();
    ErrorSink e;
    if (attribute == "AXValue") {
      if (names::is_checkable_role(el->role_name())) {
        bool wanted = false;
        if (value.kind == AttributeValue::Kind::Boolean)
          wanted = value.boolean;
        else if (value.kind == AttributeValue::Kind::Number)
          wanted = value.number != 0;
        else
          wanted = value.text == "1" || value.text == "true";
        if (has_state(a, ATSPI_STATE_CHECKED) == wanted) return true;
        // A check box is set by clicking it. The toolkit acts on the click from its own loop,
        // so the state is watched until it turns (or the short bound passes).
        GRef<AtspiAction> action(atspi_accessible_get_action_iface(a));
        if (!action || atspi_action_get_n_actions(action.p, e.out()) < 1) return false;
        if (!atspi_action_do_action(action.p, 0, e.out()) || e.failed()) return false;
        for (int i = 0; i < 50 && has_state(a, ATSPI_STATE_CHECKED) != wanted; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
      }
      GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
      if (editable && value.kind == AttributeValue::Kind::Text)
        return atspi_editable_text_set_text_contents(editable.p, value.text.c_str(), e.out()) &&
               !e.failed();
      GRef<AtspiValue> number(atspi_accessible_get_value_iface(a));
      if (number) {
        double wanted = value.number;
        if (value.kind == AttributeValue::Kind::Text) {
          char* end = nullptr;
          wanted = std::strtod(value.text.c_str(), &end);
          if (end == value.text.c_str()) return false;
        } else if (value.kind == AttributeValue::Kind::Boolean) {
          wanted = value.boolean ? 1 : 0;
        }
        return atspi_value_set_current_value(number.p, wanted, e.out()) && !e.failed();
      }
      return false;
    }
    if (attribute == "AXSelectedTextRange" && value.kind == AttributeValue::Kind::Range) {
      GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
      auto whole = text_of(a);
      if (!text || !whole) return false;
      const auto start =
          static_cast<gint>(offset_of_utf16(*whole, static_cast<std::size_t>(value.rect.x)));
      const auto end = static_cast<gint>(
          offset_of_utf16(*whole, static_cast<std::size_t>(value.rect.x + value.rect.width)));
      if (start == end) return atspi_text_set_caret_offset(text.p, start, e.out()) && !e.failed();
      if (atspi_text_get_n_selections(text.p, e.out()) > 0)
        return atspi_text_set_selection(text.p, 0, start, end, e.out()) && !e.failed();
      return atspi_text_add_selection(text.p, start, end, e.out()) && !e.failed();
    }
    if (attribute == "AXFocused" && value.kind == AttributeValue::Kind::Boolean && value.boolean) {
      GRef<AtspiComponent> component(atspi_accessible_get_component_iface(a));
      return component && atspi_component_grab_focus(component.p, e.out()) && !e.failed();
    }
    // The browsers' manual accessibility switch has no AT-SPI counterpart that touches only one
    // application; Chromium is started with its renderer accessibility on instead.
    return false;
  });
}

ElementRef AtspiAccessibility::element_at(std::int32_t pid, Point point) {
  return loop_.run([&]() -> ElementRef {
    auto app = application_element(pid);
    if (!app) return nullptr;
    for (auto& window : children_of(as_atspi(app)->get())) {
      ElementRef current = window;
      auto frame = extents_of(as_atspi(current)->get());
      if (!frame || point.x < frame->x || point.y < frame->y ||
          point.x >= frame->x + frame->width || point.y >= frame->y + frame->height)
        continue;
      // AT-SPI's point query answers one level below the element asked: walk down.
      for (int depth = 0; depth < 64; ++depth) {
        GRef<AtspiComponent> component(
            atspi_accessible_get_component_iface(as_atspi(current)->get()));
        if (!component) break;
        ErrorSink e;
        auto below = wrap(atspi_component_get_accessible_at_point(
            component.p, static_cast<gint>(point.x), static_cast<gint>(point.y),
            ATSPI_COORD_TYPE_SCREEN, e.out()));
        if (!below || below->same_as(*current)) break;
        current = below;
      }
      return current;
    }
    return nullptr;
  });
}

std::optional<std::int32_t> AtspiAccessibility::focused_application_pid() { return active_pid_(); }

void AtspiAccessibility::in_one_pass(const std::function<void()>& work) {
  loop_.run([&] {
    if (current_pass != 0) return work();  // already inside one
    current_pass = ++passes_begun;
    struct End {
      ~End() { current_pass = 0; }
    } end;
    work();
  });
}

}  // namespace tep_computer_use
