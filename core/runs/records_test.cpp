/*
 * Pins the stored form of runs from three sides: the bytes a record is written as, the lines that
 * read back, and what happens to the run file and the saved logs on disk. A table runs each line
 * through direct reading, through a parsed document and through the combined reader, and holds the
 * three to the same record or the same refusal. The file tests then write, damage and reread
 * `runs.jsonl` in a fresh temporary directory of their own, so no test depends on another's files.
 */
#include "core/runs/records.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/store.hpp"
#include "core/runs/recording.hpp"

namespace tep_core::runs {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The expected text is compared byte for byte, so a reordered key, an added space or a newly
// written empty member fails here. The bare record shows the asymmetry between the lists: empty
// `code` and `outputs` appear as `[]`, while empty `inputs` leaves no key.
TEST(RunRecordFormat, WritesKeysInOrderAndLeavesOutWhatIsAbsent) {
  RunRecord bare{.run_id = "run_1", .ts = 5, .command = "ls", .status = "ok"};
  EXPECT_EQ(record_line(bare),
            R"({"runId":"run_1","ts":5,"command":"ls","status":"ok","code":[],"outputs":[]})"
            "\n");
  // The copy carries over the four members every line needs (`runId`, `ts`, `command`, `status`);
  // the assignments below add the optional ones, and `outputs` stays empty on purpose.
  RunRecord full = bare;
  full.session_id = "s";
  full.model = "m";
  full.surface = "local";
  full.host = "h";
  full.job_id = "j";
  full.remote_hardware = "gpu";
  full.wall_ms = 7;
  full.code = {{"a.py", "sha256:x", 3}};
  // An absent hash drops its key, but a size of 0 is still written, since size is not optional:
  // `{"path":"d.csv","size":0}`.
  full.inputs = {{"d.csv", std::nullopt, 0}};
  full.log_hash = "00ff";
  // The values are positional: python, platform, app, packages, hardware. Only the second and
  // third are set, so only those two keys appear under `env`.
  full.env = provenance::EnvInfo{std::nullopt, "linux", "1.0", std::nullopt, std::nullopt};
  EXPECT_EQ(record_line(full),
            R"({"runId":"run_1","ts":5,"sessionId":"s","model":"m","command":"ls",)"
            R"("surface":"local","host":"h","jobId":"j","remoteHardware":"gpu","status":"ok",)"
            R"("wallMs":7,"code":[{"path":"a.py","hash":"sha256:x","size":3}],)"
            R"("inputs":[{"path":"d.csv","size":0}],"outputs":[],"logHash":"00ff",)"
            R"("env":{"platform":"linux","app":"1.0"}})"
            "\n");
  // The line goes back in with its line feed, so this also relies on the reader accepting white
  // space after the object. Equality covers every member, so a member that is written but not read
  // back fails here.
  auto back = read_run_record(record_line(full));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
}

// Settles only whether a line reads, not which road reads it. Two rules are easy to miss: a null
// list such as `"code":null` counts as absent, although the member is a plain vector, and an
// output without a `size` makes the whole record fail rather than just that entry.
TEST(RunRecordFormat, ReaderTable) {
  struct Case {
    const char* line;
    bool reads;
  };
  const Case cases[] = {
      {R"({"runId":"r","ts":1,"command":"c","status":"ok"})", true},
      {R"(  {"runId":"r","ts":1,"command":"c","status":"ok"}  )", true},
      {R"({"runId":"r","ts":1,"command":"c","status":"ok","extra":[1]})", true},
      {R"({"runId":"r","ts":1,"command":"c","status":"ok","model":null,"code":null})", true},
      {R"({"runId":"r","ts":1,"command":"c"})", false},                            // no status
      {R"({"runId":"r","ts":"1","command":"c","status":"ok"})", false},            // ts a string
      {R"({"runId":"r","ts":-1,"command":"c","status":"ok"})", false},             // negative ts
      {R"({"runId":"r","ts":1.5,"command":"c","status":"ok"})", false},            // fraction
      {R"({"runId":"r","runId":"s","ts":1,"command":"c","status":"ok"})", false},  // twice
      {R"({"runId":"r","ts":1,"command":"c","status":"ok","code":{}})", false},
      {R"({"runId":"r","ts":1,"command":"c","status":"ok","outputs":[{"path":"a"}]})", false},
      {R"(["r",1,null,null,"c",null,null,null,null,"ok"])", false},  // array form: requests only
      {R"({"runId":"r","ts":1,"command":"c","status":"ok"} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_run_record(std::string_view(c.line)).has_value(), c.reads) << c.line;
  }
  // Absent lists come back empty and absent optional members come back as nullopt, so a caller
  // cannot tell a missing `code` from `[]`.
  auto bare =
      read_run_record(std::string_view(R"({"runId":"r","ts":1,"command":"c","status":"ok"})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->code.empty() && bare->inputs.empty() && bare->outputs.empty());
  EXPECT_EQ(bare->surface, std::nullopt);
}

// The document road: the whole line parsed into a document, then the typed readers.
Result<RunRecord> read_through_document(std::string_view line) {
  // A line that does not parse returns here with the parser's error. The table below compares that
  // sentence with the one the combined reader gives.
  strict::Node node = TRY(strict::parse(line));
  // The argument is a parsed node, which selects the overload for documents, so direct reading has
  // no part in this result.
  return read_run_record(node);
}

TEST(RunRecordFormat, DirectReadingGivesTheDocumentRoadsRecordOrLeavesTheLineToIt) {
  // Direct means both roads give a record, Document that only the parsed document does, and
  // Refused that neither does. A record from direct reading alone has no value here, because it
  // would be a fault.
  enum Road { Direct, Document, Refused };
  struct Case {
    std::string line;
    Road road;  // which road reads it, or refused by both
  };
  // Left without its closing brace so that a case can add members before closing it. Used alone,
  // it is the cut-off object that must be refused.
  const std::string head = R"({"runId":"r","ts":1,"command":"c","status":"ok")";
  // A whole record whose id holds the given bytes.
  const auto id_holding = [](std::string_view bytes) {
    // The bytes go in raw, after an `a` and before the closing quote. With `\xe6\x97`, a
    // three-byte character is cut short by that quote.
    return R"({"runId":"a)" + std::string(bytes) + R"(","ts":1,"command":"c","status":"ok"})";
  };
  // Fills every top-level member except `outputs`, which is an empty list, and nests objects and
  // lists under `env`, so the comparison of the two roads reaches each typed reader.
  const std::string full =
      R"({"runId":"run_7","ts":1700000002,"sessionId":"s0","model":"m","command":"python3 )"
      R"(train.py --seed 7","surface":"ssh","host":"h","jobId":"j","remoteHardware":"gpu",)"
      R"("status":"failed","wallMs":1234,"code":[{"path":"train.py","hash":"sha256:aa",)"
      R"("size":2048}],"inputs":[{"path":"data/in.csv","hash":null,"size":0}],"outputs":[],)"
      R"("logHash":"0123","env":{"python":"3.11.2","platform":"linux-x86_64","app":"1.0.0",)"
      R"("packages":{"count":120,"hash":"fedc"},"hardware":{"cpu":"Example CPU","cores":8,)"
      R"("memGb":32,"gpu":["A","B"],"accelerator":"cuda"}}})";
  // The number cases sit on the type limits: 18446744073709551615 is 2^64 - 1, the largest `ts`,
  // and one more is refused; 4294967295 is 2^32 - 1, the largest `cores`. Unknown members are
  // skipped but still have to be valid, so `1e999` or `[1,]` under `x` refuses the whole line.
  const Case cases[] = {
      {full, Direct},
      {" \t\r\n" + full + "\n ", Direct},
      {head + "}", Direct},
      {head + R"(,"command2":1})", Direct},
      // Text: raw UTF-8 of two, three and four bytes, and every one-letter escape.
      {R"({"runId":"naïve 日本 🚀","ts":1,"command":"c","status":"ok"})", Direct},
      {R"({"runId":"r","ts":1,"command":"a\"b\\c\/d\be\ff\ng\rh\ti","status":"ok"})", Direct},
      {R"({"runId":"","ts":1,"command":"","status":""})", Direct},
      // Long text, read a word at a time, with what stops a word at different places in it.
      {R"({"runId":"r","ts":1,"command":"0123456789abcdef\"0123456789é0123456789abcdef)"
       R"(\\0123456789abcdef","status":"ok"})",
       Direct},
      {R"({"runId":"r","ts":1,"command":"0123456789abc)"
       "\x01"
       R"(def","status":"ok"})",
       Refused},
      {R"({"runId":"r","ts":1,"command":"0123456789abcdef)"
       "\x7f\xc3"
       R"(","status":"ok"})",
       Refused},
      // Members in another order than the one records are written in.
      {R"({"status":"ok","env":null,"command":"c","ts":1,"runId":"r","sessionId":"s"})", Direct},
      // \u escapes, surrogate pairs included, are left to the parser.
      {R"({"runId":"\u00e9","ts":1,"command":"\ud83d\ude80","status":"ok"})", Document},
      {R"({"runId":"\ud800","ts":1,"command":"c","status":"ok"})", Refused},
      // Numbers at and past the edges of their types.
      {R"({"runId":"r","ts":18446744073709551615,"command":"c","status":"ok"})", Direct},
      {R"({"runId":"r","ts":18446744073709551616,"command":"c","status":"ok"})", Refused},
      {R"({"runId":"r","ts":0,"command":"c","status":"ok","wallMs":0})", Direct},
      {R"({"runId":"r","ts":-0,"command":"c","status":"ok"})", Document},
      {R"({"runId":"r","ts":01,"command":"c","status":"ok"})", Refused},
      {R"({"runId":"r","ts":1e3,"command":"c","status":"ok"})", Refused},
      {R"({"runId":"r","ts":1.0,"command":"c","status":"ok"})", Refused},
      {head + R"(,"env":{"platform":"p","app":"a","hardware":{"cores":4294967295}}})", Direct},
      {head + R"(,"env":{"platform":"p","app":"a","hardware":{"cores":4294967296}}})", Refused},
      {head + R"(,"env":{"platform":"p","app":"a","packages":{"count":null,"hash":"h"}}})",
       Refused},
      // Missing and null optional members, present and null optional members inside.
      {head + R"(,"sessionId":null,"model":null,"wallMs":null,"code":null,"env":null})", Direct},
      {head + R"(,"env":{"platform":"p","app":"a","python":null,"packages":null,)"
              R"("hardware":{"cpu":null,"cores":null,"memGb":null,"gpu":null}}})",
       Direct},
      {head + R"(,"env":{"platform":"p","app":"a","hardware":{}}})", Direct},
      {head + R"(,"env":{"platform":"p"}})", Refused},
      {head + R"(,"status":null})", Refused},
      {R"({"runId":"r","ts":1,"command":"c","status":null})", Refused},
      {R"({"runId":"r","ts":1,"command":"c"})", Refused},
      {head + R"(,"outputs":[{"path":"a"}]})", Refused},
      // Unknown members of every kind are read past; repeats of them do not matter.
      {head + R"(,"x":{"a":[1,-2,3.5e-3,true,false,null,"é\n",{},[]]},"x":"again"})", Direct},
      {head + R"(,"code":[{"path":"a","size":1,"note":{"deep":[[[]]]}}]})", Direct},
      {head + R"(,"x":1e999})", Refused},
      {head + R"(,"x":[1,]})", Refused},
      {head + R"(,"x":{"a":1,}})", Refused},
      {head + R"(,"x":tru})", Refused},
      {head + R"(,"clé":1})", Document},
      {head + R"(,"x":)" + std::string(40, '[') + std::string(40, ']') + "}", Document},
      // Repeated members the readers know, at the top and inside.
      {head + R"(,"runId":"s"})", Refused},
      {head + R"(,"code":[{"path":"a","path":"b","size":1}]})", Refused},
      // The positional form of a struct inside a record is the parser's to read.
      {head + R"(,"code":[["a","sha256:x",3]]})", Document},
      {head + R"(,"env":[null,"p","a",null,null]})", Document},
      {R"(["r",1,null,null,"c",null,null,null,null,"ok"])", Refused},
      // Text that is no JSON, or no valid UTF-8.
      {id_holding("\xff"), Refused},
      {id_holding("\xc0\xaf"), Refused},
      {id_holding("\xed\xa0\x80"), Refused},
      {id_holding("\xe6\x97"), Refused},
      {id_holding("\t"), Refused},
      {head + "} x", Refused},
      {head + ",}", Refused},
      {head, Refused},
      {"", Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto direct = read_run_record_directly(c.line);
    const auto document = read_through_document(c.line);
    // Also fails when direct reading starts to take a line marked Document, so widening what it
    // accepts means changing the table too.
    EXPECT_EQ(direct.has_value(), c.road == Direct);
    EXPECT_EQ(document.has_value(), c.road != Refused);
    // Where only one road gives a record there is nothing to compare, and the two checks above
    // have already judged whether that is right.
    if (direct && document) {
      EXPECT_EQ(*direct, *document);
      // The answer a page gives is written from the record: the same bytes either way.
      EXPECT_EQ(record_line(*direct), record_line(*document));
    }
    // The reader takes whichever road holds, and a refusal keeps the document road's sentence.
    const auto either = read_run_record(std::string_view(c.line));
    // Has to be an ASSERT: the branches below take the value or the error from both results, which
    // is valid only while they agree.
    ASSERT_EQ(either.has_value(), document.has_value());
    if (either) {
      EXPECT_EQ(*either, *document);
    } else {
      EXPECT_EQ(either.error().message(), document.error().message());
    }
  }
}

