// The biome sources' hot paths, each beside its peer in the same run:
//
//   sources_bench notion [--pages N] [--runs R]
//     A Notion workspace answer of N pages (roots with 99 children each): the first page's
//     reading, tree and listing from the answer's text (the fetch excluded) beside the JSON
//     reader's parse of the same answer; a later page listed from the kept pages; the peak
//     memory growth of that road beside the answer's size, the bytes the kept workspace
//     holds, and the bytes a parsed copy of the answer would hold (the peer's value).
//
//   sources_bench elab <fake_elabftw.py> [--calls N]
//     `elabftw::list` of one page against the stand-in HTTPS instance, N calls, beside
//     running the reader script directly with `python3 -I -c` and the same environment.
//
//   sources_bench reading <fake_cloud.py> [--documents N]
//     The brain reading of N connected-service documents (10,000 by default) into the fake
//     cloud's brain, from the confirmation to the end of the worker, beside a bare loop of
//     the same POSTs through `http_send` against the same fake; the `status` action's p99
//     while the worker runs; and the bytes and time of one state save of the full queue.
//
// Every figure is printed as "name value" on a line of its own (medians of R runs).
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/biome/link_file.hpp"
#include "core/cloud/composio_beta.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/tokens.hpp"
#include "core/env/layout.hpp"
#include "core/platform/credential_store.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/registry.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/reading.hpp"
#include "core/sources/scripts.hpp"
#include "core/sources/sources.hpp"
#include "timing.hpp"

using namespace tep_core;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using bench_support::median;
using bench_support::ms_since;

// Bytes the allocator has handed out and not taken back: unlike the peak resident size it
// falls again when a value is freed, so it tells the parsed answer and the kept pages apart.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string page_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

int notion(int pages, int runs) {
  std::string answer = R"({"pages":[)";
  for (int i = 0; i < pages; ++i) {
    const int root = i - i % 100;
    Json page = {{"id", page_id(i)}, {"title", "Protocol page " + std::to_string(pages - i)}};
    page["parentId"] = i % 100 == 0 ? Json(nullptr) : Json(page_id(root));
    answer += (i ? "," : "") + json::dump(page);
  }
  answer += "]}";
  answer.shrink_to_fit();
  std::vector<double> parse, first, later;
  std::shared_ptr<const biome_sources::NotionWorkspace> kept;
  std::size_t parsed_bytes = 0, kept_bytes = 0;
  // What building the answer freed goes back to the system first, so that the peak's growth
  // is what reading the answer takes and not a reuse of pages already resident.
  ::malloc_trim(0);
  const long before = peak_kib();
  for (int run = 0; run < runs; ++run) {
    kept.reset();
    const std::size_t heap_before = heap_in_use();
    // The road of the application: the answer's text read straight into the kept pages,
    // then the tree over them and the first page.
    auto start = Clock::now();
    auto list = biome_sources::notion_answer(answer);
    if (!list) return 1;
    kept = std::make_shared<const biome_sources::NotionWorkspace>(std::move(*list));
    const auto listed = biome_sources::notion_listing(kept->tree, std::nullopt, std::nullopt);
    first.push_back(ms_since(start));
    kept_bytes = heap_in_use() - heap_before;
    if (!listed || listed->entries.size() != 100) return 1;
    start = Clock::now();
    const auto page = biome_sources::notion_listing(kept->tree, page_id(4200) + "/", "0");
    later.push_back(ms_since(start));
    if (!page || page->entries.size() != 100) return 1;
  }
  const long growth = peak_kib() - before;
  // The peer, after the road's peak was taken: the JSON reader alone parsing the same text
  // into one value, and what that value would have taken.
  kept.reset();
  for (int run = 0; run < runs; ++run) {
    const std::size_t heap_before = heap_in_use();
    const auto start = Clock::now();
    const Json value = json::parse(answer).value();
    parse.push_back(ms_since(start));
    parsed_bytes = heap_in_use() - heap_before;
  }
  std::printf("notion_answer_mib %.2f\n", static_cast<double>(answer.size()) / (1 << 20));
  std::printf("notion_parse_ms %.3f\n", median(parse));
  std::printf("notion_first_ms %.3f\n", median(first));
  std::printf("notion_later_ms %.3f\n", median(later));
  std::printf("notion_peak_growth_mib %.2f\n", static_cast<double>(growth) / 1024);
  std::printf("notion_parsed_mib %.2f\n", static_cast<double>(parsed_bytes) / (1 << 20));
  std::printf("notion_kept_mib %.2f\n", static_cast<double>(kept_bytes) / (1 << 20));
  return 0;
}

