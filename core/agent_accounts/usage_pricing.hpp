#pragma once
// The dollar cost of one turn of Claude Code or Codex, from its token counts and model
// name: the engine's catalog first, then a built-in table. A model the rules do not know
// gets no price and its turn counts as unpriced.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/agent_accounts/model_prices.hpp"

namespace tep_core::usage_pricing {

using model_prices::Prices;

std::optional<double> claude_cost_usd(const Prices& prices, std::optional<std::string_view> model,
                                      std::uint64_t input, std::uint64_t output,
                                      std::uint64_t cache_read, std::uint64_t cache_creation,
                                      std::uint64_t one_hour_creation);
std::optional<double> codex_cost_usd(const Prices& prices, std::optional<std::string_view> model,
                                     std::uint64_t input, std::uint64_t cached,
                                     std::uint64_t output);
// A normalised Claude name that is the base name or a dated snapshot ("…sonnet-4",
// "…-20250514"), trailing "-thinking" removed.
bool is_base_or_dated(std::string_view name);

}  // namespace tep_core::usage_pricing
