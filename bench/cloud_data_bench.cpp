// The cloud history's and the cloud import's local work, one step per process, so that each
// runs beside its peer program on the same bytes in the same run (a whole-process timer runs
// the pairs in turn):
//
//   cloud_data_bench make-conversation FILE MB
//     Writes a conversation document of about MB megabytes in the mirror's form (the info
//     row and an event log of user and assistant turns with varied text).
//   cloud_data_bench hash FILE          the canonical conversation hash of FILE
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud_import/scan.hpp"
#include "core/history/cloud_history.hpp"
#include "core/history/conversation_files.hpp"
#include "core/history/mirror.hpp"

namespace fs = std::filesystem;
using namespace tep_core;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cloud_data_bench MODE ARGS (see the file's head)\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "make-conversation" && argc == 4)
    return make_conversation(argv[2], std::atol(argv[3]));
  if (mode == "make-tree" && argc == 4) return make_tree(argv[2], std::atol(argv[3]));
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
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
