/*
 * Checks the usage figures from the single price up to the whole scan. The first tests call the
 * pricing, timestamp and totalling functions directly; the next feed hand-written log lines to the
 * Claude and Codex readers and to the line streamer. The UsageScan tests build a home folder or an
 * engine database in temporary directories and run the collectors over them. Week and day starts
 * are fixed instants passed in as arguments, so no result depends on the clock, apart from the
 * scan duration.
 */
#include "core/agent_accounts/usage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/agent_accounts/usage_pricing.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::usage {
namespace {

namespace fs = std::filesystem;
using usage_pricing::claude_cost_usd;
using usage_pricing::codex_cost_usd;

// Binary mode keeps line endings and odd bytes exactly as given. The stream is a temporary that
// closes at the end of the statement, so the text is on disk before a reader opens the file. An
// existing file is replaced.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The extra text goes unquoted into the top-level object, so it must be whole key-value pairs
// without a comma at either end. The message id is the same in each line, which leaves the request
// id in the extra text to tell turns apart. The default stamp lies in the fixture's week but
// before its today.
std::string claude_line(const std::string& model, std::uint64_t input, std::uint64_t output,
                        const std::string& extra = R"("message_id_json":1)",
                        const std::string& stamp = "2025-06-02T10:00:00Z") {
  return R"({"type":"assistant","timestamp":")" + stamp + R"(",)" + extra +
         R"(,"message":{"id":"m1","model":")" + model + R"(","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}";
}

TEST(UsagePricing, BuiltInGoldens) {
  const model_prices::Prices none;
  struct Case {
    const char* name;
    std::optional<double> cost;
  };
  const Case cases[] = {
      {"sonnet-4-5 300k input", claude_cost_usd(none, "claude-sonnet-4-5", 300000, 0, 0, 0, 0)},
      {"sonnet-4-6 300k input", claude_cost_usd(none, "claude-sonnet-4-6", 300000, 0, 0, 0, 0)},
      {"dated sonnet-4 long context",
       claude_cost_usd(none, "claude-sonnet-4-20250514", 250000, 1000, 0, 400000, 100000)},
      {"dated opus-4", claude_cost_usd(none, "claude-opus-4-20250514", 0, 1000, 0, 0, 0)},
      {"codex 5.1", codex_cost_usd(none, "GPT-5.1-Codex", 1000000, 400000, 100000)},
      {"cached beyond input", codex_cost_usd(none, "gpt-5.1", 100, 150, 0)},
      {"5.4 codex mini falls to gpt-5", codex_cost_usd(none, "gpt-5.4-codex-mini", 1000000, 0, 0)},
      {"opus-4-9 is opus 4.8", claude_cost_usd(none, "claude-opus-4-9", 1000000, 0, 0, 0, 0)},
      {"sonnet-4-7 is sonnet 4.6 without long context",
       claude_cost_usd(none, "claude-sonnet-4-7", 300000, 0, 0, 0, 0)},
      {"one hour beyond creation",
       claude_cost_usd(none, "claude-haiku-4-5", 0, 0, 0, 1000000, 2000000)},
      {"dotted name", claude_cost_usd(none, "anthropic/claude-3.5-sonnet", 1000000, 0, 0, 0, 0)},
  };
  // Matched to the cases by position, so a new case needs its value at the same index. The first
  // is 200,000 tokens at 3 dollars a million plus 100,000 at 6, which makes 1.20; Sonnet 4.6 has
  // no premium and stays at 0.90. The dated Sonnet 4 adds 0.90 for input, 0.015 for output, 1.6875
  // for five-minute writes and 0.90 for one-hour writes, 3.5025 together. The Codex case bills
  // 600,000 fresh, 400,000 cached and 100,000 output tokens: 0.75 + 0.05 + 1.00.
  const double expected[] = {1.20, 0.90, 3.5025, 0.075, 1.80, 100 * 0.125 / 1e6,
                             1.25, 5,    0.90,   2,     3};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Stops before the dereference below, which would be undefined on a case without a price.
    ASSERT_TRUE(cases[i].cost) << cases[i].name;
    EXPECT_NEAR(*cases[i].cost, expected[i], 1e-9) << cases[i].name;
  }
  // An empty name is present but matches no family; it takes another path than the missing name
  // checked after the loop.
  for (const char* unknown : {"mistral-large", ""})
    EXPECT_FALSE(claude_cost_usd(none, unknown, 1, 1, 0, 0, 0)) << unknown;
  EXPECT_FALSE(claude_cost_usd(none, std::nullopt, 1, 1, 0, 0, 0));
  EXPECT_FALSE(codex_cost_usd(none, "o3", 1, 0, 1));
  EXPECT_TRUE(usage_pricing::is_base_or_dated("claude-sonnet-4-thinking"));
  EXPECT_FALSE(usage_pricing::is_base_or_dated("claude-sonnet-4-7"));
}

