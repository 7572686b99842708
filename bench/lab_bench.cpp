// The lab services' hot paths, each beside its peer in the same run:
//
//   lab_bench session [--updates N]
//     Four processes (this binary again) each set N different sessions' lab projects in one
//     session file; the floor is the same four processes running a bare loop of an
//     exclusive flock on the lock file plus write_atomic of the same bytes.
//   lab_bench search-cancel [--runs N]
//     A lab search waits on a loopback listener that never answers; the stop flag is set
//     and the time until the search returns is measured (p50 and p99).
//   lab_bench voice-idle [--seconds S]
//     32 voice leases kept current (the lease clock stands still) for S seconds; the CPU
//     time of their "voice-lease" threads as a share of one core.
//   lab_bench galaxy [--points N] [--rounds R]
//     nginx over TLS serves a galaxy of N points (200,000: about 40 MB) at /api/vevevo.
//     Our side, in a process of its own (this binary again), is what `quamor_vevevo` does
//     with the answer: the fetch through the cloud core, the strict record reading, the
//     project check and the layer filter, and the command's answer written as text; it
//     reports its time and its peak memory above what it held before. The floor, in the
//     same round: curl fetching the same body over the same TLS (its own transfer time)
//     plus one parse of it by the JSON library here.
//
// Every figure is printed as "name value" on a line of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/lab/galaxy.hpp"
#include "core/lab/lab_projects.hpp"
#include "core/lab/links.hpp"
#include "core/lab/search.hpp"
#include "core/lab/voice.hpp"
#include "nginx_bench_support.hpp"

namespace fs = std::filesystem;
using namespace tep_core;
using Clock = std::chrono::steady_clock;

namespace {

long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atol(argv[i + 1]);
  return fallback;
}

// One writer process: `count` updates of its own sessions, the real way or the bare way.
int writer(const std::string& mode, const fs::path& data, const std::string& name, long count) {
  const auto env = env::Env::create(data, data, std::nullopt, "bench");
  const fs::path file = *lab::lab_projects_file(env);
  fs::path lock_path = file;
  lock_path.replace_extension("lock");
  // The bare loop writes a text of the size the real file has on average: four writers
  // add `count` members each, so half of the last size.
  Json same = Json::object();
  for (long i = 0; i < 2 * count; ++i)
    same["w0-" + std::to_string(i)] = "project-" + std::to_string(i);
  const std::string bytes = lab::render_session_file(same);
  for (long i = 0; i < count; ++i) {
    if (mode == "real") {
      if (!lab::set_session_lab_project(env, name + "-" + std::to_string(i),
                                        "project-" + std::to_string(i)))
        return 1;
    } else {
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
      if (!write_atomic(file, bytes, FileMode::Private)) return 1;
      ::close(fd);
    }
  }
  return 0;
}

double run_writers(const char* self, const std::string& mode, long count) {
  const fs::path data = fs::temp_directory_path() / ("lab-bench-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data);
  const auto start = Clock::now();
  std::vector<process::Child> children;
  for (int w = 0; w < 4; ++w) {
    process::Command command(self);
    command.add_args(
        {"writer", mode, data.string(), "w" + std::to_string(w), std::to_string(count)});
    auto child = process::spawn(command);
    if (!child) std::exit(1);
    children.push_back(std::move(*child));
  }
  for (auto& child : children) {
    auto status = child.wait();
    if (!status || !status->success()) std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove_all(data);
  return 4.0 * static_cast<double>(count) / seconds;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int search_cancel(long runs) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0)
    return 1;
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Accepts and never answers, so each search waits until its flag is set.
  std::vector<int> held;
  std::thread acceptor([&] {
    for (long i = 0; i < runs; ++i) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      held.push_back(connection);
    }
  });
  std::vector<double> delays;
  for (long i = 0; i < runs; ++i) {
    cloud::CancelFlag operation;
    std::atomic<bool> stop{false};
    std::atomic<Clock::time_point::rep> set_at{0};
    std::thread searcher([&] {
      (void)lab::search_lab(base, "token", "q", {}, "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60",
                            operation, stop);
      delays.push_back(std::chrono::duration<double, std::milli>(
                           Clock::now() - Clock::time_point(Clock::duration(set_at.load())))
                           .count());
    });
    // Long enough for the request to be on the wire and waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    set_at = Clock::now().time_since_epoch().count();
    stop = true;
    searcher.join();
  }
  acceptor.join();
  for (int fd : held) ::close(fd);
  ::close(listener);
  std::printf("search_cancel_p50_ms %.3f\n", percentile(delays, 0.50));
  std::printf("search_cancel_p99_ms %.3f\n", percentile(delays, 0.99));
  return 0;
}