// Fixed results, so a change to the hash shows up even when all the code that uses it still agrees
// with itself. The id can be pinned only because the same time and command give the same id.
TEST(RunRecordFormat, HashVectorsAndRunIds) {
  EXPECT_EQ(provenance::content_hash(""), "30406ea523c53def");
  EXPECT_EQ(provenance::content_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(run_id(1700000000000, "python3 train.py"), "run_6433ddff4db2b390");
}

TEST(RunFile, ReadsCompleteLinesAndSkipsBadOnes) {
  TempDir dir;
  auto file = dir.path() / "runs.jsonl";
  EXPECT_TRUE(read_run_file(file).empty()) << "a missing file holds no runs";
  // Four lines, two records: `a` reads despite its carriage return, the empty line and `b`, which
  // has no status, are skipped, and `c` ends the file without a line feed.
  write_file(file,
             "{\"runId\":\"a\",\"ts\":1,\"command\":\"c\",\"status\":\"ok\"}\r\n"
             "\n"
             "{\"runId\":\"b\",\"ts\":1,\"command\":\"c\"}\n"
             "{\"runId\":\"c\",\"ts\":2,\"command\":\"c\",\"status\":\"ok\"}");
  auto runs = read_run_file(file);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].run_id, "a");
  EXPECT_EQ(runs[1].run_id, "c") << "a last line without a line feed still counts";
  // One byte that is not UTF-8 anywhere in the file: the whole file reads as no runs.
  write_file(file,
             "{\"runId\":\"a\",\"ts\":1,\"command\":\"\xff\",\"status\":\"ok\"}\n"
             "{\"runId\":\"c\",\"ts\":2,\"command\":\"c\",\"status\":\"ok\"}\n");
  // The second line is sound and would read by itself. It is lost because the UTF-8 check covers
  // the whole file, unlike the line-by-line skipping above.
  EXPECT_TRUE(read_run_file(file).empty());
}

