// The cloud history's and the cloud import's local work, one step per process, so that each
// runs beside its peer program on the same bytes in the same run (a whole-process timer runs
// the pairs in turn):
//
//   cloud_data_bench make-conversation FILE MB
//     Writes a conversation document of about MB megabytes in the mirror's form (the info
//     row and an event log of user and assistant turns with varied text).
//   cloud_data_bench hash FILE          the canonical conversation hash of FILE
//   cloud_data_bench engine-export [--mb 50] [--runs 3]
//     The real engine beside this build (bare `serve`, its data in a temporary HOME) is given
//     one conversation of about MB megabytes, as user messages of 1 MB that ask for no
//     reply; then the push's export of it (the engine's list and event log, the document
//     written) is timed, reported apart from the push's own hash and gzip of the same bytes.
//   cloud_data_bench gzip FILE          the push's gzip stream (level 6) of FILE
//     Peers: `gzip -6 -c FILE` (output to /dev/null).
//   cloud_data_bench sha256 FILE...     the attached files' digests, as a files push checks
//     Peer: `sha256sum FILE...`.
//   cloud_data_bench make-tree DIR N    N empty files in folders of 1,000
//   cloud_data_bench scan DIR           the drop scan of DIR
//     Peer: `find DIR -type f` piped into `wc -l`.
//
// Each step prints "name value" lines (sizes, counts, digests' count) so that a run that did
// nothing shows.
//
// The network steps run whole rounds themselves, each side in a process of its own (this
// binary again) so that its peak memory is its own, against nginx on loopback standing in
// for the cloud service and its storage (a signed-in device in a credential store in
// memory, the base URL at nginx's TLS port):
//
//   cloud_data_bench restore [--mib 100] [--rounds R]
//     A conversation file of MiB restored by the conversation files' pull (the file list,
//     the GET, the digest check and the write beneath the folder), beside `curl -o` of the
//     same URL into the same folder. Throughputs and our peak memory above the start.
//   cloud_data_bench upload [--files 20] [--mib 40] [--rounds R]
//     FILES PDF files of MiB imported at once, as the interface starts them (the upload
//     target, the PUT to nginx's dav storage over plain HTTP, the ingest), beside a loop of
//     `curl -T` of the same files to the same storage. Aggregate throughputs and our peak
//     memory.
//   cloud_data_bench download [--mib 1024] [--files 1000] [--rounds R]
//     The web workspace download of a workspace holding one file of MiB, beside curl of
//     the same URL, and of one holding FILES files of 4 KiB, beside one curl run fetching
//     the same URLs over one connection; curl writes into files beside ours, as we do. Times, and
//     our resident memory's growth while the large file comes in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud_import/import_file.hpp"
#include "core/cloud_import/scan.hpp"
#include "core/cloud_import/web_download.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/env.hpp"
#include "core/history/cloud_history.hpp"
#include "core/history/conversation_files.hpp"
#include "core/history/mirror.hpp"
#include "core/platform/credential_store.hpp"
#include "engine_bench_support.hpp"
#include "nginx_bench_support.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using namespace tep_core;

