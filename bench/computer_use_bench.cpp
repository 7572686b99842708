// The computer-use helper's hot paths beside their floors, each pair measured in the same
// round: a 24 MiB request line from a socket to a parsed request against a plain read()
// loop moving the same bytes; getAppState over a 1,200-node tree whose backend charges
// 50 µs per attribute read (the time outside the backend, and reads against distinct
// pairs); and the bounded PNG of window-like and noisy images against one libpng encode of
// the full image; and handshake round trips over one connection to the real helper against
// an echo process answering the same line over the same kind of socket. Besides the
// readable lines it prints one "name value" line per figure for bench/run.
//
//   computer_use_bench [--rounds N] [--only line|state|png|handshake]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/line_reader.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/agent_client.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"
#include "native/computer-use-macos/app/testing/forwarding_accessibility.hpp"
#include "native/computer-use-macos/app/testing/helper_process.hpp"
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

// The calling thread's processor time in nanoseconds: a render's share of a loaded machine
// is its own work, not the time other processes held the processor.
std::int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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
  // Identities hashed as widely as a real backend's (the fake's default of a few buckets
  // exercises the reader's equality checks in tests, and would make every lookup a scan).
  return Json{{"identityBuckets", 1 << 30},
              {"accessibilityTrusted", true},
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

// Busy-waits 50 µs in every attribute read while charging, as a slow accessibility bus
// would cost. With the charge off the backend answers from memory at once, so a render's
// time is the helper's own work plus the fake's lookups: an upper bound of the time spent
// outside the backend.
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
  void reset(bool charging) {
    ax_.reads = 0;
    ax_.charging = charging;
    ax_.recording = !charging;
    ax_.calls.clear();
    ax_.calls.reserve(16384);
  }
  // The processor time of making the last free render's backend calls again, in ms.
  double replay_cpu_ms() {
    ax_.recording = false;
    const std::int64_t start = thread_cpu_ns();
    ax_.replay(inner_.accessibility());
    return static_cast<double>(thread_cpu_ns() - start) / 1e6;
  }

 private:
  struct Charging final : testing::ForwardingAccessibility {
    explicit Charging(testing::FakeBackend& inner)
        : ForwardingAccessibility(inner.accessibility()) {}
    std::int64_t reads = 0;
    bool charging = true;
    void charge() const {
      if (!charging) return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    // The calls of a render, kept while recording, so they can be made again straight on the
    // backend: the time of that replay is the backend's share of the render.
    struct Call {
      enum Kind { Read, Names, Actions, Settable, App, Focused } kind;
      ElementRef element;
      std::string attribute;
      std::int32_t pid = 0;
    };
    bool recording = false;
    std::vector<Call> calls;
    void note(Call call) {
      if (recording) calls.push_back(std::move(call));
    }
    AttributeRead read(const ElementRef& e, const std::string& a) override {
      ++reads;
      note({Call::Read, e, a});
      charge();
      return ForwardingAccessibility::read(e, a);
    }
    ElementRef application_element(std::int32_t pid) override {
      note({Call::App, nullptr, {}, pid});
      return ForwardingAccessibility::application_element(pid);
    }
    std::optional<std::vector<std::string>> attribute_names(const ElementRef& e) override {
      note({Call::Names, e, {}});
      return ForwardingAccessibility::attribute_names(e);
    }
    std::vector<std::string> action_names(const ElementRef& e) override {
      note({Call::Actions, e, {}});
      return ForwardingAccessibility::action_names(e);
    }
    bool is_settable(const ElementRef& e, const std::string& a) override {
      note({Call::Settable, e, a});
      return ForwardingAccessibility::is_settable(e, a);
    }
    std::optional<std::int32_t> focused_application_pid() override {
      note({Call::Focused, nullptr, {}});
      return ForwardingAccessibility::focused_application_pid();
    }
    // Makes the recorded calls again on `inner`, answers thrown away.
    void replay(Accessibility& inner) const {
      for (const auto& c : calls) switch (c.kind) {
          case Call::Read:
            (void)inner.read(c.element, c.attribute);
            break;
          case Call::Names:
            (void)inner.attribute_names(c.element);
            break;
          case Call::Actions:
            (void)inner.action_names(c.element);
            break;
          case Call::Settable:
            (void)inner.is_settable(c.element, c.attribute);
            break;
          case Call::App:
            (void)inner.application_element(c.pid);
            break;
          case Call::Focused:
            (void)inner.focused_application_pid();
            break;
        }
    }
  };
  testing::FakeBackend& inner_;
  Charging ax_;
};

// ---- handshake round trips ---------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Sends `line` and waits for one answer line, `count` times over one connection; the round
// trip of each in milliseconds.
std::vector<double> round_trips(testing::AgentClient& client, const std::string& line, int count) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Steady::now();
    if (!client.send_raw(line) || !client.read_line()) {
      std::fprintf(stderr, "a round trip got no answer\n");
      break;
    }
    times.push_back(ms_since(start));
  }
  return times;
}