// Nanoseconds on a processor of this process's threads named `name` (schedstat's first
// field: finer than the clock ticks of stat, which a thread idle this much never reaches).
double thread_cpu_ns(const std::string& name) {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r");
    if (!comm) continue;
    char buffer[64] = {};
    const bool named = std::fgets(buffer, sizeof buffer, comm) &&
                       std::string(buffer).substr(0, name.size()) == name;
    std::fclose(comm);
    if (!named) continue;
    std::FILE* stat = std::fopen((task.path() / "schedstat").c_str(), "r");
    if (!stat) continue;
    unsigned long long on_cpu = 0;
    if (std::fscanf(stat, "%llu", &on_cpu) == 1) total += static_cast<double>(on_cpu);
    std::fclose(stat);
  }
  return total;
}

int voice_idle(long seconds) {
  const fs::path data = fs::temp_directory_path() / ("lab-voice-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data);
  const auto env = env::Env::create(data, data, std::nullopt, "bench");
  if (!cloud::set_enabled(env, cloud::Switch::On)) return 1;
  // The device metadata the voice status reads: the default origin and a credential id.
  const std::string origin = *cloud::validated_origin(cloud::base_url());
  if (!write_atomic(*env::runtime_root(env) / cloud::kDeviceMetadataFile,
                    json::dump(Json{{"credential_origin", origin}, {"credential_id", "bench"}}),
                    FileMode::Private))
    return 1;
  const Json status = lab::voice_status(env);
  if (!status["available"].get<bool>()) return 1;
  const auto still = Clock::now();
  env.set_links(lab::Links{.voice_clock = [still] { return still; }});
  for (int i = 0; i < 32; ++i) {
    if (!cloud::Operation::begin(env) ||
        !lab::register_voice_lease(env, "room-" + std::to_string(i), "token", cloud::base_url(),
                                   status["generation"].get<std::string>()))
      return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double before = thread_cpu_ns(lab::kVoiceLeaseThread);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double after = thread_cpu_ns(lab::kVoiceLeaseThread);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = (after - before) / 1e9;
  std::printf("voice_leases %zu\n", env.voice_sessions().size());
  std::printf("voice_idle_cpu_percent %.4f\n", 100.0 * cpu / wall);
  env.voice_sessions().clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  fs::remove_all(data);
  return 0;
}

// A galaxy in the cloud's form with `points` points spread over the five drawn layers.
std::string make_galaxy(const std::string& project, long points) {
  std::string out =
      "{\"projectId\":\"" + project + "\",\"projects\":[{\"id\":\"" + project +
      "\",\"name\":\"Bench lab\",\"color\":\"#4f7cac\",\"count\":" + std::to_string(points) +
      "}],\"points\":[";
  out.reserve(static_cast<std::size_t>(points) * 210 + 4096);
  char buffer[512];
  for (long i = 0; i < points; ++i) {
    const double a = static_cast<double>(i % 9973) / 9973.0;
    const double b = static_cast<double>(i % 7919) / 7919.0;
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"id\":\"doc-%08ld\",\"title\":\"Notes on sample %ld of the buffer "
                  "series\",\"projectId\":\"%s\",\"layer\":%ld,\"x\":%.6f,\"y\":%.6f,"
                  "\"z\":%.6f,\"lx\":%.6f,\"ly\":%.6f,\"lz\":%.6f}",
                  i ? "," : "", i, i, project.c_str(), i % 5, a * 200 - 100, b * 200 - 100,
                  (a - b) * 50, a, b, a * b);
    out += buffer;
  }
  out +=
      "],\"links\":{\"docToArticle\":[[\"doc-00000001\",\"doc-00000002\"]],"
      "\"articleToOverview\":[],\"articleToArticle\":[]}}";
  return out;
}

// Our side, in its own process so that its peak memory is its own.
int galaxy_fetch(const std::string& origin, const std::string& project) {
  const long before = bench_support::resident_kib();
  const auto start = Clock::now();
  auto galaxy = lab::fetch_project_vevevo(origin, "quamor_d_bench-token", project);
  if (!galaxy) bench_support::die("the galaxy fetch failed: " + galaxy.error().message);
  // The page's answer as the window shell writes it around the command's value.
  std::string answer = R"({"ok":)";
  answer.reserve(answer.size() + json::prewritten_size(*galaxy) + 1);
  json::append(answer, *galaxy);
  answer += '}';
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long growth = bench_support::peak_kib() - before;
  // Every point, and nothing else of the galaxy, names its layer.
  std::size_t points = 0;
  for (auto at = answer.find("\"layer\":"); at != std::string::npos;
       at = answer.find("\"layer\":", at + 1))
    ++points;
  std::printf("ms %.3f\npeak_growth_kib %ld\npoints %zu\nanswer_bytes %zu\n", ms, growth, points,
              answer.size());
  return 0;
}

int galaxy_bench(const char* self, long points, long rounds) {
  const std::string project = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60";
  const fs::path folder = bench_support::scratch("galaxy");
  const fs::path body = folder / "galaxy.json";
  {
    const std::string text = make_galaxy(project, points);
    std::ofstream(body, std::ios::binary) << text;
  }
  bench_support::open_to_nginx(body);
  const auto size = fs::file_size(body);
  bench_support::Nginx nginx(folder,
                             "  location = /api/vevevo { default_type application/json; "
                             "alias " +
                                 body.string() + "; }\n");
  const std::string url = nginx.tls_origin() + "/api/vevevo?projectId=" + project;
  std::vector<double> ours, floors, growth;
  for (long round = 0; round < rounds; ++round) {
    // The floor: curl's own transfer time, then one parse of the same bytes.
    const double curl_s = std::atof(bench_support::curl({"--cacert", nginx.ca().string(), "-o",
                                                         "/dev/null", "-w", "%{time_total}", url})
                                        .c_str());
    {
      const auto parse_start = Clock::now();
      auto text = read_whole_file(body);
      if (!text || !*text) bench_support::die("cannot read the galaxy back");
      auto parsed = json::parse(**text);
      if (!parsed) bench_support::die(parsed.error().message());
      const double parse_ms =
          std::chrono::duration<double, std::milli>(Clock::now() - parse_start).count();
      floors.push_back(curl_s * 1000 + parse_ms);
    }  // the floor's value goes before our side starts

    process::Command command(self);
    command.add_args({"galaxy-fetch", nginx.tls_origin(), project});
    command.set_stdin(process::Stdio::Null);
    auto done = process::run_capture(std::move(command), std::chrono::seconds(600));
    if (!done || !done->status.success())
      bench_support::die("the galaxy fetch process failed: " +
                         (done ? done->stderr_text : done.error().message()));
    double ms = 0;
    long kib = 0;
    std::size_t got = 0;
    if (std::sscanf(done->stdout_text.c_str(), "ms %lf\npeak_growth_kib %ld\npoints %zu", &ms, &kib,
                    &got) != 3 ||
        got != static_cast<std::size_t>(points))
      bench_support::die("the galaxy fetch printed " + done->stdout_text);
    ours.push_back(ms);
    growth.push_back(static_cast<double>(kib) * 1024 / static_cast<double>(size));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  std::printf("galaxy_body_mb %.1f\n", static_cast<double>(size) / 1e6);
  std::printf("galaxy_ms %.3f\n", percentile(ours, 0.5));
  std::printf("galaxy_floor_ms %.3f\n", percentile(floors, 0.5));
  std::printf("galaxy_peak_over_body %.3f\n", percentile(growth, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "writer" && argc == 6) return writer(argv[2], argv[3], argv[4], std::atol(argv[5]));
  if (mode == "session") {
    const long count = option(argc, argv, "--updates", 500);
    // Each side twice, interleaved, so both meet the same machine load.
    double real = 0, bare = 0;
    for (int round = 0; round < 2; ++round) {
      bare = std::max(bare, run_writers(argv[0], "bare", count));
      real = std::max(real, run_writers(argv[0], "real", count));
    }
    std::printf("session_updates_per_s %.1f\n", real);
    std::printf("bare_updates_per_s %.1f\n", bare);
    return 0;
  }
  if (mode == "search-cancel") return search_cancel(option(argc, argv, "--runs", 200));
  if (mode == "voice-idle") return voice_idle(option(argc, argv, "--seconds", 10));
  if (mode == "galaxy-fetch" && argc == 4) return galaxy_fetch(argv[2], argv[3]);
  if (mode == "galaxy")
    return galaxy_bench(argv[0], option(argc, argv, "--points", 200000),
                        option(argc, argv, "--rounds", 3));
  return 2;
}