TEST(UsagePricing, CatalogPricesComeFirst) {
  testing::TempDir runtime("prices");
  // The Haiku prices differ from the built-in 1 and 5, so a result shows which source was used.
  // The OpenAI entry has the nested form, with separate write prices for one hour and five
  // minutes.
  write(model_prices::catalog_path(runtime.path()), R"({
    "anthropic": {"models": {"claude-haiku-4-5": {"cost": {"input": 2, "output": 4}},
                             "mistral-large": {"cost": {"input": 9, "output": 9}},
                             "free": {"cost": {"input": 0, "output": 0}}}},
    "openai": {"models": {"gpt-5.1": {"cost": {"text": {"input": {"price": 2, "cache": {"read": 1,
                                                "write": {"1h": 7, "5m": 3}}},
                                                "output": {"price": 8}}}}}}})");
  const auto prices = model_prices::Prices::load(runtime.path());
  // A model whose prices are all zero must not be loaded, or its turns would count as priced at
  // nothing.
  EXPECT_EQ(prices.anthropic.count("free"), 0u);
  ASSERT_EQ(prices.openai.count("gpt-5.1"), 1u);
  // Of the two write prices, the five-minute one is kept.
  EXPECT_EQ(prices.openai.at("gpt-5.1").cache_write, 3);
  // Missing cache prices: reads at a tenth, five-minute writes at 1.25 times, one-hour
  // writes at twice the input price.
  EXPECT_NEAR(*claude_cost_usd(prices, "claude-haiku-4-5", 0, 0, 1000000, 2000000, 1000000),
              0.2 + 2.5 + 4, 1e-9);
  // The catalog has this model at 9 dollars, but a name outside the Claude families is turned down
  // before the catalog is asked.
  EXPECT_FALSE(claude_cost_usd(prices, "mistral-large", 1, 1, 0, 0, 0));
  // GPT-5.1-Codex finds gpt-5.1 as its second candidate.
  EXPECT_NEAR(*codex_cost_usd(prices, "GPT-5.1-Codex", 1000000, 500000, 0), 1 + 0.5, 1e-9);
  EXPECT_TRUE(model_prices::Prices::load(std::nullopt).anthropic.empty());
}

TEST(UsageRecords, Iso8601Timestamps) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::int64_t noon = 1748779200000;  // 2025-06-01T12:00:00Z
  // A space may stand for the T, and a missing zone means UTC. An offset is taken away to reach
  // UTC, so +02:00 gives an earlier instant and -05:30 a later one. Fractions are cut to
  // milliseconds: .5 is 500 and .123456 is 123. Seconds are required and the month is checked, but
  // a day beyond the month's end runs on into the next month.
  const Case cases[] = {
      {"2025-06-01T12:00:00Z", noon},
      {"2025-06-01 12:00:00", noon},
      {"2025-06-01T12:00:00", noon},
      {"2025-06-01T12:00:00.5+02:00", noon - 2 * 3600000 + 500},
      {"2025-06-01T12:00:00.123456Z", noon + 123},
      {"2025-06-01T12:00:00+0200", noon - 2 * 3600000},
      {"2025-06-01T12:00:00-05:30", noon + 5 * 3600000 + 30 * 60000},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-06-01T12:00:00 UTC", std::nullopt},
      {"2025-06-01T12:00", std::nullopt},
      {"2025-02-31T00:00:00Z", 1740960000000},  // read as 3 March
      {"1969-12-31T23:59:59Z", -1000},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601_to_epoch_ms(c.text), c.ms) << c.text;
}

TEST(UsageRecords, TurnsCountFromTheWeekStart) {
  // Today starts at 200 and the week at 100. The turn at 99 is dropped, the one at 100 counts for
  // the week because the start is inclusive, and the one at 200 counts for both. The last turn has
  // no cost, so it raises the unpriced count while its token still adds to the input.
  AgentUsage usage{"claude", {}, {}};
  add_turn(usage, 200, 100, {1.0, 99, 5, 5, 0, 0});
  add_turn(usage, 200, 100, {1.0, 100, 1, 2, 3, 4});
  add_turn(usage, 200, 100, {std::nullopt, 200, 1, 0, 0, 0});
  EXPECT_EQ(usage.week.input_tokens, 2u);
  EXPECT_EQ(usage.week.priced_turns, 1u);
  EXPECT_EQ(usage.week.unpriced_turns, 1u);
  EXPECT_EQ(usage.today.input_tokens, 1u);
  EXPECT_EQ(usage.today.priced_turns, 0u);
}

