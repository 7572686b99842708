#pragma once
// What the helper needs from the platform, small and free of platform types, so that the
// provider's logic runs the same over the Linux backend, the empty stand-in and the tests'
// in-memory fake. Backends connect to the system on first use: the agent mode starts,
// listens and answers without a display.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tep_computer_use {

struct Point {
  double x = 0;
  double y = 0;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// ---- accessibility ----------------------------------------------------------------------

// An element of some application's accessibility tree. Identity is a hash plus equality, so
// readers can keep sets and maps of elements.
class Element {
 public:
  virtual ~Element() = default;
  virtual std::size_t identity_hash() const = 0;
  virtual bool same_as(const Element& other) const = 0;
};
using ElementRef = std::shared_ptr<const Element>;

// An attribute's value, in the few shapes the readers use.
struct AttributeValue {
  enum class Kind { Text, Url, Number, Boolean, Point, Size, Rect, Element, Elements, Range };
  Kind kind = Kind::Text;
  std::string text;  // Text, and Url's absolute string
  double number = 0;
  bool boolean = false;
  Rect rect;  // Point uses x/y, Size width/height, Range x (location) and width (length)
  ElementRef element;
  std::vector<ElementRef> elements;
};

// An attribute read answers found, missing (the element does not have it) or no value.
struct AttributeRead {
  enum class Status { Found, Missing, NoValue };
  Status status = Status::Missing;
  AttributeValue value;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual ElementRef application_element(std::int32_t pid) = 0;
  virtual AttributeRead read(const ElementRef& element, const std::string& attribute) = 0;
  // Nothing when the names cannot be read.
  virtual std::optional<std::vector<std::string>> attribute_names(const ElementRef& element) = 0;
  virtual std::vector<std::string> action_names(const ElementRef& element) = 0;
  // Each answers true on success.
  virtual bool perform_action(const ElementRef& element, const std::string& action) = 0;
  virtual bool is_settable(const ElementRef& element, const std::string& attribute) = 0;
  virtual bool set_attribute(const ElementRef& element, const std::string& attribute,
                             const AttributeValue& value) = 0;
  virtual ElementRef element_at(std::int32_t pid, Point point) = 0;
  virtual std::optional<std::int32_t> focused_application_pid() = 0;
  // Runs `work`, whose calls form one pass over a tree: inside it a backend may answer
  // questions that share one platform call (an element's states, its position and size, its
  // children) from that one call, and may run the calls together where it has to move to
  // another thread for each. Outside a pass every question is asked anew.
  virtual void in_one_pass(const std::function<void()>& work) { work(); }
};

// ---- windows and workspace ----------------------------------------------------------------

struct WindowEntry {
  std::uint32_t number = 0;
  std::int32_t owner_pid = 0;
  std::string owner_name;
  std::optional<std::string> title;
  Rect bounds;
  std::int64_t layer = 0;
  double alpha = 1;
  bool on_screen = true;
};

struct RunningApplication {
  std::string name;
  std::optional<std::string> bundle_id;
  std::int32_t pid = 0;
  bool regular = true;
  bool terminated = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the system's order.
  virtual std::vector<RunningApplication> running_applications() = 0;
  virtual std::optional<std::int32_t> frontmost_pid() = 0;
  virtual std::optional<RunningApplication> application_with_pid(std::int32_t pid) = 0;
  virtual bool activate(std::int32_t pid) = 0;
  virtual void open_bundle(const std::string& bundle_id) = 0;
  virtual bool is_alive(std::int32_t pid) = 0;
  // On-screen windows, front to back.
  virtual std::vector<WindowEntry> windows() = 0;
};

// ---- input, pasteboard, screens, capture -------------------------------------------------

struct KeyEvent {
  std::uint16_t key_code = 0;
  bool down = true;
  std::uint64_t flags = 0;
};
enum class MouseEventKind { Move, Down, Up, Drag };
struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Move;
  Point point;
  int button = 0;  // 0 left, 1 right, 2 middle
  std::int64_t click_state = 1;
  std::uint64_t flags = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  virtual bool post_key(std::int32_t pid, const KeyEvent& event) = 0;
  virtual bool post_unicode_unit(std::int32_t pid, std::uint16_t unit, bool down) = 0;
  virtual bool post_mouse(std::int32_t pid, const MouseEvent& event) = 0;
  virtual bool post_scroll(std::int32_t pid, Point point, std::int32_t vertical_lines,
                           std::int32_t horizontal_lines) = 0;
};

struct PasteboardItem {
  std::vector<std::pair<std::string, std::string>> representations;  // type, bytes
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::vector<PasteboardItem> save() = 0;
  virtual bool put_text(const std::string& text) = 0;
  virtual void restore(const std::vector<PasteboardItem>& items) = 0;
};

struct Screen {
  Rect frame;
  double scale = 1;
};

struct CapturedImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

class Capture {
 public:
  virtual ~Capture() = default;
  virtual std::vector<Screen> screens() = 0;
  // The first engine is tried first when the environment asks for it; each answers nothing
  // when it cannot capture the window.
  virtual std::string engine_name(int engine) const = 0;
  virtual std::optional<CapturedImage> capture_window(int engine, std::uint32_t window) = 0;
};

// ---- trust, clock -----------------------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() = 0;
  virtual void sleep_ms(std::int64_t ms) = 0;
  // A virtual clock's sleep moves its time on at once; the main loop then does the same
  // instead of waiting for its timers.
  virtual bool is_virtual() const { return false; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Accessibility& accessibility() = 0;
  virtual Workspace& workspace() = 0;
  virtual Input& input() = 0;
  virtual Pasteboard& pasteboard() = 0;
  virtual Capture& capture() = 0;
  virtual Clock& clock() = 0;
  // The two grants, each asked once and without a prompt.
  virtual bool accessibility_trusted() = 0;
  virtual bool screen_capture_trusted() = 0;
  // The "platform" word of the handshake.
  virtual std::string platform() const = 0;
};

// The system clock: steady time and real sleeps.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() override;
  void sleep_ms(std::int64_t ms) override;
};

// The backend the executable runs with on this platform.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace tep_computer_use