int elab(const std::string& script, int calls) {
  const fs::path dir = fs::temp_directory_path() / ("sources-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  const std::string key = "bench-key-0123";
  process::Command server("/usr/bin/python3");
  server.arg(script).add_args({"--state-dir", dir.string()});
  server.set_env("FAKE_ELABFTW_KEY", key).set_stdout(process::Stdio::Pipe);
  server.on_parent_death(process::ParentDeath::EndGroup);
  auto child = process::spawn(server);
  if (!child) return 1;
  std::string line;
  char c = 0;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const Json info = json::parse(line).value();
  const std::string instance = "https://127.0.0.1:" + std::to_string(info["https"].get<int>());
  const fs::path python = dir / "bin" / "python";
  {
    std::FILE* f = std::fopen(python.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nSSL_CERT_FILE=%s exec /usr/bin/python3 \"$@\"\n",
                 info["cert"].get<std::string>().c_str());
    std::fclose(f);
    fs::permissions(python, fs::perms::owner_all);
  }
  platform::MemoryCredentials keychain;
  platform::set_credential_store_for_tests(keychain.factory());
  const std::string id(32, 'b');
  const elabftw::Connection connection{instance, key, python};
  keychain.put(elabftw::kService, id, elabftw::stored_form(connection).value());
  const std::vector<std::string> args = {"entities", "items", "0", "100", "id"};
  std::vector<double> here, peer;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    if (!elabftw::list(id, instance, args)) return 1;
    here.push_back(ms_since(start));
    start = Clock::now();
    process::Command direct = connection.python_command();
    direct.arg("-c").arg(elabftw::kReaderScript).add_args(args);
    direct.set_stdin(process::Stdio::Null);
    auto output = process::run_capture(direct, std::nullopt);
    if (!output || !output->status.success()) return 1;
    peer.push_back(ms_since(start));
  }
  (void)child->kill_group(std::chrono::milliseconds(200));
  fs::remove_all(dir);
  std::printf("elab_list_ms %.3f\n", median(here));
  std::printf("elab_direct_ms %.3f\n", median(peer));
  return 0;
}

// One request to the fake cloud's control port.
Json control(int port, const std::string& method, const std::string& path, const Json& body) {
  HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.use_system_proxy = false;
  if (!body.is_null()) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::dump(body);
  }
  auto answer = http_send(request);
  if (!answer) return nullptr;
  return json::parse(answer->body).value_or(Json(nullptr));
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