TEST(ClaudeLogs, RowsAndDeduplication) {
  const model_prices::Prices none;
  const std::string a = R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z","requestId":"r1",
    "message":{"id":"m1","model":"claude-sonnet-4-6","usage":{"input_tokens":100,"output_tokens":5}}})";
  const std::string b = R"({"type":"assistant","timestamp":"2025-06-02T10:00:01Z","requestId":"r1",
    "message":{"id":"m1","model":"claude-sonnet-4-6","usage":{"input_tokens":50,"output_tokens":9}}})";
  const auto turns = claude_turns_from_lines({a, b}, none);
  // Both lines share message m1 and request r1, so they become one turn. Each count is merged on
  // its own: input is the larger of 100 and 50, output the larger of 5 and 9, and the time stays
  // that of the first line.
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].input_tokens, 100u);
  EXPECT_EQ(turns[0].output_tokens, 9u);
  EXPECT_EQ(turns[0].time, *iso8601_to_epoch_ms("2025-06-02T10:00:00Z"));

  struct Case {
    std::string line;
    bool row;
  };
  // A row needs the assistant type, a readable timestamp and at least one count above zero. The
  // fourth line holds the word "assistant" under another key, so finding the word in the text is
  // not enough. In the last line the negative and the fractional count both read as zero, which
  // leaves nothing to count.
  const Case cases[] = {
      {R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z","message":{"usage":{"input_tokens":0}}})",
       false},
      {R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z","message":{"usage":{"cache_read_input_tokens":4}}})",
       true},
      {R"({"type":"assistant","timestamp":"nope","message":{"usage":{"input_tokens":4}}})", false},
      {R"({"type":"user","timestamp":"2025-06-02T10:00:00Z","message":{"usage":{"input_tokens":4}},"x":"assistant"})",
       false},
      {R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z","message":{"usage":{"input_tokens":-4,"output_tokens":1.5}}})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_claude_row(c.line).has_value(), c.row) << c.line;
  // The one-hour part is 50 but the whole cache creation only 10, so the part is cut to 10.
  const auto capped = parse_claude_row(
      R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z","message":{"usage":{"cache_creation_input_tokens":10,"cache_creation":{"ephemeral_1h_input_tokens":50}}}})");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->one_hour, 10u);
}

TEST(CodexLogs, RecordsEventsAndWindows) {
  const model_prices::Prices none;
  // The extra text lands inside the rate limits, right after the primary window, so it must begin
  // with a comma.
  auto event = [](const char* time, int input, double used, const char* extra = "") {
    return std::string(R"({"type":"event_msg","timestamp":")") + time +
           R"(","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"output_tokens":1}},"rate_limits":{"plan_type":"plus",)" +
           R"("primary":{"used_percent":)" + std::to_string(used) +
           R"(,"window_minutes":300,"resets_at":1.5})" + extra + "}}}";
  };
  const std::string context = R"({"type":"turn_context","payload":{"model":"gpt-5.1-codex"}})";
  const std::string record = R"({"type":"token_usage_record","timestamp":"2025-06-02T10:03:00Z",
    "payload":{"response_id":"r1","usage":{"input_tokens":1000,"cached_input_tokens":1500,"output_tokens":10}}})";
  // The order of the lines matters: the first event comes before any model is named, the record is
  // given twice, and the last event is later than the record. That event adds no turn, since the
  // record already covers its time, but its plan window is the newest and replaces the first one.
  const auto scan = codex_scan_from_lines(
      {event("2025-06-02T10:00:00Z", 7, 10), context, record, record,
       event("2025-06-02T10:05:00Z", 9, 40, R"(,"secondary":{"used_percent":"x"})")},
      none);
  ASSERT_EQ(scan.turns.size(), 2u);  // the record once, then the 10:00 event
  // The record claims 1,500 cached tokens of 1,000 input. The cached part is capped at 1,000 and
  // taken out of the input, which leaves 0.
  EXPECT_EQ(scan.turns[0].input_tokens, 0u);
  EXPECT_EQ(scan.turns[0].cache_read_tokens, 1000u);
  EXPECT_TRUE(scan.turns[0].cost);
  EXPECT_EQ(scan.turns[1].input_tokens, 7u);
  EXPECT_FALSE(scan.turns[1].cost);  // before any model was named
  ASSERT_EQ(scan.windows.size(), 1u);
  EXPECT_EQ(scan.windows[0].used_percent, 40);
  EXPECT_EQ(scan.windows[0].window_minutes, 300u);
  // A reset time of 1.5 is no whole number and is dropped without losing the window. The secondary
  // window is lost whole, because its percentage is text.
  EXPECT_FALSE(scan.windows[0].resets_at);
  EXPECT_EQ(scan.windows[0].plan_type, "plus");
  // Cached tokens are a part of the input, so without an input count there is no turn.
  EXPECT_FALSE(codex_usage_turn(none, 0, Json::parse(R"({"cached_input_tokens":5})"), "gpt-5"));
}