namespace {

using bench_support::median;
using bench_support::ms_since;

std::string read_all(const char* path) {
  auto text = read_whole_file(path);
  if (!text || !*text) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return std::move(**text);
}

// Words drawn from a small vocabulary, so the text compresses about as a conversation does.
std::string words(std::mt19937& random, std::size_t count) {
  static const char* const kWords[] = {"sample", "buffer", "measured", "the",     "peak",
                                       "at",     "410",    "nm",       "spectra", "of",
                                       "run",    "twice",  "control",  "value",   "mean",
                                       "error",  "figure", "table",    "notes",   "dataset"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(' ');
    out += kWords[random() % std::size(kWords)];
  }
  return out;
}

int make_conversation(const char* file, long megabytes) {
  std::mt19937 random(7);
  const std::string id = "ses_bench0000000000000000001";
  Json events = Json::array();
  std::size_t size = 0;
  for (long seq = 0; size < static_cast<std::size_t>(megabytes) * 1000 * 1000; ++seq) {
    const std::string text = words(random, 200 + random() % 400);
    size += text.size() + 160;
    events.push_back({{"id", "evt_" + std::to_string(seq)},
                      {"aggregateID", id},
                      {"seq", seq},
                      {"type", seq == 0 ? "session.created.1" : "message.part.updated.1"},
                      {"data", {{"sessionID", id}, {"text", text}}}});
  }
  const Json document = {{"info", {{"id", id}, {"title", "Bench"}, {"time", {{"created", 1}}}}},
                         {"events", std::move(events)}};
  std::ofstream(file, std::ios::binary) << json::dump(document);
  std::printf("conversation_bytes %ju\n", static_cast<std::uintmax_t>(fs::file_size(file)));
  return 0;
}

int make_tree(const char* dir, long count) {
  for (long i = 0; i < count; ++i) {
    const fs::path folder = fs::path(dir) / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".csv"));
  }
  std::printf("tree_files %ld\n", count);
  return 0;
}

using Clock = std::chrono::steady_clock;
namespace bs = bench_support;

long arg(int argc, char** argv, const char* name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atol(argv[i + 1]);
  return fallback;
}

// This process signed in for `origin` with the Cloud on: an Env in `folder`, the credential
// store in memory, the base URL at the origin. The store must outlive the Env's use.
env::Env signed_in(const fs::path& folder, const std::string& origin,
                   platform::MemoryCredentials& store) {
  ::setenv("QUAMOR_BASE_URL", origin.c_str(), 1);
  platform::set_credential_store_for_tests(store.factory());
  fs::create_directories(folder / "data");
  fs::create_directories(folder / "Documents");
  env::Env env = env::Env::create(folder / "data", folder / "data", folder / "Documents", "bench");
  cloud::Device device;
  device.user_id = "u-bench";
  device.access_token = "quamor_d_" + std::string(32, 'b');
  device.lab_id = "lab-bench";
  device.lab_name = "Bench lab";
  auto location = cloud::Location::create(env, *cloud::validated_origin(origin));
  if (!location) bs::die(location.error().message());
  if (auto saved = location->save_current(device, std::nullopt); !saved)
    bs::die(saved.error().message());
  if (auto on = cloud::set_enabled(env, cloud::Switch::On); !on) bs::die(on.error().message());
  return env;
}

// Runs this binary with `args`; its "name value" lines.
std::map<std::string, double> child_figures(const char* self, std::vector<std::string> args) {
  process::Command command(self);
  command.add_args(std::move(args));
  command.set_stdin(process::Stdio::Null);
  auto done = process::run_capture(std::move(command), std::chrono::seconds(1800));
  if (!done || !done->status.success())
    bs::die("a bench process failed: " + (done ? done->stderr_text : done.error().message()));
  std::map<std::string, double> out;
  std::istringstream lines(done->stdout_text);
  std::string name;
  double value = 0;
  while (lines >> name >> value) out[name] = value;
  return out;
}

// A file of `bytes` random bytes (nothing compresses or dedupes on the way).
void random_file(const fs::path& path, std::uint64_t bytes) {
  std::mt19937_64 random(static_cast<std::uint64_t>(bytes));
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& word : block) word = random();
    const std::uint64_t take = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    done += take;
  }
}

constexpr char kSession[] = "ses_bench0000000000000000001";

// --- restore ------------------------------------------------------------------------------

int restore_one(const std::string& origin, const std::string& folder) {
  platform::MemoryCredentials store;
  const env::Env env = signed_in(fs::path(folder) / "us", origin, store);
  const fs::path into = fs::path(folder) / "us" / "conversation";
  fs::create_directories(into);
  const long before = bs::resident_kib();
  const auto start = Clock::now();
  auto outcome = history::conversation_files::pull(env, kSession, into);
  const double ms = ms_since(start);
  if (!outcome) bs::die("the restore failed: " + outcome.error().message);
  if (outcome->transferred != std::vector<std::string>{"data.bin"})
    bs::die("the restore did not write the file");
  std::printf("ms %.3f\npeak_growth_kib %ld\n", ms, bs::peak_kib() - before);
  return 0;
}