int reading(const std::string& script, int documents) {
  constexpr char kLab[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f61";
  constexpr char kId[] = "0123456789abcdef";
  const fs::path dir = fs::temp_directory_path() / ("reading-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "cloud");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  process::Command server("/usr/bin/python3");
  server.arg(script).add_args({"--state-dir", (dir / "cloud").string(), "--device-prefix",
                               std::string(cloud::kDeviceTokenPrefix)});
  server.set_stdout(process::Stdio::Pipe).on_parent_death(process::ParentDeath::EndGroup);
  auto child = process::spawn(server);
  if (!child) return 1;
  std::string line;
  char c = 0;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const Json info = json::parse(line).value();
  const int port = info["control"].get<int>();
  const std::string base = "https://127.0.0.1:" + std::to_string(info["https"].get<int>());
  ::setenv("QUAMOR_BASE_URL", base.c_str(), 1);
  ::setenv("SSL_CERT_FILE", info["ca"].get<std::string>().c_str(), 1);

  platform::MemoryCredentials keychain;
  platform::set_credential_store_for_tests(keychain.factory());
  env::Env env = env::Env::create(dir / "data", dir / "res", std::nullopt, "bench");
  cloud::Device device;
  device.user_id = "u-1";
  device.access_token = control(port, "POST", "/token", Json::object())["token"];
  device.lab_id = "lab-1";
  device.lab_name = "Lab";
  device.cloud_history_enabled = true;
  auto location = cloud::Location::create(env, *cloud::validated_origin(base));
  if (!location || !location->save_current(device, std::nullopt) ||
      !cloud::set_enabled(env, cloud::Switch::On) ||
      !write_atomic(env.data_dir() / cloud::composio::kBetaFile, "true"))
    return 1;
  project::ProjectMeta meta;
  meta.id = kId;
  meta.name = "Field notes";
  meta.created_at = 1;
  meta.web_workspace_id = kLab;
  const fs::path project = env::base_workspace_dir(env).value() / "projects" / "Field notes";
  if (!project::write_meta(project, meta) ||
      !biomes::remember_biome(env, project::info_of(meta, project), base, device))
    return 1;
  control(port, "POST", "/module/biome_project", Json{{"id", kLab}, {"name", "Field notes"}});
  control(port, "POST", "/module/brain_setup",
          Json{{"id", kLab}, {"enabled", true}, {"role", "admin"}, {"documents", Json::array()}});
  const biome_sources::Source mail{biome_sources::Kind::Service, "gmail", "Mail"};
  if (!biome_sources::add(project, mail, std::nullopt)) return 1;
  std::vector<brain_reading::Item> items;
  for (int i = 0; i < documents; ++i) {
    const std::string entry = "m" + std::to_string(i);
    items.push_back(brain_reading::Item{mail, entry, "Message " + entry, false});
  }

  // The worker: queued, asked (more than 500 service documents), confirmed, read to the end.
  if (!brain_reading::queue(env, kId, items)) return 1;
  while (brain_reading::any_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<double> status_ms;
  const auto start = Clock::now();
  if (!brain_reading::confirm(env, kId)) return 1;
  while (brain_reading::any_running()) {
    const auto asked = Clock::now();
    if (!brain_reading::status(env, kId)) return 1;
    status_ms.push_back(ms_since(asked));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double worker_s = ms_since(start) / 1000;
  const Json done = brain_reading::status(env, kId).value();
  if (done.is_null() || done["done"] != documents) {
    std::fprintf(stderr, "the reading ended as %s\n", json::dump(done).c_str());
    return 1;
  }

  // The bare loop: the same POSTs, one `http_send` each, against the same fake.
  const std::string url = base + "/api/desktop/lab/projects/" + kLab + "/brain";
  const auto bare_start = Clock::now();
  for (int i = 0; i < documents; ++i) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"authorization", "Bearer " + device.access_token},
                       {"content-type", "application/json"}};
    request.body = json::dump(Json{{"action", "addService"},
                                   {"service", "gmail"},
                                   {"id", "b" + std::to_string(i)},
                                   {"name", "Message b" + std::to_string(i)}});
    auto answer = http_send(request);
    if (!answer || answer->status != 200) return 1;
  }
  const double bare_s = ms_since(bare_start) / 1000;

  // One save of the full queue, as the worker writes it.
  brain_reading::Saved saved;
  saved.todo.assign(items.begin(), items.end());
  std::vector<double> save_ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    const auto at = Clock::now();
    const std::string text = brain_reading::to_text(saved);
    if (!write_atomic(dir / "state.json", text)) return 1;
    save_ms.push_back(ms_since(at));
    bytes = text.size();
  }

  (void)child->kill_group(std::chrono::milliseconds(200));
  platform::set_credential_store_for_tests({});
  fs::remove_all(dir);
  std::printf("reading_documents %d\n", documents);
  std::printf("reading_docs_per_s %.1f\n", documents / worker_s);
  std::printf("reading_bare_posts_per_s %.1f\n", documents / bare_s);
  std::printf("reading_ratio %.3f\n", bare_s / worker_s);
  std::printf("reading_status_p99_ms %.3f\n", percentile(status_ms, 0.99));
  std::printf("reading_status_samples %zu\n", status_ms.size());
  std::printf("reading_save_bytes %zu\n", bytes);
  std::printf("reading_save_ms %.3f\n", median(save_ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int pages = 50000;
  int runs = 5;
  for (int i = 2; i + 1 < argc && std::strcmp(argv[1], "notion") == 0; i += 2) {
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (std::strcmp(argv[1], "notion") == 0) return notion(pages, runs);
  if (std::strcmp(argv[1], "elab") == 0 && argc >= 3) {
    int calls = 20;
    for (int i = 3; i + 1 < argc; i += 2)
      if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    return elab(argv[2], calls);
  }
  if (std::strcmp(argv[1], "reading") == 0 && argc >= 3) {
    int documents = 10000;
    for (int i = 3; i + 1 < argc; i += 2)
      if (std::strcmp(argv[i], "--documents") == 0) documents = std::atoi(argv[i + 1]);
    return reading(argv[2], documents);
  }
  return 2;
}