// The reader hands on lines where they lie in its buffer of 256 KiB pieces: lines that
// straddle a piece, one longer than two pieces, line endings, a last line without one, and
// a line that is not UTF-8 after pieces of plain ASCII; and the same with a needle.
TEST(LogLines, LinesAcrossPiecesComeWholeAndInOrder) {
  testing::TempDir dir("usage-lines");
  const std::size_t piece = 256 * 1024;
  // The line break then falls at offset piece - 3, so the first piece ends after "se" and the next
  // one starts with "cond line".
  const std::string straddling(piece - 3, 'a');
  const std::string long_line(600 * 1024, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> parts;  // written one after the other
    std::vector<std::string> lines;  // what the reader hands on
  };
  // Only the line ending is removed, a carriage return included, and empty lines are still handed
  // on. The bad line ends the file, so "never" must not appear, while the lines before it have
  // already been delivered.
  const Case cases[] = {
      {"straddling",
       {straddling, "\nsecond line\n", "third"},
       {straddling, "second line", "third"}},
      {"longer than two pieces", {"x\n", long_line, "\r\nend\n"}, {"x", long_line, "end"}},
      {"non-ASCII UTF-8", {straddling, "\n\xc3\xa9t\xc3\xa9\n"}, {straddling, "\xc3\xa9t\xc3\xa9"}},
      {"invalid after ASCII pieces", {long_line, "\nfine\n\xff\xfe\nnever\n"}, {long_line, "fine"}},
      {"empty lines", {"\n\r\nlast"}, {"", "", "last"}},
      {"empty file", {}, {}},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "log.jsonl";
    std::string text;
    for (const auto& part : c.parts) text += part;
    write(file, text);
    // With a needle only the lines holding it come, each once, even when the needle itself
    // straddles two pieces ("second") or occurs many times in a line ("a").
    for (const std::string needle : {"", "a", "b", "second", "t", "\xc3\xa9", "absent"}) {
      // The expected lines come from a plain search over the whole lines. An empty needle is found
      // in every line, so that round checks the unfiltered reading.
      std::vector<std::string> expected;
      for (const auto& line : c.lines)
        if (line.find(needle) != std::string::npos) expected.push_back(line);
      std::vector<std::string> seen;
      // Each line is copied, because the view points into the reader's buffer, which is filled
      // again as reading goes on.
      stream_lines(
          file, [&](std::string_view line) { seen.emplace_back(line); }, needle);
      ASSERT_EQ(seen.size(), expected.size()) << c.name << ", needle '" << needle << "'";
      // Compared as a plain truth value so that a failure prints sizes; EXPECT_EQ would print
      // lines of up to 600 KiB.
      for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i] == expected[i])
            << c.name << ", needle '" << needle << "': line " << i << " has " << seen[i].size()
            << " bytes, expected " << expected[i].size();
    }
  }
}

// Puts a row into one string so that two readers can be compared in a single check. A missing key
// or model looks the same as an empty one. A real row has "|" in it and cannot be mistaken for
// "none".
std::string row_text(const std::optional<ClaudeRow>& row) {
  return row ? row->key.value_or("") + "|" + row->model.value_or("") + "|" +
                   std::to_string(row->input) + "," + std::to_string(row->output) + "," +
                   std::to_string(row->cache_read) + "," + std::to_string(row->cache_creation) +
                   "," + std::to_string(row->one_hour) + "@" + std::to_string(row->time)
             : "none";
}

