// The computer-use helper's hot paths beside their floors, each pair measured in the same
// round: a 24 MiB request line from a socket to a parsed request against a plain read()
// loop moving the same bytes; getAppState over a 1,200-node tree whose backend charges
// 50 µs per attribute read (the time outside the backend, and reads against distinct
// pairs); and the bounded PNG of window-like and noisy images against one libpng encode of
// the full image.
//
//   computer_use_bench [--rounds N]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/line_reader.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"
#include "native/computer-use-macos/app/window_capture.hpp"
#include "native/computer-use-macos/core/bounded_png.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- the 24 MiB line ----------------------------------------------------------------------

// Sends `line` over a fresh socket pair from a thread and answers the reader's time.
template <typename Read>
double time_socket_read(const std::string& line, Read read) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  std::thread writer([&] {
    (void)write_all(pair[1], line);
    ::close(pair[1]);
  });
  const auto start = Steady::now();
  read(pair[0]);
  const double ms = ms_since(start);
  writer.join();
  ::close(pair[0]);
  return ms;
}

void line_round(const std::string& line, std::vector<double>& ours, std::vector<double>& read_only,
                std::vector<double>& floor) {
  double reading = 0;
  ours.push_back(time_socket_read(line, [&](int fd) {
    const auto start = Steady::now();
    LineReader reader(fd, 25'165'824 + 1);
    auto got = reader.next();
    reading = ms_since(start);
    auto request = got ? decode_request(*got) : std::nullopt;
    if (!request) std::fprintf(stderr, "the 24 MiB line did not parse\n");
  }));
  read_only.push_back(reading);
  floor.push_back(time_socket_read(line, [&](int fd) {
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    if (total != line.size()) std::fprintf(stderr, "the read() loop lost bytes\n");
  }));
}

// ---- getAppState over a charging backend --------------------------------------------------

// 1,200 printable buttons in groups of 40 under one window.
Json big_tree() {
  Json groups = Json::array();
  for (int g = 0; g < 30; ++g) {
    Json buttons = Json::array();
    for (int b = 0; b < 40; ++b)
      buttons.push_back(Json{{"role", "AXButton"},
                             {"attrs",
                              {{"AXTitle", "Button " + std::to_string(g * 40 + b)},
                               {"AXRoleDescription", "button"},
                               {"AXPosition", {10 + b, 10 + g}},
                               {"AXSize", {20, 10}}}}});
    groups.push_back(Json{{"role", "AXGroup"}, {"children", buttons}});
  }
  return Json{{"accessibilityTrusted", true},
              {"screenCaptureTrusted", false},
              {"apps", {{{"name", "Bench"}, {"pid", 10}}}},
              {"focusedPid", 10},
              {"windows",
               {{{"number", 301},
                 {"pid", 10},
                 {"title", "Bench"},
                 {"x", 0},
                 {"y", 0},
                 {"width", 1280},
                 {"height", 800}}}},
              {"screens", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
              {"trees",
               {{"10",
                 {{"role", "AXApplication"},
                  {"attrs", {{"AXFocusedWindow", {{"element", 1}}}}},
                  {"children",
                   {{{"role", "AXWindow"},
                     {"attrs", {{"AXTitle", "Bench"}, {"AXWindowNumber", 301}}},
                     {"children", groups}}}}}}}}};
}

// Busy-waits 50 µs in every attribute read, as a slow accessibility bus would cost.
class ChargingBackend final : public Backend {
 public:
  explicit ChargingBackend(testing::FakeBackend& inner) : inner_(inner), ax_(inner) {}
  Accessibility& accessibility() override { return ax_; }
  Workspace& workspace() override { return inner_.workspace(); }
  Input& input() override { return inner_.input(); }
  Pasteboard& pasteboard() override { return inner_.pasteboard(); }
  Capture& capture() override { return inner_.capture(); }
  Clock& clock() override { return inner_.clock(); }
  bool accessibility_trusted() override { return true; }
  bool screen_capture_trusted() override { return false; }
  std::string platform() const override { return "bench"; }

  std::int64_t reads() const { return ax_.reads; }
  double charged_ms() const { return ax_.reads * 0.05; }
  void reset() { ax_.reads = 0; }

 private:
  struct Charging final : Accessibility {
    explicit Charging(testing::FakeBackend& inner) : inner(inner.accessibility()) {}
    Accessibility& inner;
    std::int64_t reads = 0;
    static void charge() {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    ElementRef application_element(std::int32_t pid) override {
      return inner.application_element(pid);
    }
    AttributeRead read(const ElementRef& e, const std::string& a) override {
      ++reads;
      charge();
      return inner.read(e, a);
    }
    std::optional<std::vector<std::string>> attribute_names(const ElementRef& e) override {
      return inner.attribute_names(e);
    }
    std::vector<std::string> action_names(const ElementRef& e) override {
      return inner.action_names(e);
    }
    bool perform_action(const ElementRef& e, const std::string& a) override {
      return inner.perform_action(e, a);
    }
    bool is_settable(const ElementRef& e, const std::string& a) override {
      return inner.is_settable(e, a);
    }
    bool set_attribute(const ElementRef& e, const std::string& a,
                       const AttributeValue& v) override {
      return inner.set_attribute(e, a, v);
    }
    ElementRef element_at(std::int32_t pid, Point p) override { return inner.element_at(pid, p); }
    std::optional<std::int32_t> focused_application_pid() override {
      return inner.focused_application_pid();
    }
  };
  testing::FakeBackend& inner_;
  Charging ax_;
};

// ---- images -------------------------------------------------------------------------------

RgbaImage ui_like(std::int64_t width, std::int64_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(y * width + x) * 4];
      // Panels, bars and a little "text": flat areas with sharp edges.
      const bool bar = (y % 120) < 28;
      const bool text = !bar && (y % 24) < 10 && (x % 9) < 5 && (x / 300) % 2 == 0;
      const std::uint8_t shade = bar ? 220 : text ? 40 : 250 - static_cast<std::uint8_t>(x / 200);
      p[0] = shade;
      p[1] = shade;
      p[2] = static_cast<std::uint8_t>(bar ? 240 : shade);
      p[3] = 255;
    }
  return image;
}

