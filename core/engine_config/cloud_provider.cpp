/*
 * Builds the "quamor" provider section of an engine configuration text and keeps the references to
 * it elsewhere in the document consistent. With a relay key, ensure_quamor_provider first settles
 * the model map, from the catalog or from what the document already holds, then repairs the main,
 * small and per-agent model choices against that map, and writes the provider and title prompt
 * last. Without a key it takes these out again. remove_quamor_provider is the fuller clean-up,
 * which also clears the agents' model choices. Both return nothing when the document ends up
 * unchanged.
 */
#include "core/engine_config/cloud_provider.hpp"

#include <algorithm>
#include <array>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::engine_config {

// remove_title_prompt recognises this text by exact comparison, so after any edit here a prompt
// stored earlier no longer matches and is kept on removal. Some literals are split after \xA9
// because a hex escape takes in every hex digit that follows, and the next letter is an "e".
const std::string_view kTitlePrompt =
    "You are a title generator. You output ONLY a conversation title. Nothing else.\n"
    "\n"
    "Generate a brief title that would help the user find this conversation later.\n"
    "Your output must be a single line of at most 50 characters, with no explanation.\n"
    "\n"
    "Rules:\n"
    "- Write the title in the language of the user's message. Quamor users are French-speaking "
    "researchers: when in doubt, write it in French.\n"
    "- The title must read naturally and be grammatically correct.\n"
    "- Focus on the main topic or question the user will want to find again.\n"
    "- When a file is mentioned, say what the user wants to do with it.\n"
    "- Keep exact: technical terms, numbers, gene and protein names, filenames.\n"
    "- Never mention tools. Never answer the message: only title it.\n"
    "- Always output something meaningful, even for a short message (\"bonjour\" -> Salutation, "
    "\"ok\" -> Confirmation rapide).\n"
    "\n"
    "Examples:\n"
    "\"trace la courbe dose-r\xC3\xA9ponse de mes donn\xC3\xA9"
    "es d'IC50\" -> Courbe "
    "dose-r\xC3\xA9ponse et IC50\n"
    "\"r\xC3\xA9sume ce PDF sur CRISPR-Cas9\" -> R\xC3\xA9sum\xC3\xA9 de l'article CRISPR-Cas9\n"
    "\"pourquoi mon script R plante sur read.csv\" -> Erreur read.csv dans le script R\n"
    "\"compare les deux jeux de donn\xC3\xA9"
    "es de qPCR\" -> Comparaison des donn\xC3\xA9"
    "es qPCR\n"
    "\"R\xC3\xA9ponds juste OK\" -> Confirmation rapide\n"
    "\"plot the growth curves for the three strains\" -> Growth curves for three strains\n";

