#pragma once
// The source and reading records the biome request carries: a linked document source
// (`biome_sources::Source`) and one document queued for reading into the brain
// (`brain_reading::Item`). Their JSON form is fixed here once; the source and reading
// subsystems read and write them through these functions.
#include <string>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::biome_sources {

enum class Kind { GoogleDrive, Elabftw, Notion, Service };

struct Source {
  Kind kind = Kind::GoogleDrive;
  std::string identity;  // the folder id, instance address, workspace id or service slug
  std::string name;

  bool operator==(const Source&) const = default;
};

// "google-drive", "elabftw", "notion-brain", "service".
std::string_view kind_word(Kind kind);
// "id", "instance", "workspace", "service".
std::string_view identity_key(Kind kind);

// The object form ("kind", the identity key, "name"), or the array [kind, identity, name].
[[nodiscard]] Result<Source> read_source(const strict::Node& node);
Json to_json(const Source& source);

}  // namespace tep_core::biome_sources

namespace tep_core::brain_reading {

struct Item {
  biome_sources::Source source;
  std::string entry;
  std::string name;
  bool folder = false;

  bool operator==(const Item&) const = default;
};

// "source", "entry" and "name" required, "folder" defaults to false; also positional.
[[nodiscard]] Result<Item> read_item(const strict::Node& node);
Json to_json(const Item& item);

}  // namespace tep_core::brain_reading