// A turn's line is read by a reader of its own that skims the strings it does not keep;
// whatever the text, it must give what the JSON library's parser gives, and it must never
// take a text the library refuses. Each line below gives a row when read whole, so a
// broken line wrongly taken shows as a row where the library gives none.
TEST(ClaudeLogs, TheLineReaderAgreesWithTheLibraryOnAnyText) {
  const std::string head = R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z",)";
  // The first line mixes escapes, a surrogate pair and counts written as -0 and 1e2. The second
  // names its type twice, once with an escaped letter, and has white space around the document.
  // The third has counts just past the unsigned and the signed 64-bit range, with a plain 5 beside
  // them that yields a row in any case.
  const std::vector<std::string> lines = {
      head +
          R"("requestId":"r\u0031","message":{"id":"m\"1\\","model":"claude-\u00e9\ud83d\ude00",)"
          R"("role":"assistant","content":[{"type":"text","text":"a\nb\t\u0000\/ é 😀"}],)"
          R"("usage":{"input_tokens":12,"output_tokens":0,"cache_read_input_tokens":-0,)"
          R"("cache_creation_input_tokens":1e2,"cache_creation":{"ephemeral_1h_input_tokens":3}}}})",
      " \t" + head +
          R"("typ\u0065":"assistant","message":{"usage":{"input_tokens":7,"x":[true,false,null,-12.5e-3,0.0,[],{}]}}} )" +
          "\r\n",
      head +
          R"("message":{"usage":{"output_tokens":18446744073709551616,"input_tokens":9223372036854775808,"cache_read_input_tokens":5}}})",
  };
  // Mostly broken JSON: stray commas, malformed numbers, unpaired surrogates, bad escapes, a raw
  // control byte, cut-off UTF-8 and text after the end. A few are valid, such as the complete
  // two-byte character and the 151 nested arrays, so the reader may not simply refuse whatever
  // looks strange.
  const std::vector<std::string> odd = {
      head + R"("message":{"usage":{"input_tokens":1}},})",
      head + R"("message":{"usage":{"input_tokens":01}}})",
      head + R"("message":{"usage":{"input_tokens":1.}}})",
      head + R"("message":{"usage":{"input_tokens":1,"x":[1,]}}})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":"\ud800"})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":"\udc00\ud800"})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":"\ud800\u0041"})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":"\x"})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":"\u12g4"})",
      head + "\"message\":{\"usage\":{\"input_tokens\":1}},\"t\":\"a\x01\"}",
      head + "\"message\":{\"usage\":{\"input_tokens\":1}},\"t\":\"\xc3\"}",
      head + "\"message\":{\"usage\":{\"input_tokens\":1}},\"t\":\"\xc3\xa9\"}",
      head + R"("message":{"usage":{"input_tokens":1}},"t":tru})",
      head + R"("message":{"usage":{"input_tokens":1}},"t":[)" + std::string(150, '[') +
          std::string(150, ']') + "]}",
      head + R"("message":{"usage":{"input_tokens":1}}}{})",
      head + R"("message":{"usage":{"input_tokens":-}}})",
  };
  for (const auto& line : lines) {
    // Two readers that both give "none" would compare equal, so a line without a row would prove
    // nothing here or in the variants made from it below.
    ASSERT_NE(row_text(parse_claude_row_by_library(line)), "none") << line;
    EXPECT_EQ(row_text(parse_claude_row(line)), row_text(parse_claude_row_by_library(line)))
        << line;
  }
  for (const auto& line : odd)
    EXPECT_EQ(row_text(parse_claude_row(line)), row_text(parse_claude_row_by_library(line)))
        << line;
  // Every byte of each line replaced by one of these, removed, or given one of them before it.
  const std::string bytes = std::string("\"\\{}[],:0-+.eEu x\x01\x7f\x80\xc3nt/") + '\0';
  std::size_t tried = 0, differed = 0;
  for (const auto& line : lines) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      // One removal plus a replacement and an insertion for each of the 25 bytes make 51 variants
      // for every position.
      std::vector<std::string> variants;
      variants.push_back(line.substr(0, at) + line.substr(at + 1));
      for (const char c : bytes) {
        std::string changed = line;
        changed[at] = c;
        variants.push_back(changed);
        variants.push_back(line.substr(0, at) + c + line.substr(at));
      }
      for (const auto& variant : variants) {
        ++tried;
        const std::string fast = row_text(parse_claude_row(variant));
        const std::string whole = row_text(parse_claude_row_by_library(variant));
        // The count goes up only on a difference, since the right side is not evaluated otherwise.
        // The first five are printed and the rest only counted, which keeps a broad failure
        // readable.
        if (fast != whole && ++differed <= 5)
          ADD_FAILURE() << variant << "\n" << fast << "\n" << whole;
      }
    }
  }
  EXPECT_EQ(differed, 0u) << "of " << tried;
}