namespace {

constexpr const char* kPrefix = "quamor/";
// Listed by preference, since the search tries one pattern on the whole catalog before the next:
// "mistral-small" wins over a model with "flash" in its name even if the latter comes first in the
// catalog. Matching is by substring.
constexpr std::array<std::string_view, 10> kLightPatterns = {
    "ministral-8b", "ministral-14b", "ministral-3b", "mistral-small", "haiku",
    "-mini",        "flash",         "gemma",        "nano",          "lite"};
constexpr std::array<std::string_view, 5> kMistralWords = {"mistral", "devstral", "codestral",
                                                           "pixtral", "mixtral"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The remainder after "quamor/" when the value is a string carrying that prefix.
std::optional<std::string> quamor_ref(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& s = value->get_ref<const std::string&>();
  if (s.rfind(kPrefix, 0) != 0) return std::nullopt;
  return s.substr(std::string_view(kPrefix).size());
}

void remove_quamor_string(Json& object, const std::string& key) {
  if (quamor_ref(member(object, key))) json::remove_swapping(object, key);
}

// A prompt that differs from the built-in one is taken as the user's own and stays.
void remove_title_prompt(Json& title) {
  if (holds_string(title, "prompt", kTitlePrompt)) json::remove_swapping(title, "prompt");
}

void remove_provider_entry(Json& document) {
  Json* provider = member(document, "provider");
  if (provider && provider->is_object()) {
    json::remove_swapping(*provider, "quamor");
    if (provider->empty()) json::remove_swapping(document, "provider");
  }
}

}  // namespace

// Fills one entry of the "models" map. Without a model it returns fixed values under the id
// "quamor", which lets the provider be written before any catalog is known.
Json quamor_model(const CatalogModel* model) {
  Json entry = Json::object();
  if (!model) {
    entry["name"] = "Quamor";
    entry["id"] = "quamor";
    entry["attachment"] = true;
    entry["tool_call"] = true;
    Json modalities = Json::object();
    modalities["input"] = Json::array({"text", "image", "pdf"});
    modalities["output"] = Json::array({"text"});
    entry["modalities"] = std::move(modalities);
    entry["limit"] = Json{{"context", 262144}, {"output", 32768}};
    return entry;
  }
  const bool mistral = model->provider == "mistral";
  const bool family = std::any_of(kMistralWords.begin(), kMistralWords.end(),
                                  [&](auto word) { return contains(model->upstream, word); });
  entry["name"] = model->name;
  // The prefix goes only to models of provider "mistral" whose name holds none of the family
  // words: "ministral-8b" becomes "mistral/ministral-8b", while "mistral-small" stays as it is.
  // The key in the "models" map remains the bare upstream name.
  entry["id"] = mistral && !family ? "mistral/" + model->upstream : model->upstream;
  entry["attachment"] = true;
  entry["tool_call"] = true;
  Json input = Json::array({"text"});
  if (model->vision) input.push_back("image");
  // When the catalog does not say whether PDFs are accepted, only models of provider "mistral" are
  // taken to accept them.
  if (model->pdf.value_or(mistral)) input.push_back("pdf");
  Json modalities = Json::object();
  modalities["input"] = std::move(input);
  modalities["output"] = Json::array({"text"});
  entry["modalities"] = std::move(modalities);
  const std::uint64_t context = model->context.value_or(131072);
  // Output is half the context, capped at 32768: a context of 40000 gives 20000, and the default
  // 131072 gives 32768 rather than 65536.
  entry["limit"] =
      Json{{"context", context}, {"output", std::min<std::uint64_t>(context / 2, 32768)}};
  if (model->responses_protocol) {
    entry["provider"] = Json{{"npm", "@ai-sdk/openai"}};
    Json options = Json::object();
    // With storage off the service keeps no earlier reasoning, so the encrypted content is
    // requested in the reply, where it can be sent back on later turns.
    options["store"] = false;
    options["include"] = Json::array({"reasoning.encrypted_content"});
    if (model->reasoning) options["reasoningEffort"] = "medium";
    entry["options"] = std::move(options);
    if (model->reasoning) entry["reasoning"] = true;
  }
  if (model->credits) {
    const auto [in, out] = *model->credits;
    // The catalog has just two prices, so cache reads and writes are charged at the input price:
    // (2, 6) gives input 2, output 6 and both cache prices 2.
    entry["cost"] = Json{{"input", in}, {"output", out}, {"cache_read", in}, {"cache_write", in}};
  }
  return entry;
}

EditResult ensure_quamor_provider(std::string_view text, const std::string& base_url,
                                  const std::optional<std::string>& relay_key,
                                  const std::optional<std::vector<CatalogModel>>& catalog_in) {
  Json document = Json::object();
  // Blank text counts as an empty document, so a configuration can be built from nothing; text
  // that cannot be parsed is refused instead of being replaced.
  if (!is_blank(text)) {
    auto parsed = parse_or_report(text);
    if (!parsed) return std::nullopt;
    document = std::move(*parsed);
  }
  const Json original = document;
  document["enabled_providers"] = Json::array({"quamor"});

  // An empty key counts as none. Agents' own "quamor/" model choices are kept in this branch;
  // remove_quamor_provider is what clears them.
  if (!relay_key || relay_key->empty()) {
    remove_provider_entry(document);
    remove_quamor_string(document, "model");
    remove_quamor_string(document, "small_model");
    if (Json* agent = member(document, "agent"); agent && agent->is_object()) {
      if (Json* title = member(*agent, "title"); title && title->is_object()) {
        remove_title_prompt(*title);
        if (title->empty()) json::remove_swapping(*agent, "title");
      }
      if (agent->empty()) json::remove_swapping(document, "agent");
    }
  } else {
    // An empty catalog is treated like a missing one, so the code below may rely on a first
    // element.
    const std::vector<CatalogModel>* catalog =
        catalog_in && !catalog_in->empty() ? &*catalog_in : nullptr;
    Json models = Json::object();
    std::string chosen;
    if (catalog) {
      for (const auto& model : *catalog) {
        // The default model is listed even without tool calls, because it is the one chosen below
        // and the references need an entry to point to.
        if (model.tool_call || model.is_default) models[model.upstream] = quamor_model(&model);
      }
      auto def = std::find_if(catalog->begin(), catalog->end(),
                              [](const auto& m) { return m.is_default; });
      chosen = def != catalog->end() ? def->upstream : catalog->front().upstream;
    } else {
      const Json* provider = member(document, "provider");
      const Json* entry = provider ? member(*provider, "quamor") : nullptr;
      const Json* existing = entry ? member(*entry, "models") : nullptr;
      // Without a catalog, the models written by an earlier run are kept rather than being reduced
      // to the single fallback entry.
      if (existing && existing->is_object() && !existing->empty()) {
        models = *existing;
      } else {
        models["quamor"] = quamor_model(nullptr);
      }
      if (Json* fallback = member(models, "quamor"); fallback && fallback->is_object()) {
        (*fallback)["id"] = "quamor";
      }
      const auto small = quamor_ref(member(document, "small_model"));
      // `models` has at least one entry here, the kept ones or the fallback, so begin() can be
      // read. A small model that is still listed keeps its place as the choice.
      chosen = small && models.contains(*small) ? *small : models.begin().key();
    }
    const auto model_ref = quamor_ref(member(document, "model"));
    // The main model survives only if it names a listed quamor model; one from another provider is
    // replaced as well, since "enabled_providers" now admits quamor alone. The small model follows
    // the choice in every case.
    if (!model_ref || !models.contains(*model_ref)) document["model"] = kPrefix + chosen;
    document["small_model"] = kPrefix + chosen;

    if (Json* agent = member(document, "agent"); agent && agent->is_object()) {
      for (auto& [name, entry] : agent->items()) {
        if (!entry.is_object()) continue;
        const auto ref = quamor_ref(member(entry, "model"));
        // Only a quamor reference to a model no longer listed is dropped; a model of another
        // provider gives no `ref` and stays. The removal changes the entry, not the object being
        // iterated.
        if (ref && !models.contains(*ref)) json::remove_swapping(entry, "model");
      }
    }

    if (catalog) {
      const CatalogModel* light = nullptr;
      for (const auto pattern : kLightPatterns) {
        for (const auto& model : *catalog) {
          if (model.tool_call && contains(model.upstream, pattern)) {
            light = &model;
            break;
          }
        }
        if (light) break;
      }
      // These agents get a light model unless they already name one from the catalog. Without a
      // light match their unusable choice is removed instead. The pointers are fetched anew for
      // each agent because the write below can insert into the document.
      for (const char* helper : {"helper", "batch", "help"}) {
        const Json* agents = member(document, "agent");
        const Json* entry = agents ? member(*agents, helper) : nullptr;
        const Json* model = entry ? member(*entry, "model") : nullptr;
        const auto ref = quamor_ref(model);
        if (ref && std::any_of(catalog->begin(), catalog->end(),
                               [&](const auto& m) { return m.upstream == *ref; })) {
          continue;
        }
        if (light) {
          take_object(take_object(document, "agent"), helper)["model"] = kPrefix + light->upstream;
        } else if (model) {
          // The pointers above are const, so the path is walked again for writing; `model` being
          // set shows that each step exists.
          json::remove_swapping(*member(*member(document, "agent"), helper), "model");
        }
      }
    }

    Json provider_entry = Json::object();
    provider_entry["name"] = "Quamor";
    provider_entry["npm"] = "@ai-sdk/openai-compatible";
    provider_entry["options"] = Json{{"baseURL", base_url}, {"apiKey", *relay_key}};
    provider_entry["models"] = std::move(models);
    // The whole entry is replaced, so members added to it by hand are lost. This has to come after
    // the existing models were read from it above.
    take_object(document, "provider")["quamor"] = std::move(provider_entry);
    take_object(take_object(document, "agent"), "title")["prompt"] = std::string(kTitlePrompt);
  }

  // Compares the end result instead of tracking each step, as several of the steps above write
  // values that may already be there.
  if (json::dump(document) == json::dump(original)) return std::nullopt;
  return serialise(document);
}

EditResult remove_quamor_provider(std::string_view text) {
  auto parsed = parse_or_report(text);
  if (!parsed) return std::nullopt;
  Json document = *parsed;
  // The list is removed only when it is exactly ["quamor"]; a list naming other providers too is
  // the user's and stays whole.
  if (const Json* enabled = member(document, "enabled_providers");
      enabled && *enabled == Json::array({"quamor"})) {
    json::remove_swapping(document, "enabled_providers");
  }
  remove_provider_entry(document);
  remove_quamor_string(document, "model");
  remove_quamor_string(document, "small_model");
  if (Json* agent = member(document, "agent"); agent && agent->is_object()) {
    for (auto& [name, entry] : agent->items()) {
      if (!entry.is_object()) continue;
      remove_quamor_string(entry, "model");
      if (name == "title") remove_title_prompt(entry);
    }
    // An emptied title entry is removed after the loop, because erasing it inside would alter the
    // object being iterated. Other agents' entries stay even when left empty.
    if (const Json* title = member(*agent, "title");
        title && title->is_object() && title->empty()) {
      json::remove_swapping(*agent, "title");
    }
    if (agent->empty()) json::remove_swapping(document, "agent");
  }
  if (document == *parsed) return std::nullopt;
  return serialise(document);
}

}  // namespace tep_core::engine_config