// The echo peer: a process of its own that listens at `path` and answers every line of its
// one connection with the same line, through the helper's own line reader and writer.
pid_t start_echo(const std::string& path) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0)
    ::_exit(1);
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  LineReader reader(connection, 25'165'824 + 1);
  while (auto got = reader.next())
    if (!write_all(connection, std::string(*got) + "\n")) break;
  ::_exit(0);
}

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
  std::string only;  // "line", "state", "png" or "handshake": that pair alone (for profiling)
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  auto runs = [&](const char* pair) { return only.empty() || only == pair; };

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
  std::vector<double> state_total, state_outside, state_free_cpu;
  std::int64_t reads = 0;
  std::size_t distinct = 0;

  struct Case {
    const char* name;
    RgbaImage image;
    std::vector<double> ours, encode;
    std::int64_t passes = 0;
  };
  std::vector<Case> cases;
  if (runs("png")) {
    cases.push_back({"1280x800 UI-like", ui_like(1280, 800), {}, {}});
    cases.push_back({"2560x1600 UI-like", ui_like(2560, 1600), {}, {}});
    cases.push_back({"5000x3000 noisy", noisy(5000, 3000), {}, {}});
  }

  // The helper and the echo peer, each listening in a folder of its own; the bench process is
  // the helper's authorized client.
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("cu-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string token = "8F14E45F-CEEA-467F-A0E6-3F9A1C2B7D10";
  const std::string hello = R"({"id":1,"method":"handshake","token":")" + token + "\"}\n";
  std::vector<double> trips_helper, trips_echo;
  std::optional<testing::HelperProcess> helper;
  pid_t echo = -1;
  testing::AgentClient helper_client, echo_client;
  if (runs("handshake")) {
    echo = start_echo((folder / "echo.sock").string());
    {
      std::FILE* f = std::fopen((folder / "token").c_str(), "w");
      std::fputs(token.c_str(), f);
      std::fclose(f);
    }
    helper.emplace(std::vector<std::string>{"--agent", (folder / "agent.sock").string(),
                                            "--token-file", (folder / "token").string(),
                                            "--client-pid", std::to_string(::getpid())});
    if (!helper_client.connect_when_listening((folder / "agent.sock").string()) ||
        !echo_client.connect_when_listening((folder / "echo.sock").string())) {
      std::fprintf(stderr, "the helper or the echo peer did not listen\n");
      return 1;
    }
    // Warm both: the first answers pay for the connection's thread.
    (void)round_trips(helper_client, hello, 100);
    (void)round_trips(echo_client, hello, 100);
  }

  for (int round = 0; round < rounds; ++round) {
    if (runs("handshake")) {
      // 10,000 requests in all, taken in turns of a thousand so a change of load weighs on
      // both sides alike.
      const int per_round = std::max(1, 10'000 / rounds);
      for (int done = 0; done < per_round; done += 1000) {
        const int n = std::min(1000, per_round - done);
        auto h = round_trips(helper_client, hello, n);
        auto e = round_trips(echo_client, hello, n);
        trips_helper.insert(trips_helper.end(), h.begin(), h.end());
        trips_echo.insert(trips_echo.end(), e.begin(), e.end());
      }
    }
    if (runs("line")) line_round(line, line_ours, line_read, line_floor);

    // A fresh provider each time, so no snapshot is reused: once charged (the reads and the
    // whole time), once free (the render's processor time, less that of its backend calls
    // made again on their own: the time outside the backend).
    if (runs("state")) {
      const Json ask{{"app", "pid:10"}, {"noScreenshot", true}};
      {
        Provider provider(charging);
        charging.reset(true);
        const auto start = Steady::now();
        auto state = provider.handle("getAppState", ask);
        state_total.push_back(ms_since(start));
        if (!state) std::fprintf(stderr, "getAppState failed: %s\n", state.error().message.c_str());
        reads = charging.reads();
      }
      {
        Provider provider(charging);
        charging.reset(false);
        const std::int64_t start = thread_cpu_ns();
        (void)provider.handle("getAppState", ask);
        state_free_cpu.push_back(static_cast<double>(thread_cpu_ns() - start) / 1e6);
        state_outside.push_back(state_free_cpu.back() - charging.replay_cpu_ms());
      }
      distinct = fake.distinct_reads();
    }

    for (auto& c : cases) {
      if (!runs("png")) break;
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

  helper_client.close();
  echo_client.close();
  if (echo > 0) {
    ::kill(echo, SIGTERM);
    ::waitpid(echo, nullptr, 0);
  }
  helper.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  std::printf("rounds: %d (medians)\n", rounds);
  if (runs("line")) {
    const double l_ours = median(line_ours), l_floor = median(line_floor);
    std::printf(
        "24 MiB setValue line to a parsed request: %.1f ms (the line alone %.1f ms, its JSON "
        "decoding the rest) | plain read() loop %.1f ms | ratio %.2f, the line alone %.2f "
        "(goal <= 2)\n",
        l_ours, median(line_read), l_floor, l_ours / l_floor, median(line_read) / l_floor);
    std::printf("line_ms %.3f\nline_read_ms %.3f\nline_floor_ms %.3f\n", l_ours, median(line_read),
                l_floor);
  }
  if (runs("state")) {
    std::printf(
        "getAppState, 1,200 nodes at 50 us a read: %.1f ms | outside the backend (a free "
        "backend's render less its backend calls, processor time) median %.2f ms, min %.2f ms "
        "(goal <= 5) | the whole free render median %.2f ms | reads %lld, distinct pairs %zu "
        "(goal equal)\n",
        median(state_total), median(state_outside),
        *std::min_element(state_outside.begin(), state_outside.end()), median(state_free_cpu),
        static_cast<long long>(reads), distinct);
    std::printf("state_outside_min_ms %.3f\n",
                *std::min_element(state_outside.begin(), state_outside.end()));
    std::printf(
        "state_outside_ms %.3f\nstate_free_cpu_ms %.3f\nstate_reads %lld\n"
        "state_distinct_pairs %zu\n",
        median(state_outside), median(state_free_cpu), static_cast<long long>(reads), distinct);
  }
  if (runs("png"))
    for (auto& c : cases) {
      const double ours = median(c.ours), encode = median(c.encode);
      std::printf(
          "bounded PNG %s: %.1f ms in %lld passes | one libpng encode %.1f ms | ratio %.2f%s\n",
          c.name, ours, static_cast<long long>(c.passes), encode, ours / encode,
          std::string(c.name).rfind("2560", 0) == 0 ? " (goal <= 2)" : "");
      if (std::string(c.name).rfind("2560", 0) == 0)
        std::printf("png_2560_ms %.3f\npng_2560_encode_ms %.3f\n", ours, encode);
    }
  if (runs("handshake")) {
    std::printf(
        "handshake round trips (%zu): p50 %.3f ms, p99 %.3f ms | echo of the same line p50 "
        "%.3f ms, p99 %.3f ms | ratio p99 %.2f (goal <= 2)\n",
        trips_helper.size(), percentile(trips_helper, 0.5), percentile(trips_helper, 0.99),
        percentile(trips_echo, 0.5), percentile(trips_echo, 0.99),
        percentile(trips_helper, 0.99) / percentile(trips_echo, 0.99));
    std::printf("handshake_p99_ms %.4f\necho_p99_ms %.4f\n", percentile(trips_helper, 0.99),
                percentile(trips_echo, 0.99));
  }
  return 0;
}