int restore_bench(const char* self, long mib, long rounds) {
  const fs::path folder = bs::scratch("restore");
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  const fs::path file = folder / "data.bin";
  random_file(file, size);
  bs::open_to_nginx(file);
  auto digest = history::conversation_files::sha256_of(file);
  if (!digest) bs::die(digest.error().message());
  const std::string files = std::string("/api/desktop/lab/conversations/") + kSession + "/files";
  std::ofstream(folder / "list.json") << "{\"files\":[{\"name\":\"data.bin\",\"size\":" << size
                                      << ",\"sha256\":\"" << *digest << "\"}]}";
  bs::open_to_nginx(folder / "list.json");
  bs::Nginx nginx(folder, "  location = " + files + " { default_type application/json; alias " +
                              (folder / "list.json").string() + "; }\n  location = " + files +
                              "/raw { default_type application/octet-stream; alias " +
                              file.string() + "; }\n");
  std::vector<double> ours, peer, growth;
  for (long round = 0; round < rounds; ++round) {
    const fs::path mine = folder / ("round-" + std::to_string(round));
    fs::create_directories(mine);
    const double curl_s =
        std::atof(bs::curl({"--cacert", nginx.ca().string(), "-H", "authorization: Bearer x", "-o",
                            (mine / "curl.bin").string(), "-w", "%{time_total}",
                            nginx.tls_origin() + files + "/raw?name=data.bin"})
                      .c_str());
    peer.push_back(static_cast<double>(mib) / curl_s);
    const auto figures = child_figures(self, {"restore-one", nginx.tls_origin(), mine.string()});
    ours.push_back(static_cast<double>(mib) / (figures.at("ms") / 1000));
    growth.push_back(figures.at("peak_growth_kib") / 1024);
    fs::remove_all(mine);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  bs::figure("restore_mib_per_s", median(ours));
  bs::figure("curl_mib_per_s", median(peer));
  bs::figure("restore_peak_growth_mib", median(growth));
  return 0;
}

// --- upload -------------------------------------------------------------------------------

int upload_all(const std::string& origin, const std::string& folder, long files) {
  platform::MemoryCredentials store;
  const env::Env env = signed_in(fs::path(folder) / "us", origin, store);
  const std::string token = "quamor_d_" + std::string(32, 'b');
  const long before = bs::resident_kib();
  std::atomic<int> ok{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (long i = 0; i < files; ++i) {
    workers.emplace_back([&, i] {
      const auto done = cloud_import::import_file_impl(
          origin, token, fs::path(folder) / ("file-" + std::to_string(i) + ".pdf"),
          "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60", std::nullopt, {}, nullptr,
          &cloud_import::sleep_pause);
      if (done.outcome == cloud_import::Outcome::Ok) ++ok;
    });
  }
  for (auto& worker : workers) worker.join();
  const double ms = ms_since(start);
  if (ok != files) bs::die("not every import ended well");
  std::printf("ms %.3f\npeak_growth_kib %ld\n", ms, bs::peak_kib() - before);
  return 0;
}

std::uint64_t stored_bytes(const fs::path& storage) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(storage, ec))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

void empty_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

int upload_bench(const char* self, long files, long mib, long rounds) {
  const fs::path folder = bs::scratch("upload");
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  for (long i = 0; i < files; ++i)
    random_file(folder / ("file-" + std::to_string(i) + ".pdf"), size);
  const fs::path storage = folder / "storage";
  fs::create_directories(storage);
  bs::open_to_nginx(storage);
  // The storage: nginx's dav module keeps what is PUT, on a plain HTTP port as object
  // storage behind a signed URL is reached. The cloud's two import routes answer a target
  // naming a fresh storage path, and an empty ingest answer.
  const std::string storage_locations = "  location /storage/ { root " + folder.string() +
                                        "; dav_methods PUT; create_full_put_path on; }\n";
  const std::uint16_t storage_port = tep_core::env::free_port();
  const std::string storage_origin = "http://127.0.0.1:" + std::to_string(storage_port);
  const std::string cloud_locations =
      "  location = /api/import/upload-url { default_type application/json; return 200 "
      "'{\"provider\":\"s3\",\"path\":\"bench/$request_id.pdf\",\"signedUrl\":\"" +
      storage_origin +
      "/storage/$request_id.pdf\",\"mimeType\":\"application/pdf\",\"jobId\":\"$request_id\"}'; "
      "}\n  location = /api/import/from-upload { default_type application/json; return 200 "
      "'{}'; }\n";
  bs::Nginx nginx(folder, cloud_locations, storage_locations, storage_port);
  const double total_mib = static_cast<double>(files * mib);
  std::vector<double> ours, peer, growth;
  for (long round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (long i = 0; i < files; ++i) {
      bs::curl({"-o", "/dev/null", "-T", (folder / ("file-" + std::to_string(i) + ".pdf")).string(),
                storage_origin + "/storage/curl-" + std::to_string(i) + ".pdf"});
    }
    peer.push_back(total_mib / (ms_since(start) / 1000));
    if (stored_bytes(storage) != size * static_cast<std::uint64_t>(files))
      bs::die("the storage did not receive every curl upload");
    empty_folder(storage);
    const auto figures = child_figures(
        self, {"upload-all", nginx.tls_origin(), folder.string(), std::to_string(files)});
    if (stored_bytes(storage) != size * static_cast<std::uint64_t>(files))
      bs::die("the storage did not receive every import");
    empty_folder(storage);
    fs::remove_all(folder / "us");
    ours.push_back(total_mib / (figures.at("ms") / 1000));
    growth.push_back(figures.at("peak_growth_kib") / 1024);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  bs::figure("upload_mib_per_s", median(ours));
  bs::figure("curl_upload_mib_per_s", median(peer));
  bs::figure("upload_peak_growth_mib", median(growth));
  return 0;
}

// --- download -----------------------------------------------------------------------------

int download_one(const std::string& origin, const std::string& folder, const std::string& id) {
  platform::MemoryCredentials store;
  const env::Env env = signed_in(fs::path(folder), origin, store);
  const long before = bs::resident_kib();
  std::atomic<bool> done{false};
  std::atomic<long> highest{before};
  std::thread sampler([&] {
    while (!done) {
      highest = std::max(highest.load(), bs::resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = Clock::now();
  auto downloaded = cloud_import::download_workspace(env, id, [](std::uint64_t, std::uint64_t) {});
  const double ms = ms_since(start);
  done = true;
  sampler.join();
  if (!downloaded) bs::die("the download failed: " + downloaded.error().message());
  if (downloaded->missing != 0) bs::die("the download missed files");
  std::printf("ms %.3f\nrss_growth_kib %ld\n", ms, highest.load() - before);
  return 0;
}

int download_bench(const char* self, long mib, long count, long rounds) {
  const fs::path folder = bs::scratch("download");
  const std::string big = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string many = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
  fs::create_directories(folder / "files");
  bs::open_to_nginx(folder / "files");
  // File ids are UUIDs, as the manifest's file links must name them.
  const auto file_id = [](long n) {
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", n);
    return std::string(id);
  };
  const std::string big_file = file_id(999999);
  random_file(folder / "files" / big_file, static_cast<std::uint64_t>(mib) << 20);
  bs::open_to_nginx(folder / "files" / big_file);
  const auto url = [](const std::string& id, const std::string& file) {
    return "/api/projects/" + id + "/export/files/" + file;
  };
  Json big_entries = Json::array({Json{{"path", "data/big.bin"}, {"url", url(big, big_file)}}});
  Json many_entries = Json::array();
  std::ofstream config(folder / "curl.conf");
  for (long i = 0; i < count; ++i) {
    const std::string name = file_id(i);
    random_file(folder / "files" / name, 4096);
    bs::open_to_nginx(folder / "files" / name);
    many_entries.push_back(Json{{"path", "notes/" + name + ".txt"}, {"url", url(many, name)}});
  }
  const auto manifest = [&](const std::string& id, const Json& entries, const char* name) {
    const fs::path path = folder / (id + ".json");
    std::ofstream(path) << json::dump(
        Json{{"workspace", {{"id", id}, {"name", name}}}, {"entries", entries}});
    bs::open_to_nginx(path);
    return "  location = /api/projects/" + id + "/export { default_type application/json; " +
           "alias " + path.string() + "; }\n  location /api/projects/" + id +
           "/export/files/ { alias " + (folder / "files").string() + "/; }\n";
  };
  bs::Nginx nginx(folder, manifest(big, big_entries, "Big") + manifest(many, many_entries, "Many"));
  for (long i = 0; i < count; ++i)
    config << "url = \"" << nginx.tls_origin() << url(many, file_id(i)) << "\"\noutput = \""
           << (folder / "peer" / (file_id(i) + ".txt")).string() << "\"\n";
  config.close();
  std::vector<double> big_ours, big_peer, many_ours, many_peer, growth;
  for (long round = 0; round < rounds; ++round) {
    // curl writes what it fetches into a file on the same file system, as the download
    // does, so both sides pay for the same writes.
    fs::create_directories(folder / "peer");
    big_peer.push_back(
        1000 * std::atof(bs::curl({"--cacert", nginx.ca().string(), "-o",
                                   (folder / "peer" / "big.bin").string(), "-w", "%{time_total}",
                                   nginx.tls_origin() + url(big, big_file)})
                             .c_str()));
    fs::remove_all(folder / "peer");
    const fs::path mine = folder / "us";
    auto figures = child_figures(self, {"download-one", nginx.tls_origin(), mine.string(), big});
    big_ours.push_back(figures.at("ms"));
    growth.push_back(figures.at("rss_growth_kib") / 1024);
    fs::remove_all(mine);

    fs::create_directories(folder / "peer");
    const auto start = Clock::now();
    bs::curl({"--cacert", nginx.ca().string(), "-K", (folder / "curl.conf").string()});
    many_peer.push_back(ms_since(start));
    fs::remove_all(folder / "peer");
    figures = child_figures(self, {"download-one", nginx.tls_origin(), mine.string(), many});
    many_ours.push_back(figures.at("ms"));
    fs::remove_all(mine);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  bs::figure("download_big_ms", median(big_ours));
  bs::figure("curl_big_ms", median(big_peer));
  bs::figure("download_big_rss_growth_mib", median(growth));
  bs::figure("download_many_ms", median(many_ours));
  bs::figure("curl_many_ms", median(many_peer));
  return 0;
}

// The engine's side of a push: a real engine holding one large conversation, exported
// as the push exports it. The engine runs in a temporary HOME so nothing of the user's is
// read or written.
int engine_export_bench(long megabytes, long runs) {
  const fs::path top = fs::temp_directory_path() / ("engine-export-bench-" + random_hex(6));
  fs::create_directories(top / "work");
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    const fs::path folder = top / name;
    fs::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  }
  const std::uint16_t port = env::free_port();
  auto engine = process::spawn(engine_bench::bare_serve(port));
  if (!engine) bs::die(engine.error().message());
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  if (!engine_bench::wait_healthy(url)) bs::die("the engine never answered its health route");
  env::Env env = env::Env::create(top / "data", top / "data", top / "Documents", "bench");
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = url;
  }
  const engine_api::Endpoint at{url, env::runtime_password()};
  // The first conversation of a fresh engine waits while the engine prepares itself.
  auto session =
      engine_api::call(at, engine_api::Op::CreateSession,
                       {.input = {{"directory", (top / "work").string()}}, .timeout_ms = 240000});
  if (!session) bs::die(session.error().message);
  const std::string id = session->value("id", "");
  std::mt19937 random(11);
  const auto filled = Clock::now();
  for (long i = 0; i < megabytes; ++i) {
    // About 1 MB of words per message; `resume: false` stores it without a model turn.
    const Json body = {{"prompt", {{"text", words(random, 140000)}}}, {"resume", false}};
    auto sent = engine_api::send(at, {.method = "POST",
                                      .target = "/api/session/" + id + "/prompt",
                                      .body = json::dump(body),
                                      .timeout_ms = 120000});
    if (!sent || sent->status / 100 != 2)
      bs::die("the engine refused message " + std::to_string(i) + ": " +
              (sent ? std::to_string(sent->status) + " " + sent->body.substr(0, 200)
                    : sent.error().message()));
  }
  std::printf("engine_fill_ms %.1f\n", ms_since(filled));
  std::vector<double> exports, hashes, gzips;
  std::size_t bytes = 0;
  for (long run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto exported = history::export_json(env, id);
    exports.push_back(ms_since(start));
    if (!exported) bs::die(exported.error().message());
    bytes = exported->size();
    const auto hashed = Clock::now();
    const std::string hash = history::conversation_hash(*exported);
    hashes.push_back(ms_since(hashed));
    const auto zipped = Clock::now();
    auto stream = history::cloud_history::gzip(*exported);
    gzips.push_back(ms_since(zipped));
    if (!stream || hash.empty()) bs::die("the exported conversation could not be hashed or packed");
  }
  std::printf("engine_export_bytes %zu\n", bytes);
  std::printf("engine_export_ms %.1f\n", median(exports));
  std::printf("engine_export_hash_ms %.1f\n", median(hashes));
  std::printf("engine_export_gzip_ms %.1f\n", median(gzips));
  (void)engine->kill_group(std::chrono::milliseconds(2000));
  std::error_code ec;
  fs::remove_all(top, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cloud_data_bench MODE ARGS (see the file's head)\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "make-conversation" && argc == 4)
    return make_conversation(argv[2], std::atol(argv[3]));
  if (mode == "make-tree" && argc == 4) return make_tree(argv[2], std::atol(argv[3]));
  if (mode == "engine-export")
    return engine_export_bench(arg(argc, argv, "--mb", 50), arg(argc, argv, "--runs", 3));
  if (argc < 3) {
    std::fprintf(stderr, "%s needs its arguments (see the file's head)\n", mode.c_str());
    return 2;
  }
  if (mode == "hash") {
    const std::string bytes = read_all(argv[2]);
    std::printf("hash %s\n", history::conversation_hash(bytes).c_str());
    return 0;
  }
  if (mode == "gzip") {
    const std::string bytes = read_all(argv[2]);
    auto stream = history::cloud_history::gzip(bytes);
    if (!stream) return 1;
    std::printf("gzip_bytes %zu\n", stream->size());
    return 0;
  }
  if (mode == "sha256") {
    std::size_t done = 0;
    for (int i = 2; i < argc; ++i) {
      if (!history::conversation_files::sha256_of(argv[i])) return 1;
      ++done;
    }
    std::printf("digests %zu\n", done);
    return 0;
  }
  if (mode == "scan") {
    const auto entries = cloud_import::scan({argv[2]});
    std::printf("scan_entries %zu\n", entries.size());
    return 0;
  }
  if (mode == "restore-one" && argc == 4) return restore_one(argv[2], argv[3]);
  if (mode == "restore")
    return restore_bench(argv[0], arg(argc, argv, "--mib", 100), arg(argc, argv, "--rounds", 3));
  if (mode == "upload-all" && argc == 5) return upload_all(argv[2], argv[3], std::atol(argv[4]));
  if (mode == "upload")
    return upload_bench(argv[0], arg(argc, argv, "--files", 20), arg(argc, argv, "--mib", 40),
                        arg(argc, argv, "--rounds", 3));
  if (mode == "download-one" && argc == 5) return download_one(argv[2], argv[3], argv[4]);
  if (mode == "download")
    return download_bench(argv[0], arg(argc, argv, "--mib", 1024), arg(argc, argv, "--files", 1000),
                          arg(argc, argv, "--rounds", 3));
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
