#pragma once
// The cloud model provider "quamor": written while the Cloud switch is on, taken out
// again when it is off.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// The fields of one catalog model that the provider entry is built from.
struct CatalogModel {
  std::string upstream;
  std::string name;
  std::string provider;
  bool responses_protocol = false;
  bool is_default = false;
  bool reasoning = false;
  bool vision = true;
  std::optional<bool> pdf;
  bool tool_call = true;
  std::optional<std::uint64_t> context;
  std::optional<std::pair<double, double>> credits;
};

// The title agent's prompt, byte for byte.
extern const std::string_view kTitlePrompt;

// One model entry of the provider, or the fallback entry when no model is given.
Json quamor_model(const CatalogModel* model);

// Writes the provider (or, without a relay key, takes it out while keeping
// "enabled_providers" at ["quamor"]). No change when the document would stay the same.
EditResult ensure_quamor_provider(std::string_view text, const std::string& base_url,
                                  const std::optional<std::string>& relay_key,
                                  const std::optional<std::vector<CatalogModel>>& catalog);

// Takes every trace of the cloud provider out of one configuration text.
EditResult remove_quamor_provider(std::string_view text);

}  // namespace tep_core::engine_config