// The line reader keeps only the fields it needs while it parses; the lines below are read
// as their whole documents say, key for key. What a line gives is written out in full: its
// key, model and counts, or nothing.
TEST(ClaudeLogs, FieldsFollowTheWholeDocument) {
  const std::string head = R"({"type":"assistant","timestamp":"2025-06-02T10:00:00Z",)";
  struct Case {
    std::string line;
    std::string row;  // "key|model|input,output,read,creation,hour", or "" for no row
  };
  // A repeated key replaces the earlier value whole: the second message drops the first one's id
  // and input, and a usage of 5 after a usage object leaves no usage at all. head.substr(1) drops
  // the opening brace so that another type can be put in front; the type inside head then comes
  // last and wins. The one-hour part is checked with the nested object both before and after the
  // total, so the cap may only be applied once both are known.
  const Case cases[] = {
      // A key given twice counts with its last value, nested fields and all.
      {head +
           R"("message":{"id":"m1","usage":{"input_tokens":7}},"message":{"usage":{"output_tokens":3}}})",
       "||0,3,0,0,0"},
      {head + R"("message":{"usage":{"input_tokens":7},"usage":5}})", ""},
      {head + R"("message":{"usage":{"input_tokens":7,"input_tokens":"9"}}})", ""},
      {head + R"("message":{"model":"a","model":null,"usage":{"input_tokens":7}}})", "||7,0,0,0,0"},
      {R"({"type":"assistant","type":"user",)" + head.substr(1) +
           R"("message":{"usage":{"input_tokens":7}}})",
       "||7,0,0,0,0"},
      {R"({"type":"user",)" + head.substr(1) + R"("message":{"usage":{"input_tokens":7}}})",
       "||7,0,0,0,0"},
      // Fields of the same name elsewhere in the line are not the turn's.
      {head +
           R"("content":{"message":{"id":"x"}},"message":{"content":[{"id":"y","usage":{"input_tokens":1}}],)"
           R"("usage":{"input_tokens":2,"nested":{"output_tokens":9}}}})",
       "||2,0,0,0,0"},
      // Keys: message and request first, then the message alone, then the uuid.
      {head +
           R"("requestId":"r","uuid":"u","message":{"id":"m","model":"claude","usage":{"input_tokens":1}}})",
       "m:r|claude|1,0,0,0,0"},
      {head + R"("requestId":"r","uuid":"u","message":{"id":5,"usage":{"input_tokens":1}}})",
       "uuid:u||1,0,0,0,0"},
      {head + R"("requestId":"r","message":{"id":"m","usage":{"input_tokens":1}}})",
       "m:r||1,0,0,0,0"},
      {head + R"("message":{"id":"m","usage":{"input_tokens":1}}})", "msg:m||1,0,0,0,0"},
      // Counts: only non-negative integers; the hour part within the cache creation.
      {head +
           R"("message":{"usage":{"input_tokens":1.0,"output_tokens":-2,"cache_read_input_tokens":18446744073709551615}}})",
       "||0,0,18446744073709551615,0,0"},
      {head +
           R"("message":{"usage":{"cache_creation_input_tokens":10,"cache_creation":{"ephemeral_1h_input_tokens":4},)"
           R"("cache_creation":[1]}}})",
       "||0,0,0,10,0"},
      {head +
           R"("message":{"usage":{"cache_creation":{"ephemeral_1h_input_tokens":4},"cache_creation_input_tokens":10}}})",
       "||0,0,0,10,4"},
      // A message that is no object, a line that is no JSON or has more after it.
      {head + R"("message":[{"usage":{"input_tokens":1}}]})", ""},
      {head + R"("message":{"usage":{"input_tokens":1}}})" + " x", ""},
      {head + R"("message":{"usage":{"input_tokens":1}})", ""},
      {R"([")" + head + R"("])", ""},
  };
  for (const auto& c : cases) {
    const auto row = parse_claude_row(c.line);
    // The time is left out, since the lines share one stamp. A row always contains "|", so the
    // empty string can only mean no row.
    const std::string got =
        row ? row->key.value_or("") + "|" + row->model.value_or("") + "|" +
                  std::to_string(row->input) + "," + std::to_string(row->output) + "," +
                  std::to_string(row->cache_read) + "," + std::to_string(row->cache_creation) +
                  "," + std::to_string(row->one_hour)
            : "";
    EXPECT_EQ(got, c.row) << c.line;
  }
}

// The week starts on 2 June and today on 4 June 2025, both at midnight UTC, so the default log
// lines count for the week only. Each test gets its own fixture object and with it a fresh home
// folder.
class UsageScan : public ::testing::Test {
 protected:
  std::int64_t week() const { return *iso8601_to_epoch_ms("2025-06-02T00:00:00Z"); }
  std::int64_t today() const { return *iso8601_to_epoch_ms("2025-06-04T00:00:00Z"); }
  testing::TempDir home_{"usage-home"};
};

TEST_F(UsageScan, FindsLogsToDepthEightAndSkipsOldFiles) {
  const fs::path projects = home_.path() / ".claude" / "projects";
  fs::path deep = projects;
  // Makes d0 to d7, eight levels below the projects folder. The file in the last one is still
  // found, while the one in d8 beneath it is a level too deep and appears in neither file count.
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  const std::string line = claude_line("claude-sonnet-4-6", 10, 1, R"("requestId":"r")");
  write(deep / "found.jsonl", line + "\n");
  write(deep / "d8" / "too-deep.jsonl", line + "\n");
  write(projects / "old.jsonl", line + "\n");
  // Both times are set to 1,000 seconds after the start of 1970, far before the week, so the file
  // is skipped by its modification time although the turn inside it is recent.
  struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, (projects / "old.jsonl").c_str(), old_times, 0);
  // Invalid UTF-8 mid-file: the lines before it count, the rest does not.
  write(projects / "broken.jsonl",
        claude_line("claude-sonnet-4-6", 1, 0, R"("requestId":"a")") + "\n\xff\xfe\n" +
            claude_line("claude-sonnet-4-6", 1000, 0, R"("requestId":"b")") + "\n");
  const auto summary = collect_usage(home_.path(), std::nullopt, today(), week());
  EXPECT_EQ(summary.scanned_files, 2u);
  EXPECT_EQ(summary.skipped_files, 1u);
  ASSERT_EQ(summary.agents.size(), 1u);
  EXPECT_EQ(summary.agents[0].agent, "claude");
  // 10 from the deep file and 1 from the broken one. The 1,000 tokens after the invalid bytes are
  // missing, yet that file still counts as scanned.
  EXPECT_EQ(summary.agents[0].week.input_tokens, 11u);
  EXPECT_EQ(summary.agents[0].today.input_tokens, 0u);

  // A home without logs gives empty lists and zero counts, not an error. The duration varies from
  // run to run, so it is compared with itself.
  const Json json = to_json(collect_usage(home_.path() / "none", std::nullopt, today(), week()));
  EXPECT_EQ(json, (Json{{"agents", Json::array()},
                        {"sessions", Json::array()},
                        {"codexRateLimits", Json::array()},
                        {"scannedFiles", 0},
                        {"skippedFiles", 0},
                        {"scanMs", json["scanMs"]}}));
}

