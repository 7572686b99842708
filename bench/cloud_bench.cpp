// The cloud's hot paths, each beside its peer in the same run:
//
//   cloud_bench cancel [--runs N]
//     Process B (this binary again) waits in `cancellable` on a route that never answers;
//     process A turns the switch off. Per run: the time from A's call to B's return, and
//     the floor, B woken by inotify on the switch file in the same run.
//   cloud_bench stream [--mib N] [--rounds N]
//     nginx over TLS on loopback serves a file at /api/llm/v1/models; curl fetches it
//     directly and through the relay in turns. Also the relay process's resident memory
//     during the relayed transfers.
//   cloud_bench events [--events N]
//     A TLS peer (bench/relay_sse_peer.py) sends server-sent events stamped with their
//     send time; each event's delay on arrival, directly and through the relay.
//   cloud_bench device [--seconds S]
//     Reads of the signed-in device (metadata file, credential store, fingerprint check
//     and the engine-file scrub) per second beside bare lookups of the same credential
//     store entry. Run it inside a session bus with a Secret Service (bench/run does).
//
// Every figure is printed as "name value" on a line of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/env/runtime_state.hpp"

namespace fs = std::filesystem;
using namespace tep_core;
using namespace std::chrono_literals;

namespace {

// On Linux the steady clock is CLOCK_MONOTONIC, which all processes of the machine share. That is
// why a time printed by the waiter or stamped by the event peer can be subtracted from one taken
// here.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// std::exit does not unwind the callers, so no local destructor ends a running child. The
// long-lived helpers are spawned with on_parent_death for that case.
[[noreturn]] void die(const std::string& sentence) {
  std::fprintf(stderr, "cloud_bench: %s\n", sentence.c_str());
  std::exit(1);
}

// Takes its own copy to sort, so the caller's order stays as it was. The index is p percent of the
// count, rounded down and held to the last element: 3 values at p 50 give 1.5, so index 1, the
// middle one; 10 values at p 99 give index 9; p 100 would run one past the end without the clamp.
// An empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
  return values[index];
}

// Flushed line by line, so figures already printed are not lost in the buffer when the output is a
// pipe and the run stops later.
void figure(const std::string& name, double value) {
  std::printf("%s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

// The search starts at 2 because argv[1] is the mode, and the first match wins. A name in the last
// place has no value after it and yields the fallback, while a value that is not a number becomes
// 0 through strtol.
long arg_value(int argc, char** argv, const std::string& name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

// Resolved through /proc, so cancel_bench can start this same binary again whatever the working
// folder or argv[0] is.
fs::path self() { return fs::read_symlink("/proc/self/exe"); }

// mkdtemp replaces the six X in place, hence a mutable string, and creates the folder open to its
// owner alone. stream_bench has to widen that for nginx.
fs::path scratch(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("cloud-bench-" + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) die("no temporary folder");
  return pattern;
}

// cancel_bench and its waiter both call this on the same data folder, which is how a switch turned
// in one process reaches the other.
env::Env env_at(const fs::path& data) {
  return env::Env::create(data, data / "res", std::nullopt, "bench");
}

// A loopback listener that accepts connections and never answers them.
class Silent {
 public:
  // The address is zeroed, so its port is 0 and the kernel picks a free one at bind; getsockname
  // then reads the choice back for url(). The backlog holds connections that arrive before the
  // thread accepts them.
  Silent() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::lock_guard lock(mutex_);
        // The descriptor is kept and never closed, because closing it would end the client's wait
        // with a finished connection instead of leaving it to the cancellation under test.
        held_.push_back(connection);
        accepted_.fetch_add(1);
      }
    });
    // The detached thread goes on using this object through the captured pointer, so the object
    // must not be destroyed while accept can still return.
    thread_.detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }
  // A running total that never falls, so a caller can tell that a new connection came without
  // resetting anything between runs.
  int accepted() const { return accepted_.load(); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
  std::atomic<int> accepted_{0};
};

// ---- cancellation across processes -------------------------------------------------------

