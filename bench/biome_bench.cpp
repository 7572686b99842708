// The biome sync's hot paths, each beside its peer in the same run:
//
//   biome_bench scan [--files N] [--mib M] [--runs R]
//     The local scan with content digests of a tree of N files holding M MiB in all (warm
//     cache) beside `find … -print0 | xargs -0 sha256sum` on the same tree, and
//     `local_size` beside `du -sb`.
//
//   biome_bench first-sync <fake_cloud.py> [--files N]
//     The first sync of a lab project holding N files of 4 KiB into an empty folder,
//     beside a floor measured in the same run against the same fake: N GETs on one kept
//     connection plus 2N writes of 4 KiB each followed by fsync, on the same disk. Also
//     the bytes of the sync state file the pass wrote.
//
//   biome_bench big <fake_cloud.py> [--mib M]
//     One file of M MiB uploaded and downloaded by the files client the sync uses, beside
//     `curl -T` and `curl -o` of the same file to and from the same fake, and this
//     process's peak memory above what it held before each transfer.
//
// Every figure is printed as "name value" on a line of its own (medians of R runs).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/biome/files_api.hpp"
#include "core/biome/files_state.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/tokens.hpp"
#include "core/env/env.hpp"

using namespace tep_core;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr char kLab[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f61";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "biome_bench: %s\n", why.c_str());
  std::exit(1);
}

// The resident and peak resident memory of this process, in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return 0;
}

// Lowers the peak to what is resident now, so a later peak measures only what follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double shell_ms(const std::string& script) {
  process::Command shell("/bin/sh");
  shell.add_args({"-c", script}).set_stdin(process::Stdio::Null);
  const auto start = Clock::now();
  auto done = process::run_capture(shell, std::chrono::minutes(30));
  const double ms = ms_since(start);
  if (!done || !done->status.success())
    die("the peer failed: " + script + (done ? ": " + done->stderr_text : ""));
  return ms;
}

std::string shell_word(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void write_bytes(const fs::path& path, std::size_t size, unsigned seed) {
  std::string block(1 << 16, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 131 + seed * 7919) & 0xff);
  std::FILE* f = std::fopen(path.c_str(), "we");
  if (!f) die("cannot write " + path.string());
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    std::fwrite(block.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

int scan(int files, int mib, int runs) {
  const fs::path dir =
      fs::temp_directory_path() / ("biome-scan-bench-" + std::to_string(::getpid()));
  const fs::path root = dir / "project";
  // A hundred files to a folder, as a project of results tends to hold them.
  const std::size_t each = (static_cast<std::size_t>(mib) << 20) / static_cast<std::size_t>(files);
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / ("run-" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    write_bytes(folder / ("result-" + std::to_string(i) + ".dat"), each, static_cast<unsigned>(i));
  }
  const std::string find_sum =
      "find " + shell_word(root) + " -type f -print0 | xargs -0 sha256sum > /dev/null";
  const std::string du = "du -sb " + shell_word(root) + " > /dev/null";
  (void)shell_ms(find_sum);  // warms the cache
  std::vector<double> ours, peer, size_ours, size_peer;
  for (int r = 0; r < runs; ++r) {
    peer.push_back(shell_ms(find_sum));
    biome_files::DigestMap map;
    auto start = Clock::now();
    if (auto done = biome_files::scan(root, root, map); !done) die(done.error().message());
    ours.push_back(ms_since(start));
    if (map.size() != static_cast<std::size_t>(files)) die("the scan missed files");
    size_peer.push_back(shell_ms(du));
    start = Clock::now();
    const std::uint64_t bytes = biome_files::local_size(root);
    size_ours.push_back(ms_since(start));
    if (bytes != each * static_cast<std::size_t>(files)) die("local_size counted wrong");
  }
  fs::remove_all(dir);
  std::printf("scan_files %d\n", files);
  std::printf("scan_mib %d\n", mib);
  std::printf("scan_ms %.1f\n", median(ours));
  std::printf("scan_sha256sum_ms %.1f\n", median(peer));
  std::printf("local_size_ms %.2f\n", median(size_ours));
  std::printf("du_ms %.2f\n", median(size_peer));
  return 0;
}

// The fake cloud of the tests, started for one benchmark, with a token for one account.
struct Cloud {
  process::Child child;
  int control_port = 0;
  std::string base;
  std::string ca;
  std::string token;

  Json control(const std::string& path, const Json& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(control_port) + path;
    request.use_system_proxy = false;
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::dump(body);
    auto answer = http_send(request);
    if (!answer || answer->status != 200) die("the fake cloud refused " + path);
    return json::parse(answer->body).value_or(Json(nullptr));
  }
  std::string files_url() const { return base + "/api/desktop/lab/projects/" + kLab + "/files"; }
};

Cloud start_cloud(const std::string& script, const fs::path& state) {
  fs::create_directories(state);
  process::Command server("/usr/bin/python3");
  server.arg(script).add_args(
      {"--state-dir", state.string(), "--device-prefix", std::string(cloud::kDeviceTokenPrefix)});
  server.set_stdout(process::Stdio::Pipe).on_parent_death(process::ParentDeath::EndGroup);
  auto child = process::spawn(server);
  if (!child) die(child.error().message());
  std::string line;
  char c = 0;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const Json info = json::parse(line).value_or(Json(nullptr));
  if (!info.is_object()) die("the fake cloud printed no ports");
  Cloud cloud{std::move(*child), info["control"].get<int>(),
              "https://127.0.0.1:" + std::to_string(info["https"].get<int>()),
              info["ca"].get<std::string>(), ""};
  ::setenv("SSL_CERT_FILE", cloud.ca.c_str(), 1);
  cloud.token = cloud.control("/token", Json::object())["token"];
  return cloud;
}

// One sync pass of the lab project into `project`, its state kept in `biome`.
std::uint64_t sync_once(const env::Env& env, const Cloud& cloud, const fs::path& project,
                        const fs::path& biome) {
  auto operation = cloud::Operation::begin(env);
  if (!operation) die(operation.error().message());
  auto api = biome_files::FilesApi::create(cloud.base, kLab, cloud.token, *operation);
  if (!api) die(api.error().message());
  auto synced = api->sync(project, biome);
  if (!synced) die(synced.error().message());
  if (!std::holds_alternative<biome_files::Synced>(*synced)) die("the biome was removed");
  return std::get<biome_files::Synced>(*synced).changed;
}

std::uint64_t folder_bytes(const fs::path& folder, const std::string& name) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.path().filename() == name) bytes += entry.file_size(error);
  return bytes;
}