RgbaImage noisy(std::int64_t width, std::int64_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
  return image;
}

}  // namespace
}  // namespace tep_computer_use

int main(int argc, char** argv) {
  using namespace tep_computer_use;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

  // A setValue line of 24 MiB (the cap less the envelope), in the protocol's shape.
  const std::string envelope_head =
      R"({"id":1,"method":"setValue","params":{"app":"x","elementIndex":1,"value":")";
  const std::string envelope_tail = "\"}}";
  std::string line = envelope_head;
  line.append(25'165'824 - envelope_head.size() - envelope_tail.size(), 'a');
  line += envelope_tail;
  line += '\n';
  std::vector<double> line_ours, line_read, line_floor;

  testing::FakeBackend fake(big_tree());
  ChargingBackend charging(fake);
  std::vector<double> state_total, state_outside;
  std::int64_t reads = 0;
  std::size_t distinct = 0;

  struct Case {
    const char* name;
    RgbaImage image;
    std::vector<double> ours, encode;
    std::int64_t passes = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"1280x800 UI-like", ui_like(1280, 800), {}, {}});
  cases.push_back({"2560x1600 UI-like", ui_like(2560, 1600), {}, {}});
  cases.push_back({"5000x3000 noisy", noisy(5000, 3000), {}, {}});

  for (int round = 0; round < rounds; ++round) {
    line_round(line, line_ours, line_read, line_floor);

    // A fresh provider each time, so no snapshot is reused.
    Provider provider(charging);
    charging.reset();
    const auto start = Steady::now();
    auto state = provider.handle("getAppState", Json{{"app", "pid:10"}, {"noScreenshot", true}});
    const double total = ms_since(start);
    if (!state) std::fprintf(stderr, "getAppState failed: %s\n", state.error().message.c_str());
    state_total.push_back(total);
    state_outside.push_back(total - charging.charged_ms());
    reads = charging.reads();
    distinct = fake.distinct_reads();

    for (auto& c : cases) {
      std::int64_t passes = 0;
      const PngEncoder counting = [&](const RgbaImage& image) {
        ++passes;
        return encode_png(image);
      };
      auto t = Steady::now();
      auto bounded = bounded_png_data(c.image, counting);
      c.ours.push_back(ms_since(t));
      if (!bounded) std::fprintf(stderr, "%s: no bounded PNG\n", c.name);
      c.passes = passes;
      t = Steady::now();
      auto once = encode_png(c.image);
      c.encode.push_back(ms_since(t));
      (void)once;
    }
  }

  std::printf("rounds: %d (medians)\n", rounds);
  const double l_ours = median(line_ours), l_floor = median(line_floor);
  std::printf(
      "24 MiB setValue line to a parsed request: %.1f ms (the line alone %.1f ms, its JSON "
      "decoding the rest) | plain read() loop %.1f ms | ratio %.2f, the line alone %.2f "
      "(goal <= 2)\n",
      l_ours, median(line_read), l_floor, l_ours / l_floor, median(line_read) / l_floor);
  std::printf(
      "getAppState, 1,200 nodes at 50 us a read: %.1f ms, outside the backend %.2f ms "
      "(goal <= 5) | reads %lld, distinct pairs %zu (goal equal)\n",
      median(state_total), median(state_outside), static_cast<long long>(reads), distinct);
  for (auto& c : cases) {
    const double ours = median(c.ours), encode = median(c.encode);
    std::printf(
        "bounded PNG %s: %.1f ms in %lld passes | one libpng encode %.1f ms | ratio %.2f%s\n",
        c.name, ours, static_cast<long long>(c.passes), encode, ours / encode,
        std::string(c.name).rfind("2560", 0) == 0 ? " (goal <= 2)" : "");
  }
  return 0;
}
