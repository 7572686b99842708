/*
 * Reads model prices from a cached JSON catalog into one table per provider. `Prices::load` parses
 * the file, `provider_costs` walks a provider's models, and `model_cost` turns each cost entry
 * into prices. Unusable data is skipped without an error, so callers may get empty tables.
 */
#include "core/agent_accounts/model_prices.hpp"

#include "core/base/files.hpp"

namespace tep_core::model_prices {

namespace {

std::optional<double> number(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The pointer leads into `object` and is valid only while that lives unchanged. A key holding null
// still gives a non-null pointer.
const Json* child(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void provider_costs(const Json& catalog, const char* provider,
                    std::unordered_map<std::string, ModelCost>& into) {
  const Json* entry = child(catalog, provider);
  const Json* models = entry ? child(*entry, "models") : nullptr;
  if (!models || !models->is_object()) return;
  for (const auto& [id, model] : models->items()) {
    const Json* cost = child(model, "cost");
    if (!cost) continue;
    auto prices = model_cost(*cost);
    // A model priced 0 for both input and output is left out; 0 and 2 is kept.
    if (prices && (prices->input > 0 || prices->output > 0)) into.emplace(id, *prices);
  }
}

}  // namespace

std::filesystem::path catalog_path(const std::filesystem::path& runtime) {
  return runtime / "xdg-cache" / "opencode" / "models-v2.json";
}

// The presence of "text" selects the nested form, with no return to the flat one if its prices are
// missing. Flat {"input":3,"output":15} gives 3 and 15 without cache prices.
std::optional<ModelCost> model_cost(const Json& cost) {
  const Json* text = child(cost, "text");
  if (!text) {
    auto input = number(cost, "input");
    auto output = number(cost, "output");
    if (!input || !output) return std::nullopt;
    return ModelCost{*input, *output, number(cost, "cache_read"), number(cost, "cache_write")};
  }
  const Json* input = child(*text, "input");
  const Json* output = child(*text, "output");
  auto input_price = input ? number(*input, "price") : std::nullopt;
  auto output_price = output ? number(*output, "price") : std::nullopt;
  if (!input_price || !output_price) return std::nullopt;
  ModelCost prices{*input_price, *output_price, std::nullopt, std::nullopt};
  if (const Json* cache = child(*input, "cache")) {
    prices.cache_read = number(*cache, "read");
    if (const Json* write = child(*cache, "write")) {
      if (write->is_number()) {
        prices.cache_write = write->get<double>();
      } else if (write->is_object() && !write->empty()) {
        // {"5m":4,"1h":6} gives 4, {"1h":6} gives 6. The emptiness test above is needed because
        // `begin()` of an empty object has no value.
        const Json& five = write->contains("5m") ? (*write)["5m"] : write->begin().value();
        if (five.is_number()) prices.cache_write = five.get<double>();
      }
    }
  }
  return prices;
}

Prices Prices::load(const std::optional<std::filesystem::path>& runtime) {
  Prices prices;
  if (!runtime) return prices;
  auto text = read_whole_file(catalog_path(*runtime));
  if (!text || !*text) return prices;
  // With exceptions off, malformed text yields a discarded value, tested next.
  const Json catalog = Json::parse(**text, nullptr, false);
  if (catalog.is_discarded() || !catalog.is_object()) return prices;
  provider_costs(catalog, "anthropic", prices.anthropic);
  provider_costs(catalog, "openai", prices.openai);
  return prices;
}

}  // namespace tep_core::model_prices
