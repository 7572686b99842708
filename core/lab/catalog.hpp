#pragma once
// The model catalog of the cloud's model relay: the models the agent engine may use
// through the cloud, read leniently (an entry it cannot use is skipped, never fatal), and
// whether the relay offers connected services.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::lab {

struct ModelInfo {
  std::string upstream;  // the model's identity in the catalog
  std::string name;
  std::string provider;
  bool responses = false;  // "protocol" is "responses"
  bool reasoning = false;
  bool vision = true;
  std::optional<bool> pdf;
  std::optional<std::uint64_t> context;
  bool tool_call = true;
  std::optional<std::pair<double, double>> credits;  // input, output
  bool is_default = false;

  bool operator==(const ModelInfo&) const = default;
};

struct RelayCatalog {
  std::optional<std::vector<ModelInfo>> models;  // none when the answer is not a catalog
  bool connectors = false;                       // "x-quamor-composio: 1"
};

inline constexpr std::chrono::milliseconds kCatalogTimeout{5000};

// One model from an entry's "quamor" object; none without a non-empty text "upstream".
std::optional<ModelInfo> model_info(const Json& quamor, std::string_view fallback_name,
                                    bool is_default);

// The catalog's models: the first of each upstream, entries without a usable name
// skipped, the one default (the first marked, else the first) moved to the front; the
// relay's own entry ("id" "quamor", named "Quamor" when it has no name) only when nothing
// else gave a model. None when the text is not a catalog.
std::optional<std::vector<ModelInfo>> parse_models(std::string_view text);

// GET relay_base + "/models" with the token, 5 seconds. None when the request fails or
// the status is 400 or above.
std::optional<RelayCatalog> fetch_catalog(std::string_view relay_base, std::string_view token);

}  // namespace tep_core::lab
