/*
 * Prices one turn by turning a free-form model name into a catalog key or a built-in price row,
 * then summing token counts times dollars per million tokens. Both cost functions trim and
 * lower-case the name first. The Claude path reduces the name to a family and gives up without
 * one, even when the catalog lists the name. The Codex path tries exact catalog keys, the full
 * name first, and then searches the built-in rows by substring. Both substring searches depend on
 * the order of their checks, since short names are contained in longer ones.
 */
#include "core/agent_accounts/usage_pricing.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/base/unicode.hpp"

namespace tep_core::usage_pricing {

namespace {

struct ClaudePrice {
  double input, output, cache_read, write_5m, write_1h;
};

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The result is a view into the caller's text, which must outlive it. A repeated suffix is taken
// off too; 9 is the length of "-thinking".
std::string_view strip_thinking(std::string_view name) {
  while (ends_with(name, "-thinking")) name.remove_suffix(9);
  return name;
}

// The last hyphen-separated part is an eight-character date beginning with "20".
bool dated(std::string_view name) {
  // A name without a hyphen is judged whole, and the six characters after "20" are not looked at.
  const auto hyphen = name.rfind('-');
  const std::string_view last = hyphen == std::string_view::npos ? name : name.substr(hyphen + 1);
  return last.size() == 8 && last.substr(0, 2) == "20";
}

// The first match wins, so a longer version stands before the shorter one it contains: "opus-4-5"
// also contains "opus-4". The views returned point at literals, so they stay valid after the name
// is gone.
std::optional<std::string_view> claude_family(std::string_view n) {
  if (contains(n, "fable-5-1")) return "claude-fable-5-1";
  if (contains(n, "fable-5")) return "claude-fable-5";
  if (contains(n, "opus-5")) return "claude-opus-5";
  if (contains(n, "opus-4-8")) return "claude-opus-4-8";
  if (contains(n, "opus-4-7")) return "claude-opus-4-7";
  if (contains(n, "opus-4-6")) return "claude-opus-4-6";
  if (contains(n, "opus-4-5")) return "claude-opus-4-5";
  if (contains(n, "opus-4-1")) return "claude-opus-4-1";
  // "claude-opus-4-20250514" passes the version checks above and keeps the opus-4 price by its
  // date, while the unlisted "claude-opus-4-9" is priced as 4.8.
  if (contains(n, "opus-4")) {
    const auto base = strip_thinking(n);
    return (ends_with(base, "opus-4") || dated(base)) ? "claude-opus-4" : "claude-opus-4-8";
  }
  if (contains(n, "sonnet-5")) return "claude-sonnet-5";
  if (contains(n, "sonnet-4-6")) return "claude-sonnet-4-6";
  if (contains(n, "sonnet-4-5")) return "claude-sonnet-4-5";
  if (contains(n, "sonnet-4")) return is_base_or_dated(n) ? "claude-sonnet-4" : "claude-sonnet-4-6";
  if (contains(n, "sonnet-3-7")) return "claude-sonnet-3-7";
  if (contains(n, "sonnet-3-5") || contains(n, "3-5-sonnet")) return "claude-sonnet-3-5";
  if (contains(n, "haiku-4-5")) return "claude-haiku-4-5";
  if (contains(n, "haiku-3-5") || contains(n, "3-5-haiku")) return "claude-haiku-3-5";
  if (contains(n, "haiku-3")) return "claude-haiku-3";
  return std::nullopt;
}

// Dollars per million tokens. The id must come from claude_family, because any other text falls
// through to the Sonnet row.
ClaudePrice builtin_claude(std::string_view id) {
  if (id == "claude-fable-5-1") return {10, 50, 0.25, 12.5, 20};
  if (id == "claude-fable-5") return {10, 50, 1, 12.5, 20};
  if (id == "claude-opus-5" || id == "claude-opus-4-8" || id == "claude-opus-4-7" ||
      id == "claude-opus-4-6" || id == "claude-opus-4-5")
    return {5, 25, 0.5, 6.25, 10};
  if (id == "claude-opus-4-1" || id == "claude-opus-4") return {15, 75, 1.5, 18.75, 30};
  if (id == "claude-sonnet-5") return {2, 10, 0.2, 2.5, 4};
  if (id == "claude-haiku-4-5") return {1, 5, 0.1, 1.25, 2};
  if (id == "claude-haiku-3-5") return {0.8, 4, 0.08, 1, 1.6};
  if (id == "claude-haiku-3") return {0.25, 1.25, 0.03, 0.3, 0.5};
  return {3, 15, 0.3, 3.75, 6};  // the Sonnet 3.5 to 4.6 families
}

// Up to the threshold at the model's price, above it at the premium price.
double split(double count, double threshold, double price, double premium) {
  const double below = std::min(count, threshold);
  return below * price + std::max(0.0, count - threshold) * premium;
}

struct CodexRow {
  std::string_view fragment;
  double input, output, cached;
};

}  // namespace

bool is_base_or_dated(std::string_view name) {
  const auto base = strip_thinking(name);
  return (base.size() >= 8 && ends_with(base, "sonnet-4")) || dated(base);
}

std::optional<double> claude_cost_usd(const Prices& prices, std::optional<std::string_view> model,
                                      std::uint64_t input, std::uint64_t output,
                                      std::uint64_t cache_read, std::uint64_t cache_creation,
                                      std::uint64_t one_hour_creation) {
  if (!model) return std::nullopt;
  const std::string lowered = lower_ascii(trim_white_space(*model));
  std::string normal = lowered;
  // Brings "anthropic/claude-3.5-sonnet" to "claude-3-5-sonnet", the form that the family checks
  // look for.
  if (normal.rfind("anthropic/", 0) == 0) normal.erase(0, 10);
  std::replace(normal.begin(), normal.end(), '.', '-');
  const auto family = claude_family(normal);
  if (!family) return std::nullopt;
  ClaudePrice price;
  // The exact name is tried with its prefix and dots still in place, so a dated model with its own
  // catalog entry wins over the entry of its family.
  auto found = prices.anthropic.find(lowered);
  if (found == prices.anthropic.end()) found = prices.anthropic.find(std::string(*family));
  if (found != prices.anthropic.end()) {
    const auto& c = found->second;
    price = {c.input, c.output, c.cache_read.value_or(c.input / 10),
             c.cache_write.value_or(c.input * 1.25), c.input * 2};
  } else {
    price = builtin_claude(*family);
  }
  // The one-hour part is capped at the whole, which keeps the five-minute remainder from going
  // negative.
  const double one_hour = static_cast<double>(std::min(one_hour_creation, cache_creation));
  const double five_minute = static_cast<double>(cache_creation) - one_hour;
  const double in = static_cast<double>(input), out = static_cast<double>(output),
               read = static_cast<double>(cache_read);
  // These two families cost more beyond 200,000 tokens, and each count is split on its own. The
  // premium prices are fixed here, even when the base prices came from the catalog.
  if (*family == "claude-sonnet-4" || *family == "claude-sonnet-4-5") {
    constexpr double kThreshold = 200'000;
    // Both kinds of cache write share one threshold in proportion to their size. With 400,000
    // written, 100,000 of them for one hour, s is 0.25 and the limits are 150,000 and 50,000.
    // Without any writes s is 0, which avoids dividing zero by zero.
    const double s = cache_creation == 0 ? 0 : one_hour / static_cast<double>(cache_creation);
    return (split(in, kThreshold, price.input, 6) + split(out, kThreshold, price.output, 22.5) +
            split(read, kThreshold, price.cache_read, 0.6) +
            split(five_minute, kThreshold * (1 - s), price.write_5m, 7.5) +
            split(one_hour, kThreshold * s, price.write_1h, 12)) /
           1'000'000;
  }
  return (in * price.input + out * price.output + read * price.cache_read +
          five_minute * price.write_5m + one_hour * price.write_1h) /
         1'000'000;
}

std::optional<double> codex_cost_usd(const Prices& prices, std::optional<std::string_view> model,
                                     std::uint64_t input, std::uint64_t cached,
                                     std::uint64_t output) {
  if (!model) return std::nullopt;
  const std::string m = lower_ascii(trim_white_space(*model));
  auto without = [](std::string_view text, std::string_view end) -> std::optional<std::string> {
    if (!ends_with(text, end)) return std::nullopt;
    return std::string(text.substr(0, text.size() - end.size()));
  };
  // Ordered from the full name to the most stripped one, as the first catalog hit ends the search.
  // "gpt-5.1-codex-20250514" is tried as itself, then as "gpt-5.1-codex", then as "gpt-5.1".
  std::vector<std::string> candidates{m};
  for (auto end : {"-codex-spark", "-codex"})
    if (auto c = without(m, end)) candidates.push_back(*c);
  const auto hyphen = m.rfind('-');
  if (hyphen != std::string::npos && m.size() - hyphen - 1 == 8 &&
      m.substr(hyphen + 1, 2) == "20") {
    const std::string d = m.substr(0, hyphen);
    candidates.push_back(d);
    for (auto end : {"-codex-spark", "-codex"})
      if (auto c = without(d, end)) candidates.push_back(*c);
  }
  std::optional<CodexRow> price;
  for (const auto& candidate : candidates) {
    auto found = prices.openai.find(candidate);
    if (found == prices.openai.end()) continue;
    const auto& c = found->second;
    price = CodexRow{"", c.input, c.output, c.cache_read.value_or(c.input / 10)};
    break;
  }
  if (!price) {
    static constexpr std::array<CodexRow, 13> kRows{{
        {"gpt-5.5-pro", 30, 180, 30},
        {"gpt-5.4-pro", 30, 180, 30},
        {"gpt-5.6-luna", 1, 6, 0.1},
        {"gpt-5.6-sol", 5, 30, 0.5},
        {"gpt-5.5", 5, 30, 0.5},
        {"gpt-5.6-terra", 2.5, 15, 0.25},
        {"gpt-5.4", 2.5, 15, 0.25},
        {"gpt-5.4-mini", 0.75, 4.5, 0.075},
        {"gpt-5.4-nano", 0.2, 1.25, 0.02},
        {"gpt-5.3", 1.75, 14, 0.175},
        {"gpt-5.2", 1.75, 14, 0.175},
        {"gpt-5.1", 1.25, 10, 0.125},
        {"gpt-5", 1.25, 10, 0.125},
    }};
    // The first fragment found in the name decides, so "gpt-5.5-pro" must stand before "gpt-5.5",
    // and "gpt-5", which is part of every other fragment, must stay last.
    for (const auto& row : kRows) {
      if (!contains(m, row.fragment)) continue;
      // The plain 5.4 row is not for its mini and nano models.
      if (row.fragment == "gpt-5.4" && (contains(m, "mini") || contains(m, "nano"))) continue;
      price = row;
      break;
    }
  }
  if (!price) return std::nullopt;
  // The input count includes the cached tokens. Without the cap, 150 cached of 100 input would
  // wrap the unsigned subtraction to a huge number.
  const std::uint64_t c = std::min(cached, input);
  return (static_cast<double>(input - c) * price->input + static_cast<double>(c) * price->cached +
          static_cast<double>(output) * price->output) /
         1'000'000;
}

}  // namespace tep_core::usage_pricing
