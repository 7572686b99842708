// The document connectors' hot paths, each beside its peer in the same run:
//
//   connectors_bench docs [--mb N] [--runs R]
//     A synthetic Google Docs answer of about N MB (paragraphs of styled runs, bullets,
//     headings, tables) converted to Markdown from its text (parse plus conversion),
//     against the JSON reader parsing the same text alone; the best of R runs of each, and
//     the process's peak memory growth over the text's size.
//   connectors_bench sheets [--cells N] [--runs R]
//     A Sheets tab of N cells turned into a workbook in memory, against Debian's `zip -6`
//     writing the same XML parts (taken out of the workbook with `unzip`) in the same order.
//
// Every figure is printed as "name value" on a line of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/connectors/google_docs.hpp"
#include "core/connectors/google_sheets.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using namespace tep_core;
using Clock = std::chrono::steady_clock;

namespace {

using bench_support::ms_since;

long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atol(argv[i + 1]);
  return fallback;
}

// The peak resident size of this process so far, in KiB (VmHWM).
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

Json run(const std::string& text, bool bold, bool italic, const std::string& link = "") {
  Json style = Json::object();
  if (bold) style["bold"] = true;
  if (italic) style["italic"] = true;
  if (!link.empty()) style["link"] = {{"url", link}};
  return Json{{"textRun", {{"content", text}, {"textStyle", style}}}};
}

std::string synthetic_document(std::size_t bytes) {
  Json content = Json::array();
  std::size_t n = 0;
  std::size_t size = 0;
  while (size < bytes) {
    Json paragraph{
        {"elements", Json::array({run("Sample " + std::to_string(n) + " ", false, false),
                                  run("bold words ", true, false),
                                  run(" italic link ", false, true, "https://example.org/"),
                                  run("and a plain tail of text.\n", false, false)})}};
    if (n % 7 == 0) paragraph["paragraphStyle"] = {{"namedStyleType", "HEADING_2"}};
    if (n % 5 == 0) paragraph["bullet"] = {{"nestingLevel", n % 3}};
    Json element{{"paragraph", paragraph}};
    size += json::dump(element).size() + 1;
    content.push_back(std::move(element));
    if (n % 50 == 0) {
      Json rows = Json::array();
      for (int r = 0; r < 4; ++r) {
        Json cells = Json::array();
        for (int c = 0; c < 4; ++c)
          cells.push_back(
              {{"content",
                Json::array({Json{{"paragraph",
                                   {{"elements", Json::array({run("c|" + std::to_string(c), false,
                                                                  false)})}}}}})}});
        rows.push_back({{"tableCells", cells}});
      }
      Json table{{"table", {{"tableRows", rows}}}};
      size += json::dump(table).size() + 1;
      content.push_back(std::move(table));
    }
    ++n;
  }
  return json::dump(Json{{"title", "Synthetic"}, {"body", {{"content", content}}}});
}

// In a fresh process, so that the generation's memory does not hide the conversion's: the
// text is read, then converted (the road an answer takes: converted as it is read), and the
// peak growth over the read text is taken before the text is parsed alone for the time to
// compare with, since the parsed document is larger than anything the conversion holds.
int docs_measure(const std::string& file, long runs) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const long before = peak_kib();
  double parse_best = 1e18;
  double convert_best = 1e18;
  std::size_t markdown = 0;
  for (long i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto converted = google_docs::doc_text_to_markdown(text);
    if (!converted) return 2;
    markdown = converted->markdown.size();
    convert_best = std::min(convert_best, ms_since(start));
  }
  const double growth_mib = static_cast<double>(peak_kib() - before) / 1024.0;
  for (long i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    {
      auto value = json::parse(text);
      if (!value) return 2;
    }
    parse_best = std::min(parse_best, ms_since(start));
  }
  std::printf("docs_file_mib %.2f\ndocs_markdown_mib %.2f\n", text.size() / 1048576.0,
              markdown / 1048576.0);
  std::printf("docs_parse_ms %.2f\ndocs_convert_ms %.2f\ndocs_peak_growth_mib %.2f\n", parse_best,
              convert_best, growth_mib);
  return 0;
}

int docs(int argc, char** argv) {
  const auto bytes = static_cast<std::size_t>(option(argc, argv, "--mb", 50)) * 1000 * 1000;
  const long runs = option(argc, argv, "--runs", 3);
  const fs::path file =
      fs::temp_directory_path() / ("connectors-docs-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << synthetic_document(bytes);
  process::Command measure(fs::read_symlink("/proc/self/exe").string());
  measure.add_args({"docs-measure", file.string(), std::to_string(runs)});
  auto done = process::run_capture(measure, std::chrono::minutes(30));
  fs::remove(file);
  if (!done) return 2;
  std::fputs(done->stdout_text.c_str(), stdout);
  return done->status.code == std::optional<int>(0) ? 0 : 2;
}

int sheets(int argc, char** argv) {
  const long cells = option(argc, argv, "--cells", 200000);
  const long runs = option(argc, argv, "--runs", 3);
  google_sheets::Tab tab{"Data", {}};
  const long columns = 20;
  for (long r = 0; r * columns < cells; ++r) {
    std::vector<std::string> row;
    for (long c = 0; c < columns && r * columns + c < cells; ++c)
      row.push_back("value " + std::to_string(r) + "/" + std::to_string(c) + " & <more>");
    tab.rows.push_back(std::move(row));
  }
  const std::vector<google_sheets::Tab> tabs = {tab};
  double build_best = 1e18;
  std::string workbook;
  for (long i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    workbook = google_sheets::tabs_to_xlsx(tabs);
    build_best = std::min(build_best, ms_since(start));
  }
  // The same parts as files, for the peer.
  const fs::path dir =
      fs::temp_directory_path() / ("connectors-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "parts");
  std::ofstream(dir / "book.xlsx", std::ios::binary) << workbook;
  process::Command unzip("unzip");
  unzip.search_path(process::PathSearch::Yes)
      .add_args({"-q", (dir / "book.xlsx").string(), "-d", (dir / "parts").string()});
  if (!process::run_capture(unzip, std::chrono::minutes(5))) return 2;
  double zip_best = 1e18;
  for (long i = 0; i < runs; ++i) {
    fs::remove(dir / "peer.zip");
    process::Command zip("zip");
    zip.search_path(process::PathSearch::Yes)
        .current_dir(dir / "parts")
        .add_args({"-6", "-X", "-q", (dir / "peer.zip").string(), "[Content_Types].xml",
                   "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                   "xl/worksheets/sheet1.xml"});
    const auto start = Clock::now();
    auto done = process::run_capture(zip, std::chrono::minutes(5));
    if (!done) return 2;
    zip_best = std::min(zip_best, ms_since(start));
  }
  fs::remove_all(dir);
  std::printf("sheets_workbook_ms %.2f\nsheets_zip_ms %.2f\nsheets_workbook_mib %.2f\n", build_best,
              zip_best, workbook.size() / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "docs") return docs(argc, argv);
  if (what == "docs-measure" && argc > 3) return docs_measure(argv[2], std::atol(argv[3]));
  if (what == "sheets") return sheets(argc, argv);
  std::fprintf(stderr, "usage: connectors_bench docs|sheets [options]\n");
  return 2;
}