// Process B: for every "go" on its input, an operation waiting in `cancellable` on `url`,
// with a thread that waits for the switch file's replacement through inotify. Prints the
// monotonic times of both wake-ups, then ends the operation.
int cancel_waiter(const fs::path& data, const std::string& url) {
  env::Env env = env_at(data);
  // Non-blocking, so that the draining loop below stops at an empty queue instead of waiting for
  // the next event.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is on the folder, not on the file: a watch on a file follows its inode and would
  // miss a new file renamed over the name. The folder has to exist by now, which holds because the
  // parent turns the switch on before it spawns this process.
  if (watch < 0 || ::inotify_add_watch(watch, data.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    die("no inotify watch");
  }
  std::string line;
  // The parent ends the loop by closing its end of the pipe; any line other than "go" ends it too.
  while (std::getline(std::cin, line) && line == "go") {
    char drain[4096];
    // Turning the switch back on for this run also touched the file. Those events are thrown away
    // here, or the floor thread would take one of them for the switch going off.
    while (::read(watch, drain, sizeof drain) > 0) {
    }
    // A new operation for each run, since the one before was cancelled. It is begun after the
    // parent has turned the switch on again; with the switch off it would be refused.
    auto operation = cloud::Operation::begin(env);
    if (!operation) die("the waiter was refused: " + operation.error().message());
    std::atomic<std::int64_t> floor_ns{0};
    std::thread floor([&] {
      alignas(inotify_event) char buffer[4096];
      // The wait is bounded so that the join below returns even if no event comes; floor_ns then
      // stays 0.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{watch, POLLIN, 0};
        // The short poll lets the loop look at the deadline again about every 100 ms.
        if (::poll(&fd, 1, 100) <= 0) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        // One read can return several events of different lengths, so the step is the header plus
        // the event's own name length. A failed read gives -1 and skips the loop.
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // The kernel pads the name with zero bytes; building a string from it stops at the first
          // one, so the comparison sees the bare name.
          if (event->len > 0 && std::string(event->name) == "quamor-cloud.json") {
            floor_ns = now_ns();
            return;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
    // The watch already exists here, so an event that comes before the floor thread first polls is
    // queued and not lost.
    std::printf("ready\n");
    std::fflush(stdout);
    HttpRequest request;
    request.url = url;
    request.use_system_proxy = false;
    // Longer than the 30 s the parent waits for a line, so a cancellation that fails shows up
    // there and is not hidden by this timeout.
    request.timeout_ms = 60000;
    auto answer = cloud::cancellable(*operation->cancel(), request);
    // Taken before the join, so waiting for the floor thread does not count towards the
    // cancellation.
    const std::int64_t cancelled_ns = now_ns();
    floor.join();
    // The field order is a contract with the sscanf in cancel_bench: cancellation time, floor
    // time, then the outcome, whose first word must be "cancelled".
    std::printf("%lld %lld %s\n", static_cast<long long>(cancelled_ns),
                static_cast<long long>(floor_ns.load()),
                answer ? "answered" : answer.error().message().c_str());
    std::fflush(stdout);
  }
  return 0;
}

// Reads a byte at a time so that nothing after the newline is taken from the pipe, since the next
// call would miss it. The newline is left out of the result. The 30 s cover the whole line, and an
// end of input is fatal.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) die("the waiter said nothing for 30 s");
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1) die("the waiter ended");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

int cancel_bench(long runs) {
  const fs::path data = scratch("cancel") / "data";
  env::Env env = env_at(data);
  if (auto on = cloud::set_enabled(env, cloud::Switch::On); !on) die(on.error().message());
  // Left alive to the end of the process: its thread keeps accepting.
  Silent& silent = *new Silent();
  // The waiter is a separate process, so the switch has to reach it through the file system and
  // not through shared memory.
  process::Command command(self());
  command.add_args({"cancel-waiter", data.string(), silent.url()})
      .set_stdin(process::Stdio::Pipe)
      .set_stdout(process::Stdio::Pipe)
      .on_parent_death(process::ParentDeath::EndGroup);
  auto child = process::spawn(command);
  if (!child) die(child.error().message());
  const int in = child->stdin_pipe().get();
  const int out = child->stdout_pipe().get();

  std::vector<double> cancel_ms, floor_ms;
  for (long run = 0; run < runs; ++run) {
    // The previous run left the switch off. It must be on before "go" is sent, both for the
    // waiter's operation to begin and for the resulting events to be drained.
    if (auto on = cloud::set_enabled(env, cloud::Switch::On); !on) die(on.error().message());
    if (::write(in, "go\n", 3) != 3) die("the waiter stopped reading");
    if (read_line(out) != "ready") die("the waiter did not get ready");
    // The request is in flight once the silent listener has its connection.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The count covers all runs so far: run 0 waits for the first connection, run 4 for the fifth.
    // This relies on the waiter making one connection per run.
    while (silent.accepted() <= run) {
      if (std::chrono::steady_clock::now() > deadline) die("the waiter's request never arrived");
      std::this_thread::yield();
    }
    // Taken before the switch is written, so both figures include the time set_enabled needs, and
    // their difference is what the cancellation adds to the bare file event.
    const std::int64_t start = now_ns();
    if (auto off = cloud::set_enabled(env, cloud::Switch::Off); !off) die(off.error().message());
    const std::string line = read_line(out);
    long long cancelled = 0, floor = 0;
    char what[64] = {0};
    // The width 63 leaves room for the terminating zero in the 64-byte buffer. An answered or
    // otherwise failed request has another third word and stops the benchmark instead of entering
    // the figures.
    if (std::sscanf(line.c_str(), "%lld %lld %63s", &cancelled, &floor, what) != 3 ||
        std::string(what) != "cancelled") {
      die("the waiter answered " + line);
    }
    // Nanoseconds to milliseconds: a start of 3000000 and a wake-up at 5000000 give 2.0 ms.
    cancel_ms.push_back(static_cast<double>(cancelled - start) / 1e6);
    floor_ms.push_back(static_cast<double>(floor - start) / 1e6);
  }
  ::close(child->stdin_pipe().release());
  (void)child->wait();
  figure("cancel_p50_ms", percentile(cancel_ms, 50));
  figure("cancel_p99_ms", percentile(cancel_ms, 99));
  figure("inotify_p50_ms", percentile(floor_ms, 50));
  figure("inotify_p99_ms", percentile(floor_ms, 99));
  figure("runs", static_cast<double>(runs));
  return 0;
}

// ---- relay against direct transfers -------------------------------------------------------

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 skips "VmRSS:"; strtol passes over the blanks and stops at the unit, so "VmRSS:
    // 10240 kB" gives 10240.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Standard input is null, so a helper that asks a question sees the end of input instead of
// hanging until the 60 s are over.
void run_or_die(process::Command command) {
  command.set_stdin(process::Stdio::Null);
  auto done = process::run_capture(std::move(command), 60s);
  if (!done || !done->status.success()) {
    die("a helper failed: " + (done ? done->stderr_text : done.error().message()));
  }
}

// A throwaway self-signed certificate for 127.0.0.1, trusted through SSL_CERT_FILE.
void make_certificate(const fs::path& folder) {
  // The address is put in subjectAltName because TLS clients match an IP address against that
  // entry. The key has no passphrase, so the servers can load it unattended.
  process::Command openssl("openssl");
  openssl.search_path(process::PathSearch::Yes)
      .add_args({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                 (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()});
  run_or_die(openssl);
  ::setenv("SSL_CERT_FILE", (folder / "cert.pem").c_str(), 1);
}

// The relay of a signed-in environment with the switch on, forwarding to `origin`.
struct Relay {
  env::Env env;
  std::shared_ptr<cloud::Broker> broker;
};

// The broker lives in this process, which is why stream_bench can sample its own memory for the
// relay. The certificate must have been made first, as that sets SSL_CERT_FILE for the TLS
// connections to the origin.
Relay start_relay(const fs::path& folder, const std::string& origin) {
  env::Env env = env_at(folder / "data");
  if (auto on = cloud::set_enabled(env, cloud::Switch::On); !on) die(on.error().message());
  auto relay = cloud::Broker::start(origin, []() -> Result<std::optional<std::string>> {
    return std::optional<std::string>("quamor_d_bench-token");
  });
  if (!relay) die(relay.error().message());
  if (auto bound = (*relay)->bind_profile(env); !bound) die(bound.error().message());
  return Relay{env, *relay};
}

// One curl transfer to /dev/null: its bytes per second.
double curl_rate(const std::vector<std::string>& args, std::uint64_t expected) {
  process::Command curl("curl");
  // The body goes to /dev/null, which leaves the two numbers of -w as the whole standard output.
  // Proxies from the environment are switched off so that they cannot enter the measurement.
  curl.search_path(process::PathSearch::Yes)
      .add_args(
          {"-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{size_download} %{speed_download}"})
      .add_args(args);
  curl.set_stdin(process::Stdio::Null);
  auto done = process::run_capture(std::move(curl), 600s);
  if (!done || !done->status.success()) {
    die("curl failed: " + (done ? done->stderr_text : done.error().message()));
  }
  unsigned long long size = 0;
  double speed = 0;
  // curl exits with 0 on an HTTP error page unless told otherwise, so the size is what proves that
  // the real file came through.
  if (std::sscanf(done->stdout_text.c_str(), "%llu %lf", &size, &speed) != 2 || size != expected) {
    die("curl fetched " + done->stdout_text + " instead of " + std::to_string(expected) + " bytes");
  }
  return speed;
}

int stream_bench(long mib, long rounds) {
  const fs::path folder = scratch("stream");
  make_certificate(folder);
  // Widened before the shift, so large sizes do not depend on the width of long: 1024 MiB become
  // 1073741824 bytes.
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  {
    // A sparse file: both sides read the same zeros from the page cache, not the disk.
    std::ofstream(folder / "models.bin");
    fs::resize_file(folder / "models.bin", size);
  }
  // nginx's worker drops to an unprivileged user when started as root: it must reach the
  // file (zeros, nothing private) through the folder.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder / "models.bin", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  const std::uint16_t port = tep_core::env::free_port();
  // The configuration below points nginx's temporary paths at these folders, so it needs no system
  // folder and they vanish with the scratch folder.
  for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    fs::create_directories(folder / "nginx" / sub);
  }
  // "daemon off" keeps nginx as our direct child, so that ending its group reaches it. The stream
  // is a temporary that closes at the end of the statement, so the file is complete before nginx
  // reads it.
  std::ofstream(folder / "nginx.conf")
      << "worker_processes 1; daemon off; pid " << (folder / "nginx.pid").string() << "; error_log "
      << (folder / "error.log").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log off; sendfile on;\n"
      << " client_body_temp_path " << (folder / "nginx/body").string() << ";"
      << " proxy_temp_path " << (folder / "nginx/proxy").string() << ";"
      << " fastcgi_temp_path " << (folder / "nginx/fastcgi").string() << ";"
      << " uwsgi_temp_path " << (folder / "nginx/uwsgi").string() << ";"
      << " scgi_temp_path " << (folder / "nginx/scgi").string() << ";\n"
      << " server { listen 127.0.0.1:" << port << " ssl;"
      << " ssl_certificate " << (folder / "cert.pem").string() << ";"
      << " ssl_certificate_key " << (folder / "key.pem").string() << ";\n"
      << "  location = /api/llm/v1/models { default_type application/json; alias "
      << (folder / "models.bin").string() << "; } } }\n";
  process::Command nginx_command("/usr/sbin/nginx");
  nginx_command.add_args({"-c", (folder / "nginx.conf").string(), "-p", folder.string()})
      .set_stdin(process::Stdio::Null)
      .set_stderr(process::Stdio::Null)
      .on_parent_death(process::ParentDeath::EndGroup);
  auto nginx = process::spawn(nginx_command);
  if (!nginx) die(nginx.error().message());
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    HttpRequest probe;
    probe.url = origin + "/";
    probe.use_system_proxy = false;
    probe.timeout_ms = 2000;
    // Whatever HTTP status comes back will do, a 404 for "/" included: it shows that the port is
    // open and that the TLS handshake works. A transport failure is tried again until the
    // deadline.
    if (auto answer = http_send(probe); answer) break;
    if (std::chrono::steady_clock::now() > deadline) die("nginx did not answer within 20 s");
    std::this_thread::sleep_for(50ms);
  }

  Relay relay = start_relay(folder, origin);
  const std::string through = relay.broker->local_url() + "/api/llm/v1/models";
  std::vector<double> direct, relayed;
  long growth_kib = 0;
  // Direct and relayed transfers take turns, so a slow drift of the machine falls on both sides
  // alike.
  for (long round = 0; round < rounds; ++round) {
    direct.push_back(curl_rate(
        {"--cacert", (folder / "cert.pem").string(), origin + "/api/llm/v1/models"}, size));
    const long before = resident_kib();
    std::atomic<bool> done{false};
    // Starts at the baseline, so the growth of a round cannot come out negative.
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (!done.load()) {
        // The sampler is the one thread that writes the peak, so a separate load and store lose no
        // update.
        peak = std::max(peak.load(), resident_kib());
        std::this_thread::sleep_for(20ms);
      }
    });
    relayed.push_back(
        curl_rate({"-H", "Authorization: Bearer " + relay.broker->capability(), through}, size));
    done = true;
    // Joined before the peak is read and before the locals it captured by reference go out of
    // scope.
    sampler.join();
    // The largest growth of all rounds is reported, unlike the rates, which are medians.
    growth_kib = std::max(growth_kib, peak.load() - before);
  }
  relay.broker->invalidate();
  (void)nginx->kill_group(500ms);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  // With 3 rounds this is the middle value; with an even number it is the upper of the two middle
  // ones, for 4 rounds index 2.
  const auto median = [](std::vector<double> v) { return percentile(std::move(v), 50); };
  figure("direct_mib_per_s", median(direct) / (1 << 20));
  figure("relay_mib_per_s", median(relayed) / (1 << 20));
  figure("relay_ratio", median(relayed) / median(direct));
  figure("relay_rss_growth_mib", static_cast<double>(growth_kib) / 1024);
  figure("transfer_mib", static_cast<double>(mib));
  return 0;
}