TEST_F(UsageScan, SamePairInTwoFilesCountsTwice) {
  const fs::path projects = home_.path() / ".claude" / "projects";
  const std::string line = claude_line("claude-sonnet-4-6", 10, 1, R"("requestId":"r")");
  write(projects / "a.jsonl", line + "\n" + line + "\n");
  write(projects / "b.jsonl", line + "\n");
  const auto summary = collect_usage(home_.path(), std::nullopt, today(), week());
  ASSERT_EQ(summary.agents.size(), 1u);
  // The repeat inside a.jsonl merges into one turn, but keys are remembered per file, so the same
  // key in b.jsonl counts again.
  EXPECT_EQ(summary.agents[0].week.priced_turns, 2u);
}

TEST_F(UsageScan, EngineDatabaseStatements) {
  testing::TempDir runtime("usage-runtime");
  const fs::path db_path = runtime.path() / "xdg-data" / "opencode" / "opencode.db";
  fs::create_directories(db_path.parent_path());
  {
    // The inner block closes this connection before the scan opens the database.
    auto db = sqlite::Database::open(db_path, sqlite::OpenMode::Create).value();
    ASSERT_TRUE(
        db.exec("CREATE TABLE session_message (session_id TEXT, time_created INTEGER, type TEXT, "
                "data TEXT)"));
    // An empty session name is stored as NULL, to make a row that belongs to no session.
    auto insert = [&](const std::string& session, std::int64_t time, const std::string& type,
                      const std::string& data) {
      auto st = db.prepare("INSERT INTO session_message VALUES (?1, ?2, ?3, ?4)").value();
      ASSERT_TRUE(session.empty() ? st.bind_null(1) : st.bind_text(1, session));
      ASSERT_TRUE(st.bind_int64(2, time));
      ASSERT_TRUE(st.bind_text(3, type));
      ASSERT_TRUE(st.bind_text(4, data));
      ASSERT_TRUE(st.step());
    };
    const std::int64_t w = week(), t = today();
    insert("s1", t, "assistant",
           R"({"cost":0.5,"tokens":{"input":10,"output":2,"cache":{"read":3,"write":4}}})");
    // A compaction counts like an assistant turn. Its negative input reads as 0, and a cost of 0
    // makes it unpriced.
    insert("s1", w, "compaction", R"({"cost":0,"tokens":{"input":-5,"output":1}})");
    insert("s2", w + 1, "assistant",
           R"({"model":{"providerID":"quamor"},"cost":0.02,"tokens":{"input":100}})");
    insert("s3", w + 1, "assistant", R"({"tokens":{"input":1000}})");
    // This turn adds to the agent's totals but appears in no session's spend.
    insert("", w + 1, "assistant", R"({"cost":1,"tokens":{"input":1}})");
    // One millisecond before the week starts, so neither its cost nor its token may show up.
    insert("s4", w - 1, "assistant", R"({"cost":9,"tokens":{"input":1}})");
    insert("s5", w + 1, "user", R"({"cost":9,"tokens":{"input":1}})");
    // The root family's turns: the role and provider at the top of each row.
    ASSERT_TRUE(
        db.exec("CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, "
                "data TEXT)"));
    // Each row gets the same id, and all of them must still count: turns in this table are not
    // merged by id.
    auto root = [&](const std::string& session, std::int64_t time, const std::string& data) {
      auto st = db.prepare("INSERT INTO message VALUES ('m', ?1, ?2, ?3)").value();
      ASSERT_TRUE(st.bind_text(1, session));
      ASSERT_TRUE(st.bind_int64(2, time));
      ASSERT_TRUE(st.bind_text(3, data));
      ASSERT_TRUE(st.step());
    };
    root("s3", t, R"({"role":"assistant","cost":0.25,"tokens":{"input":20000,"output":1}})");
    root("s6", w + 2,
         R"({"role":"assistant","providerID":"quamor","cost":3,"tokens":{"input":2}})");
    root("s6", w + 2, R"({"role":"user","cost":9,"tokens":{"input":9}})");
    root("s7", w - 1, R"({"role":"assistant","cost":9,"tokens":{"input":1}})");
  }
  const auto summary = collect_usage(home_.path(), runtime.path(), today(), week());
  ASSERT_EQ(summary.agents.size(), 1u);
  const auto& wb = summary.agents[0];
  EXPECT_EQ(wb.agent, "workbench");
  // 10 + 0 + 100 + 1,000 + 1 from the first table and 20,000 + 2 from the second.
  EXPECT_EQ(wb.week.input_tokens, 21113u);
  EXPECT_EQ(wb.week.priced_turns, 3u);
  EXPECT_EQ(wb.week.unpriced_turns, 4u);
  // 0.5 + 1 + 0.25. The costs of the two rows that name a provider, 0.02 and 3, are left out and
  // those turns count as unpriced, together with the compaction and the turn that has no cost.
  EXPECT_NEAR(wb.week.cost_usd, 1.75, 1e-9);
  EXPECT_EQ(wb.today.input_tokens, 20010u);
  std::vector<std::string> order;
  for (const auto& s : summary.sessions) order.push_back(s.session_id);
  // Higher cost comes first: s1 with 0.50 stands before s3 with 0.25, although s3 has far more
  // tokens. The two sessions without a counted cost follow.
  EXPECT_EQ(order, (std::vector<std::string>{"s1", "s3", "s2", "s6"}));
  EXPECT_FALSE(collect_workbench_usage(home_.path(), today(), week()));
}

