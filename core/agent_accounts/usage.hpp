#pragma once
// Token and cost figures of the coding agents for the activity popover: the Claude Code
// and Codex logs under the user's home folder and the agent engine's message database,
// read afresh on every call and never written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/agent_accounts/model_prices.hpp"
#include "core/base/result.hpp"

namespace tep_core::usage {

using model_prices::Prices;

struct TokenTotals {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  double cost_usd = 0;
  std::uint64_t priced_turns = 0;
  std::uint64_t unpriced_turns = 0;
  bool empty() const {
    return input_tokens == 0 && output_tokens == 0 && cache_read_tokens == 0 &&
           cache_write_tokens == 0 && cost_usd == 0 && priced_turns == 0 && unpriced_turns == 0;
  }
};

struct AgentUsage {
  std::string agent;  // "workbench", "claude" or "codex"
  TokenTotals today;
  TokenTotals week;
};

struct RateLimitWindow {
  double used_percent = 0;
  std::uint64_t window_minutes = 0;
  std::optional<std::int64_t> resets_at;
  std::int64_t as_of_ms = 0;
  std::optional<std::string> plan_type;
};

struct SessionSpend {
  std::string session_id;
  TokenTotals week;
};

struct TurnSummary {
  std::optional<double> cost;
  std::int64_t time = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
};

struct UsageSummary {
  std::vector<AgentUsage> agents;
  std::vector<SessionSpend> sessions;
  std::vector<RateLimitWindow> codex_rate_limits;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t scan_ms = 0;
};

Json to_json(const TokenTotals& totals);
Json to_json(const RateLimitWindow& window);
Json to_json(const UsageSummary& summary);

// Adds a turn into one total: nothing before the week start.
void add_turn(TokenTotals& totals, std::int64_t week_start_ms, const TurnSummary& turn);
// Adds a turn into an agent's week and, from the day's start on, its today.
void add_turn(AgentUsage& usage, std::int64_t today_start_ms, std::int64_t week_start_ms,
              const TurnSummary& turn);

// "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH[:]MM]" as Unix milliseconds.
std::optional<std::int64_t> iso8601_to_epoch_ms(std::string_view text);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// Every ".jsonl" file under the folder, at most eight levels of subfolders deep, links not
// followed.
void list_jsonl_files(const std::filesystem::path& folder, int depth,
                      std::vector<std::filesystem::path>& list);
std::optional<std::int64_t> modified_ms(const std::filesystem::path& path);
// Hands each line of the file to `each` (without its line ending), read in large pieces;
// a read error or a line that is not UTF-8 ends the file. With a `needle`, only the lines
// that contain it are handed on (the others still end the file when they are not UTF-8).
void stream_lines(const std::filesystem::path& path,
                  const std::function<void(std::string_view)>& each, std::string_view needle = {});

struct ClaudeRow {
  std::optional<std::string> key;
  std::optional<std::string> model;
  std::int64_t time = 0;
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0, one_hour = 0;
};
std::optional<ClaudeRow> parse_claude_row(std::string_view line);
// The same row read by the JSON library's own parser alone: slower, and the yardstick of
// the line reader that `parse_claude_row` uses first.
std::optional<ClaudeRow> parse_claude_row_by_library(std::string_view line);
// One Claude Code log file's turns, fed line by line: rows with the same key merge into the
// first, keeping the larger counts.
class ClaudeFile {
 public:
  void add(std::string_view line);
  std::vector<TurnSummary> turns(const Prices& prices) const;

 private:
  std::vector<ClaudeRow> rows_;
  std::unordered_map<std::string, std::size_t> seen_;
};
std::vector<TurnSummary> claude_turns_from_lines(const std::vector<std::string>& lines,
                                                 const Prices& prices);

struct CodexFileScan {
  std::vector<TurnSummary> turns;
  std::vector<RateLimitWindow> windows;
};
// One Codex session file, fed line by line: its usage records (each response once), the
// token-count events older than the first record, and its newest plan windows.
class CodexFile {
 public:
  explicit CodexFile(const Prices& prices) : prices_(prices) {}
  void add(std::string_view line);
  CodexFileScan finish() &&;

 private:
  const Prices& prices_;
  std::optional<std::string> model_;
  std::vector<TurnSummary> records_, events_;
  std::unordered_set<std::string> seen_;
  std::optional<std::int64_t> earliest_record_;
  std::vector<RateLimitWindow> windows_;
};
CodexFileScan codex_scan_from_lines(const std::vector<std::string>& lines, const Prices& prices);
std::optional<TurnSummary> codex_usage_turn(const Prices& prices, std::int64_t time,
                                            const Json& usage,
                                            const std::optional<std::string>& model);
std::vector<RateLimitWindow> parse_codex_rate_limits(const Json& payload, std::int64_t time);

// The engine's own usage and the spend of its sessions, from its message database.
std::optional<AgentUsage> collect_workbench_usage(const std::filesystem::path& runtime,
                                                  std::int64_t today_start_ms,
                                                  std::int64_t week_start_ms);
std::vector<SessionSpend> collect_session_spend(const std::filesystem::path& runtime,
                                                std::int64_t week_start_ms);

UsageSummary collect_usage(const std::filesystem::path& home,
                           const std::optional<std::filesystem::path>& runtime,
                           std::int64_t today_start_ms, std::int64_t week_start_ms);

}  // namespace tep_core::usage
