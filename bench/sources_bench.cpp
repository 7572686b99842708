// The biome sources' hot paths, each beside its peer in the same run:
//
//   sources_bench notion [--pages N] [--runs R]
//     A Notion workspace answer of N pages (roots with 99 children each): the first page's
//     mapping and tree (the fetch excluded) beside the JSON reader's parse of the same
//     answer; a later page listed from the kept pages; the memory the kept pages and one
//     listing take beside the answer's size.
//
//   sources_bench elab <fake_elabftw.py> [--calls N]
//     `elabftw::list` of one page against the stand-in HTTPS instance, N calls, beside
//     running the reader script directly with `python3 -I -c` and the same environment.
//
// Every figure is printed as "name value" on a line of its own (medians of R runs).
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
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/platform/credential_store.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/scripts.hpp"

using namespace tep_core;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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
  std::vector<double> parse, first, later;
  std::shared_ptr<const biome_sources::NotionWorkspace> kept;
  const long before = peak_kib();
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const Json value = json::parse(answer).value();
    parse.push_back(ms_since(start));
    start = Clock::now();
    kept =
        std::make_shared<const biome_sources::NotionWorkspace>(biome_sources::notion_answer(value));
    const auto listed = biome_sources::notion_listing(kept->tree, std::nullopt, std::nullopt);
    first.push_back(ms_since(start));
    if (!listed || listed->entries.size() != 100) return 1;
    start = Clock::now();
    const auto page = biome_sources::notion_listing(kept->tree, page_id(4200) + "/", "0");
    later.push_back(ms_since(start));
    if (!page || page->entries.size() != 100) return 1;
  }
  std::printf("notion_answer_mib %.2f\n", static_cast<double>(answer.size()) / (1 << 20));
  std::printf("notion_parse_ms %.3f\n", median(parse));
  std::printf("notion_first_ms %.3f\n", median(first));
  std::printf("notion_later_ms %.3f\n", median(later));
  std::printf("notion_peak_growth_mib %.2f\n", static_cast<double>(peak_kib() - before) / 1024);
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
  return 2;
}
