#pragma once
// The model price catalog the agent engine keeps in its cache folder, read fresh for every
// usage scan. Only the Anthropic and OpenAI providers are read.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/result.hpp"

namespace tep_core::model_prices {

// Prices of one model in US dollars per million tokens.
struct ModelCost {
  double input = 0;
  double output = 0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;  // a five-minute cache write
};

struct Prices {
  std::unordered_map<std::string, ModelCost> anthropic;
  std::unordered_map<std::string, ModelCost> openai;

  // Both maps empty without a runtime folder or a readable catalog. Never fails.
  static Prices load(const std::optional<std::filesystem::path>& runtime);
};

// {runtime}/xdg-cache/opencode/models-v2.json
std::filesystem::path catalog_path(const std::filesystem::path& runtime);
// A model's `cost` value in the flat or the text form.
std::optional<ModelCost> model_cost(const Json& cost);

}  // namespace tep_core::model_prices