// If the new record were joined to the torn text, the two would form one unreadable line and
// `run_b` would be lost with it. Two records read back only when the append starts on a line of
// its own.
TEST(RunFile, AnAppendAfterATornLineIsKeptWhole) {
  TempDir dir;
  RunRecord first{.run_id = "run_a", .ts = 1, .command = "a", .status = "ok"};
  ASSERT_TRUE(append_run(dir.path(), first));
  auto file = dir.path() / ".tepwork" / "runs.jsonl";
  // A crash mid-append left half a line without its line feed.
  std::string text = read_file(file) + R"({"runId":"run_torn","ts":2,"comm)";
  write_file(file, text);
  RunRecord next{.run_id = "run_b", .ts = 3, .command = "b", .status = "ok"};
  ASSERT_TRUE(append_run(dir.path(), next));
  auto runs = read_run_file(file);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].run_id, "run_a");
  EXPECT_EQ(runs[1].run_id, "run_b");
  EXPECT_TRUE(read_file(file).ends_with("}\n"));
}

TEST(RunFile, AppendRefusesStorageThatIsALink) {
  TempDir dir, elsewhere;
  // The link leads to a directory that exists, so an append that followed it would have somewhere
  // to write; the refusal must come from the link itself.
  std::filesystem::create_symlink(elsewhere.path(), dir.path() / ".tepwork");
  RunRecord record{.run_id = "run_a", .ts = 1, .command = "a", .status = "ok"};
  EXPECT_FALSE(append_run(dir.path(), record));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "runs.jsonl"));
}