// The engine writes its database while a reply streams, and opens and closes it as it starts
// and ends: the first connection to open the database recovers its log, and the last to
// close checkpoints it, each holding the whole database for a moment. A scan meanwhile must
// still find every turn committed before it: it waits for such a lock instead of reading
// nothing.
TEST_F(UsageScan, AWritingEngineNeverEmptiesTheScan) {
  testing::TempDir runtime("usage-runtime");
  const fs::path db_path = runtime.path() / "xdg-data" / "opencode" / "opencode.db";
  fs::create_directories(db_path.parent_path());
  constexpr int kRows = 200;
  // Opens a connection of its own and closes it on return, which is the start and end that the
  // scan has to live with. Failures come back as false instead of as test assertions, because the
  // function also runs on the writer thread.
  auto add_rows = [&](int rows) {
    auto db = sqlite::Database::open(db_path, sqlite::OpenMode::Create);
    if (!db) return false;
    db->set_busy_timeout(std::chrono::milliseconds(5000));
    if (!db->exec("PRAGMA journal_mode=WAL") ||
        !db->exec("CREATE TABLE IF NOT EXISTS session_message (session_id TEXT, time_created "
                  "INTEGER, type TEXT, data TEXT)"))
      return false;
    auto insert = db->prepare(
        "INSERT INTO session_message VALUES ('s', ?1, 'assistant', "
        "'{\"cost\":0.5,\"tokens\":{\"input\":1}}')");
    if (!insert) return false;
    for (int i = 0; i < rows; ++i) {
      // SQLite refuses to bind values to a statement that has been stepped and not reset. No
      // transaction is opened around the loop, so each row is committed by itself.
      insert->reset();
      if (!insert->bind_int64(1, today()) || !insert->step()) return false;
    }
    return true;
  };
  // These rows are committed before the thread starts, so every later scan must see at least 200
  // priced turns, however many the writer has added by then.
  ASSERT_TRUE(add_rows(kRows));
  std::atomic<bool> stop{false};
  std::atomic<int> written{0}, refused{0};
  // An engine that starts, commits a few turns and ends, again and again.
  std::thread writer([&] {
    while (!stop.load()) (add_rows(3) ? written : refused).fetch_add(1);
  });
  int empty = 0, short_count = 0;
  // Misses are counted, not asserted, because leaving the test early would destroy a running
  // thread and end the whole program.
  for (int scan = 0; scan < 300; ++scan) {
    const auto usage = collect_workbench_usage(runtime.path(), today(), week());
    if (!usage)
      ++empty;
    else if (usage->week.priced_turns < static_cast<std::uint64_t>(kRows))
      ++short_count;
  }
  // The thread uses local variables by reference, so it must have ended before they go away;
  // joining also makes its counters final for the checks below.
  stop.store(true);
  writer.join();
  // Without a successful write there would have been no contention, and the zero counts below
  // would show nothing.
  EXPECT_GT(written.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(empty, 0) << "scans that found no usage while the engine wrote";
  EXPECT_EQ(short_count, 0) << "scans that lost turns committed before them";
}

}  // namespace
}  // namespace tep_core::usage