// ---- per-event delay of server-sent events -----------------------------------------------

// Each event's delay from its send time (the peer's CLOCK_MONOTONIC) to its arrival here.
std::vector<double> event_delays(const std::string& url, const std::string& authorization,
                                 long events) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.use_system_proxy = false;
  request.timeout_ms = 600000;
  request.headers = {{"Content-Type", "application/json"}};
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  request.body = json::dump(Json{{"events", events}, {"stream", true}});
  std::vector<double> delays;
  delays.reserve(static_cast<std::size_t>(events));
  std::string pending;
  auto answer = http_send(request, [&](std::string_view chunk) {
    // Stamped before any parsing, once per chunk, so events that arrive together share one arrival
    // time and the parsing is not counted.
    const std::int64_t arrived = now_ns();
    // Chunks need not end where events do. An unfinished event stays here until the blank line
    // that closes it has arrived.
    pending.append(chunk);
    std::size_t end;
    while ((end = pending.find("\n\n")) != std::string::npos) {
      const std::string event = pending.substr(0, end);
      pending.erase(0, end + 2);
      const std::size_t at = event.find("\"t\":");
      // Events without a time stamp carry no delay and are left out of the count.
      if (at == std::string::npos) continue;
      // The 4 skips the characters of "t": up to the number. An event sent at 5000000 that arrives
      // at 7000000 adds 2.0 ms.
      const long long sent = std::strtoll(event.c_str() + at + 4, nullptr, 10);
      delays.push_back(static_cast<double>(arrived - sent) / 1e6);
    }
    return true;
  });
  if (!answer || answer->status != 200) {
    die("the event stream failed: " +
        (answer ? std::to_string(answer->status) : answer.error().message()));
  }
  // A stream that ended early would still give plausible percentiles, so the number of stamped
  // events has to match exactly.
  if (static_cast<long>(delays.size()) != events) {
    die("received " + std::to_string(delays.size()) + " events of " + std::to_string(events));
  }
  return delays;
}

