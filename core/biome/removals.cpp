/*
 * Keeps the removal journal as one JSON array in the data folder. Each change reads the whole
 * list, edits it in memory and replaces the file, so two writers at once would lose one of the
 * changes; that is why writers need the sync lock. An unreadable journal is an error, not an empty
 * list, so a change fails before it could overwrite it.
 */
#include "core/biome/removals.hpp"

#include <algorithm>

#include "core/base/files.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::biomes {
namespace {

std::filesystem::path journal_file(const std::filesystem::path& data) {
  return data / "biome-removals.json";
}

Result<BiomeRemoval> read_entry(const strict::Node& node) {
  BiomeRemoval out;
  strict::StructReader reader("struct BiomeRemoval", "struct BiomeRemoval with 6 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("id", strict::Presence::Required, strict::to(out.id))
      .field("name", strict::Presence::Required, strict::to(out.name))
      .field("path", strict::Presence::Required, strict::to(out.path))
      .field("movedFrom", strict::Presence::Defaulted, strict::to(out.moved_from))
      .field("at", strict::Presence::Required, strict::to(out.at))
      .field("deleted", strict::Presence::Defaulted, strict::to(out.deleted));
  TRY_STATUS(reader.read(node));
  return out;
}

}  // namespace

Clock system_clock() {
  return [] { return now_ms(); };
}

Json to_json(const BiomeRemoval& removal) {
  Json out = Json::object();
  out["id"] = removal.id;
  out["name"] = removal.name;
  out["path"] = removal.path;
  if (!removal.moved_from.empty()) out["movedFrom"] = removal.moved_from;
  out["at"] = removal.at;
  out["deleted"] = removal.deleted;
  return out;
}

std::string removals_text(const std::vector<BiomeRemoval>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(to_json(r));
  return out.dump();
}

// One bad entry fails the whole journal, so no removal is silently forgotten.
Result<std::vector<BiomeRemoval>> parse_removals(std::string_view text) {
  const strict::Node doc = TRY(strict::parse(text));
  if (doc.kind != strict::Kind::Array) return fail(strict::invalid_type(doc, "a sequence"));
  std::vector<BiomeRemoval> out;
  for (const auto& element : doc.elements) out.push_back(TRY(read_entry(element)));
  return out;
}

Result<std::vector<BiomeRemoval>> biome_removals(const env::Env& env) {
  const auto bytes = TRY(read_whole_file(journal_file(env.data_dir())));
  if (!bytes) return std::vector<BiomeRemoval>{};
  return parse_removals(*bytes);
}

Status save_removals(const std::filesystem::path& data_folder,
                     const std::vector<BiomeRemoval>& list) {
  return write_atomic(journal_file(data_folder), removals_text(list), FileMode::Private);
}

// Leaves at most one entry per id: recording A again in the list A, B gives B, A, with A carrying
// the new time and flag.
Status record_removal(const env::Env& env, const project::ProjectInfo& info, bool deleted,
                      const Clock& clock) {
  auto list = TRY(biome_removals(env));
  std::erase_if(list, [&](const BiomeRemoval& r) { return r.id == info.id; });
  list.push_back(BiomeRemoval{info.id, info.name, info.path, info.moved_from, clock(), deleted});
  return save_removals(env.data_dir(), list);
}

Status drop_removal(const env::Env& env, std::string_view id) {
  auto list = TRY(biome_removals(env));
  const auto before = list.size();
  std::erase_if(list, [&](const BiomeRemoval& r) { return r.id == id; });
  // Nothing matched, so the file is not rewritten and the call still succeeds.
  if (list.size() == before) return {};
  return save_removals(env.data_dir(), list);
}

}  // namespace tep_core::biomes