TEST(SavedLog, CutsAtACharacterBoundaryAndSharesIdenticalLogs) {
  std::string ascii(kLogLimit + 1, 'a');
  std::string saved = saved_log_text(ascii);
  EXPECT_EQ(saved, std::string(kLogLimit, 'a') + "\n\u2026 [truncated]");
  // The mark comes on top of the limit: 1 byte of line feed, 3 for the ellipsis and 12 for `
  // [truncated]` make 16, so a saved log can be longer than kLogLimit.
  EXPECT_EQ(saved.size(), kLogLimit + 16);
  // A three-byte character across byte 200,000 is left out whole.
  std::string wide(kLogLimit - 1, 'a');
  // The first euro sign takes offsets 199,999 to 200,001, so the limit falls inside it and the cut
  // moves back to 199,999.
  wide += "\u20ac\u20ac";
  EXPECT_EQ(saved_log_text(wide), std::string(kLogLimit - 1, 'a') + "\n\u2026 [truncated]");
  EXPECT_EQ(saved_log_text("short"), "short");

  TempDir dir;
  auto first = save_log(dir.path(), "same text");
  ASSERT_TRUE(first);
  // The value returned by saving is the file's name without its extension, which is how a record's
  // log hash leads to its log.
  auto path = dir.path() / ".tepwork" / "logs" / (*first + ".txt");
  auto before = std::filesystem::last_write_time(path);
  auto second = save_log(dir.path(), "same text");
  // A log that is already stored still returns its hash, so the caller cannot tell a reused file
  // from a new one.
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::filesystem::last_write_time(path), before) << "the second run rewrites nothing";
  EXPECT_EQ(read_file(path), "same text");
}

}  // namespace
}  // namespace tep_core::runs