int events_bench(long events) {
  const fs::path folder = scratch("events");
  make_certificate(folder);
  process::Command peer_command("python3");
  peer_command.search_path(process::PathSearch::Yes)
      .add_args({SSE_PEER, (folder / "cert.pem").string(), (folder / "key.pem").string()})
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .on_parent_death(process::ParentDeath::EndGroup);
  auto peer = process::spawn(peer_command);
  if (!peer) die(peer.error().message());
  // The peer is given no port; it prints the one it listens on as its first line, and the wait for
  // that line also covers its start.
  const std::string port = read_line(peer->stdout_pipe().get());
  const std::string origin = "https://127.0.0.1:" + port;
  Relay relay = start_relay(folder, origin);
  const std::string target = "/api/llm/v1/chat/completions";
  // Alternated, a round of each after a short warm-up of each.
  (void)event_delays(origin + target, "", 100);
  (void)event_delays(relay.broker->local_url() + target, "Bearer " + relay.broker->capability(),
                     100);
  std::vector<double> direct = event_delays(origin + target, "", events);
  std::vector<double> relayed = event_delays(relay.broker->local_url() + target,
                                             "Bearer " + relay.broker->capability(), events);
  relay.broker->invalidate();
  (void)peer->kill_group(500ms);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  figure("direct_event_p50_ms", percentile(direct, 50));
  figure("direct_event_p99_ms", percentile(direct, 99));
  figure("relay_event_p50_ms", percentile(relayed, 50));
  figure("relay_event_p99_ms", percentile(relayed, 99));
  // The difference of the two percentiles, not a percentile of differences between paired events;
  // it can be negative when the direct run was the noisier one.
  figure("relay_added_p99_ms", percentile(relayed, 99) - percentile(direct, 99));
  figure("events", static_cast<double>(events));
  return 0;
}

