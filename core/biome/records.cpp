/*
 * Turns the two records into JSON and back. Readers go through the strict reader, which fills a
 * local value handed back only once the whole node has been read; writers always produce the
 * object form. A reading item nests a source and leaves that part to the source functions, so both
 * records share one source format.
 */
#include "core/biome/records.hpp"

#include <array>

namespace tep_core::biome_sources {
namespace {
// The position in this list and in the one below is the numeric value of `Kind`, so both lists and
// the enum must keep the same order.
constexpr std::array<std::string_view, 4> kKinds = {"google-drive", "elabftw", "notion-brain",
                                                    "service"};
constexpr std::array<std::string_view, 4> kIdentities = {"id", "instance", "workspace", "service"};
}  // namespace

std::string_view kind_word(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view identity_key(Kind kind) { return kIdentities[static_cast<std::size_t>(kind)]; }

Result<Source> read_source(const strict::Node& node) {
  // The kind is one of the four words, or its number 0 to 3 in that order (older saved
  // items carry the number); the writer always writes the word.
  const strict::Tagged tagged =
      TRY(strict::read_tagged(node, "Source", kKinds, strict::TagIndex::Allow, "kind"));
  Source out;
  out.kind = static_cast<Kind>(tagged.variant);
  strict::StructReader reader("struct Source", "struct Source with 2 elements",
                              strict::UnknownMembers::Ignore);
  // The second field's key depends on the kind, so the kind has to be decoded first: "elabftw" is
  // variant 1, and the identity is then looked up under "instance".
  reader.field(identity_key(out.kind), strict::Presence::Required, strict::to(out.identity))
      .field("name", strict::Presence::Required, strict::to(out.name));
  TRY_STATUS(tagged.read_fields(reader));
  return out;
}

Json to_json(const Source& source) {
  Json out = Json::object();
  out["kind"] = kind_word(source.kind);
  out[std::string(identity_key(source.kind))] = source.identity;
  out["name"] = source.name;
  return out;
}

}  // namespace tep_core::biome_sources

namespace tep_core::brain_reading {

Result<Item> read_item(const strict::Node& node) {
  Item out;
  strict::StructReader reader("struct Item", "struct Item with 4 elements",
                              strict::UnknownMembers::Ignore);
  reader
      .field("source", strict::Presence::Required,
             [&out](const strict::Node& n) -> Status {
               out.source = TRY(biome_sources::read_source(n));
               return {};
             })
      .field("entry", strict::Presence::Required, strict::to(out.entry))
      .field("name", strict::Presence::Required, strict::to(out.name))
      .field("folder", strict::Presence::Defaulted, strict::to(out.folder));
  TRY_STATUS(reader.read(node));
  return out;
}

Json to_json(const Item& item) {
  Json out = Json::object();
  out["source"] = biome_sources::to_json(item.source);
  out["entry"] = item.entry;
  out["name"] = item.name;
  out["folder"] = item.folder;
  return out;
}

}  // namespace tep_core::brain_reading
