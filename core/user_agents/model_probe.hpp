#pragma once
// Asks a model endpoint which models it offers (OpenAI style, Anthropic style or an
// Ollama server), and reads the engine vendor's public model list. Nothing is stored:
// every call asks again, each request limited to 5 seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tep_core::model_probe {

struct ProbedModel {
  std::string id;
  std::optional<std::uint64_t> context;
  bool operator==(const ProbedModel&) const = default;
};
Json to_json(const ProbedModel& model);

// The vendor's model list. The built-in address is a reserved ".invalid" host; the
// environment variable QUAMOR_ZEN_MODELS_URL names the real list (and tests their fake).
inline constexpr std::string_view kZenModelsEnv = "QUAMOR_ZEN_MODELS_URL";
inline constexpr std::string_view kZenModelsDefault = "https://zen.opencode.invalid/zen/v1/models";
std::string zen_models_url();

[[nodiscard]] Result<std::vector<ProbedModel>> probe_endpoint_models(
    std::string_view base_url, const std::optional<std::string>& api_key, std::string_view kind);
[[nodiscard]] Result<std::vector<std::string>> fetch_zen_models();
[[nodiscard]] Result<std::vector<ProbedModel>> parse_openai_models(std::string_view text);
std::optional<std::uint64_t> parse_ollama_show_context(std::string_view text);

}  // namespace tep_core::model_probe
