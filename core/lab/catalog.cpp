/*
 * Asks the relay for its model list and turns the answer into models with exactly one default,
 * placed first. fetch_catalog sends the request and hands the body to parse_models, which calls
 * model_info for the entries. The small lookup helpers treat a member of the wrong type as
 * missing, so an odd value costs a default or, for the upstream, the entry. An answer that is not
 * a catalog still yields a RelayCatalog, with no models but with the connectors flag.
 */
#include "core/lab/catalog.hpp"

#include <algorithm>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::lab {

namespace {

// The pointer leads into `object` and lives no longer than it. Anything but an object gives null,
// so callers need not check the type first.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<bool> bool_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> credit(const Json& credits, const char* key) {
  const Json* value = member(credits, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // Written as a negation so that NaN, which fails every comparison, is refused along with
  // negative numbers. Zero is accepted.
  if (!(number >= 0)) return std::nullopt;
  return number;
}

}  // namespace

std::optional<ModelInfo> model_info(const Json& quamor, std::string_view fallback_name,
                                    bool is_default) {
  auto upstream = text_member(quamor, "upstream");
  if (!upstream || upstream->empty()) return std::nullopt;
  ModelInfo model;
  model.upstream = std::move(*upstream);
  auto name = text_member(quamor, "name");
  // A blank name falls back as a missing one does. parse_models passes "" for normal entries, so
  // there the name ends up empty and the entry is dropped.
  model.name = name && !is_blank(*name) ? std::move(*name) : std::string(fallback_name);
  model.provider = text_member(quamor, "provider").value_or("");
  model.responses = text_member(quamor, "protocol") == std::optional<std::string>("responses");
  model.reasoning = bool_member(quamor, "reasoning").value_or(false);
  // Silence counts as yes for vision and tool calls but as no for reasoning; pdf keeps "not
  // stated" as a third value.
  model.vision = bool_member(quamor, "vision").value_or(true);
  model.pdf = bool_member(quamor, "pdf");
  // Only a whole non-negative number written without fraction or exponent is a context.
  if (const Json* context = member(quamor, "context");
      context != nullptr && context->is_number_unsigned())
    model.context = context->get<std::uint64_t>();
  model.tool_call = bool_member(quamor, "toolCall").value_or(true);
  if (const Json* credits = member(quamor, "credits")) {
    auto input = credit(*credits, "input");
    auto output = credit(*credits, "output");
    // Credits need both numbers; with only one of them the model has none.
    if (input && output) model.credits = std::make_pair(*input, *output);
  }
  model.is_default = is_default;
  return model;
}

std::optional<std::vector<ModelInfo>> parse_models(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const Json* data = member(*parsed, "data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  // Stands in for a missing "quamor" member: model_info finds no upstream in it and the entry is
  // skipped. It is static because the lambda returns its address.
  static const Json kNull = nullptr;
  const auto quamor_of = [](const Json& entry) {
    const Json* quamor = member(entry, "quamor");
    return quamor != nullptr ? quamor : &kNull;
  };
  const auto is_relay = [](const Json& entry) {
    return text_member(entry, "id") == std::optional<std::string>("quamor");
  };

  std::vector<ModelInfo> models;
  for (const Json& entry : *data) {
    // Set aside here so that the relay's own entry is used only when the list stays empty.
    if (is_relay(entry)) continue;
    const Json& quamor = *quamor_of(entry);
    const bool marked = bool_member(quamor, "default") == std::optional<bool>(true);
    auto model = model_info(quamor, "", marked);
    if (!model || model->name.empty()) continue;
    // The first entry of an upstream wins and a later one is dropped with its default mark: for A,
    // A marked, B nothing is marked, so A leads as the first model.
    const bool known = std::any_of(models.begin(), models.end(), [&](const ModelInfo& m) {
      return m.upstream == model->upstream;
    });
    if (!known) models.push_back(std::move(*model));
  }
  if (!models.empty()) {
    auto chosen =
        std::find_if(models.begin(), models.end(), [](const ModelInfo& m) { return m.is_default; });
    if (chosen == models.end()) chosen = models.begin();
    const auto index = static_cast<std::size_t>(chosen - models.begin());
    // Clears further marks when several entries were marked.
    for (std::size_t i = 0; i < models.size(); ++i) models[i].is_default = i == index;
    // Moves the chosen model to the front and keeps the order of the rest: with index 2, A B C D
    // becomes C A B D.
    std::rotate(models.begin(), models.begin() + static_cast<std::ptrdiff_t>(index),
                models.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    return models;
  }
  // Nothing usable: the relay's own entry stands for the whole catalog.
  for (const Json& entry : *data) {
    if (!is_relay(entry)) continue;
    // The first relay entry decides; if it is unusable, no later one is tried.
    const Json* quamor = member(entry, "quamor");
    if (quamor == nullptr) return std::nullopt;
    auto model = model_info(*quamor, "Quamor", true);
    if (!model) return std::nullopt;
    return std::vector<ModelInfo>{std::move(*model)};
  }
  // Also reached for an empty "data" list, so a list returned from here has at least one model.
  return std::nullopt;
}

std::optional<RelayCatalog> fetch_catalog(std::string_view relay_base, std::string_view token) {
  auto made = cloud::client();
  if (!made) return std::nullopt;
  // relay_base is expected without a trailing slash, since "/models" is appended as it is.
  HttpRequest request = made->request("GET", std::string(relay_base) + "/models", kCatalogTimeout);
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  auto answer = made->send(request);
  if (!answer || answer->status >= 400) return std::nullopt;
  RelayCatalog catalog;
  // Only the exact value "1" turns connectors on; a missing header leaves them off.
  catalog.connectors = answer->header("x-quamor-composio") == std::optional<std::string>("1");
  catalog.models = parse_models(answer->body);
  return catalog;
}

}  // namespace tep_core::lab