// The bytes this process handed to write calls so far (files and sockets alike).
std::uint64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

int first_sync(const std::string& script, int files) {
  const fs::path dir =
      fs::temp_directory_path() / ("biome-sync-bench-" + std::to_string(::getpid()));
  Cloud cloud = start_cloud(script, dir / "cloud");
  env::Env env = env::Env::create(dir / "data", dir / "res", std::nullopt, "bench");
  if (!cloud::set_enabled(env, cloud::Switch::On)) die("the cloud switch did not turn on");
  Json listed = Json::object();
  const std::string text(4096, 'x');
  for (int i = 0; i < files; ++i) {
    std::string name = "data-" + std::to_string(i / 100) + "/sample-" + std::to_string(i) + ".txt";
    listed[name] = std::to_string(i) + text.substr(std::to_string(i).size());
  }
  cloud.control("/module/biome_project", Json{{"id", kLab}, {"files", listed}, {"writable", true}});

  const fs::path project = dir / "project", biome = dir / "biome";
  fs::create_directories(project);
  const std::uint64_t written_before = written_bytes();
  const auto start = Clock::now();
  const std::uint64_t changed = sync_once(env, cloud, project, biome);
  const double sync_ms = ms_since(start);
  // Everything the pass wrote, files, requests and state together; the files' own share
  // is files × 4 KiB, so what is left above it is the state's and the requests'.
  const std::uint64_t written = written_bytes() - written_before;
  if (changed != static_cast<std::uint64_t>(files)) die("the first sync received too few files");

  // The floor: the same GETs on one kept connection, then twice as many small durable writes.
  auto client = HttpClient::create();
  if (!client) die(client.error().message());
  const std::string one = cloud.files_url() + "?path=" + form_encode(listed.begin().key());
  const auto floor_start = Clock::now();
  for (int i = 0; i < files; ++i) {
    HttpRequest request;
    request.url = one;
    request.headers = {{"authorization", "Bearer " + cloud.token}};
    auto answer = client->send(request, nullptr);
    if (!answer || answer->status != 200) die("a floor GET failed");
  }
  const double gets_ms = ms_since(floor_start);
  const fs::path writes = dir / "floor";
  fs::create_directories(writes);
  const auto writes_start = Clock::now();
  for (int i = 0; i < 2 * files; ++i) {
    const fs::path file = writes / ("w-" + std::to_string(i));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0)
      die("a floor write failed");
    ::close(fd);
  }
  const double writes_ms = ms_since(writes_start);
  const std::uint64_t state_bytes = folder_bytes(biome, "files.json");
  (void)cloud.child.kill_group(std::chrono::milliseconds(200));
  fs::remove_all(dir);
  std::printf("first_sync_files %d\n", files);
  std::printf("first_sync_ms %.1f\n", sync_ms);
  std::printf("first_sync_floor_ms %.1f\n", gets_ms + writes_ms);
  std::printf("first_sync_floor_gets_ms %.1f\n", gets_ms);
  std::printf("first_sync_floor_fsyncs_ms %.1f\n", writes_ms);
  std::printf("first_sync_state_bytes %llu\n", static_cast<unsigned long long>(state_bytes));
  std::printf("first_sync_written_bytes %llu\n", static_cast<unsigned long long>(written));
  return 0;
}