// ---- reads of the signed-in device ---------------------------------------------------------

int device_bench(long seconds) {
  const fs::path folder = scratch("device");
  env::Env env = env_at(folder / "data");
  // The top-level name "invalid" is reserved and never resolves, so this origin cannot lead to a
  // real host.
  const std::string origin = "https://cloud.quamor.invalid";
  auto location = cloud::Location::create(env, origin);
  if (!location) die(location.error().message());
  cloud::Device device;
  device.user_id = "u-bench";
  device.access_token = "quamor_d_bench-token";
  device.lab_id = "lab";
  device.lab_name = "Lab";
  // Saved before the loops, because both of them require the stored entry to be present.
  if (auto saved = location->save_current(device, std::nullopt); !saved) {
    die(saved.error().message());
  }
  // The engine files the scrub reads on every device read: a configuration of the usual
  // size with a relay capability in it.
  const fs::path config = location->folder() / "xdg-config" / "opencode";
  fs::create_directories(config);
  std::ofstream(config / "opencode.json")
      << R"({"provider":{"quamor":{"options":{"baseURL":"http://127.0.0.1:1/api/llm/v1",)"
      << R"("apiKey":"quamor_rcap_0123"}}},"model":"quamor/quamor"})";

  // The clock is checked between calls, so the last call may run past the end. Dividing by the
  // measured time corrects for that: 1040 calls in 5.2 s are 200 per second, even though 5 s were
  // asked for.
  const auto rate = [&](const std::function<bool()>& call) {
    long count = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // A call must find a value, not just return without error; quick misses would otherwise
      // raise the rate.
      if (!call()) die("a read failed");
      ++count;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(count) / elapsed;
  };
  auto store = location->store();
  if (!store) die(store.error().message());
  const double bare = rate([&] {
    auto secret = (*store)->get();
    return secret && secret->has_value();
  });
  const double read = rate([&] {
    auto found = location->read();
    return found && found->has_value();
  });
  (void)(*store)->remove();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  figure("device_reads_per_s", read);
  figure("store_lookups_per_s", bare);
  // At 0.5 a full device read takes twice as long as a bare lookup of its credential.
  figure("device_read_ratio", read / bare);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, writing to a waiter that has ended would kill the process by signal; now the
  // write fails and cancel_bench can report it.
  process::ignore_sigpipe();
  const std::string mode = argc > 1 ? argv[1] : "";
  // The internal mode that cancel_bench starts, with the data folder and the URL as its two
  // arguments. It is left out of the usage text.
  if (mode == "cancel-waiter" && argc == 4) return cancel_waiter(argv[2], argv[3]);
  if (mode == "cancel") return cancel_bench(arg_value(argc, argv, "--runs", 1000));
  if (mode == "stream") {
    return stream_bench(arg_value(argc, argv, "--mib", 1024), arg_value(argc, argv, "--rounds", 3));
  }
  if (mode == "events") return events_bench(arg_value(argc, argv, "--events", 10000));
  if (mode == "device") return device_bench(arg_value(argc, argv, "--seconds", 5));
  std::fprintf(stderr,
               "usage: cloud_bench cancel [--runs N] | stream [--mib N] [--rounds N] | "
               "events [--events N] | device [--seconds S]\n");
  // Exit status 2 marks wrong usage, apart from the 1 that die gives for a failed run.
  return 2;
}