int big(const std::string& script, int mib) {
  const fs::path dir =
      fs::temp_directory_path() / ("biome-big-bench-" + std::to_string(::getpid()));
  Cloud cloud = start_cloud(script, dir / "cloud");
  env::Env env = env::Env::create(dir / "data", dir / "res", std::nullopt, "bench");
  if (!cloud::set_enabled(env, cloud::Switch::On)) die("the cloud switch did not turn on");
  cloud.control("/module/biome_project",
                Json{{"id", kLab}, {"files", Json::object()}, {"writable", true}});
  const fs::path sent = dir / "sent", received = dir / "received";
  fs::create_directories(sent);
  fs::create_directories(received);
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  write_bytes(sent / "big.dat", size, 1);
  const double mb = static_cast<double>(size) / 1e6;

  // The peer first, to a name of its own, then back; its copy is removed from the cloud's
  // side by a fresh project before ours goes, so the fake holds one big file at a time.
  const std::string auth = " -H 'authorization: Bearer " + cloud.token + "' ";
  const std::string curl = "curl -sS --fail --cacert " + shell_word(cloud.ca) + auth;
  const std::string peer_url = "'" + cloud.files_url() + "?path=peer.dat'";
  const double curl_up_ms =
      shell_ms(curl + "-H 'if-none-match: *' -T " + shell_word(sent / "big.dat") + " " + peer_url +
               " > /dev/null");
  const double curl_down_ms =
      shell_ms(curl + "-o " + shell_word(dir / "peer.dat") + " " + peer_url);
  fs::remove(dir / "peer.dat");
  cloud.control("/module/biome_project",
                Json{{"id", kLab}, {"files", Json::object()}, {"writable", true}});

  // The transfers themselves, as the reconcile makes them: the list request and its
  // digests (the fake hashes every file it lists) are left out, as they are for curl.
  auto operation = cloud::Operation::begin(env);
  if (!operation) die(operation.error().message());
  auto api = biome_files::FilesApi::create(cloud.base, kLab, cloud.token, *operation);
  if (!api) die(api.error().message());
  const long idle_kib = status_kib("VmRSS:");
  reset_peak();
  auto start = Clock::now();
  UniqueFd source(::open((sent / "big.dat").c_str(), O_RDONLY | O_CLOEXEC));
  if (auto uploaded = api->upload("big.dat", std::move(source), std::nullopt); !uploaded)
    die(uploaded.error().message());
  const double up_ms = ms_since(start);
  const long up_peak = status_kib("VmHWM:");
  reset_peak();
  start = Clock::now();
  UniqueFd target(
      ::open((received / "big.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (auto downloaded = api->download("big.dat", target.get()); !downloaded)
    die(downloaded.error().message());
  const double down_ms = ms_since(start);
  const long down_peak = status_kib("VmHWM:");
  if (fs::file_size(received / "big.dat") != size) die("the received file has the wrong size");
  (void)cloud.child.kill_group(std::chrono::milliseconds(200));
  fs::remove_all(dir);
  std::printf("big_mib %d\n", mib);
  std::printf("big_up_mb_s %.1f\n", mb / (up_ms / 1000));
  std::printf("big_curl_up_mb_s %.1f\n", mb / (curl_up_ms / 1000));
  std::printf("big_down_mb_s %.1f\n", mb / (down_ms / 1000));
  std::printf("big_curl_down_mb_s %.1f\n", mb / (curl_down_ms / 1000));
  std::printf("big_up_extra_mib %.1f\n", static_cast<double>(up_peak - idle_kib) / 1024);
  std::printf("big_down_extra_mib %.1f\n", static_cast<double>(down_peak - idle_kib) / 1024);
  return 0;
}

int option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  process::ignore_sigpipe();
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "scan")
    return scan(option(argc, argv, "--files", 20000), option(argc, argv, "--mib", 4096),
                option(argc, argv, "--runs", 3));
  if (argc < 3) return 2;
  if (mode == "first-sync") return first_sync(argv[2], option(argc, argv, "--files", 10000));
  if (mode == "big") return big(argv[2], option(argc, argv, "--mib", 2048));
  return 2;
}
