#pragma once
// One new pack of a git repository's object folder, written in this process as git writes
// a pack: "PACK", version 2, the object count, each object as its type-and-size header
// and its deflated body, and the SHA-1 of all that; beside it the version 2 index git
// reads it by (names in order, each entry's CRC-32 and offset). A first snapshot of a tree
// of a hundred thousand files writes that many blobs; as loose objects each costs a file
// made, written, linked and unlinked in the object folder, in a pack they are one file.
//
// Only for repositories whose objects git would write the same way (SHA-1 names, no
// shared-repository file modes, no settings about syncing): the caller decides. The pack
// and its index are written to temporary files in `objects/pack` ("tmp_pack_…" and
// "tmp_idx_…", the names git gives its own, which `git gc` clears), synced, and then
// linked into place under the pack's name, the pack first: git reads a pack only through
// its index, so no reader ever sees part of one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::git_snapshot {

// One object made ready for a pack: its raw name and the bytes of its entry. Made on any
// thread (each with a maker of its own), then added to the pack in any order.
struct PackedObject {
  std::string raw;        // the 20-byte object name
  std::string entry;      // the type-and-size header and the deflated body
  std::uint32_t crc = 0;  // CRC-32 of `entry`, which the index holds
};

// Deflates objects for a pack; one zlib stream reused for every object.
class PackEntryMaker {
 public:
  PackEntryMaker();
  ~PackEntryMaker();
  PackEntryMaker(const PackEntryMaker&) = delete;
  PackEntryMaker& operator=(const PackEntryMaker&) = delete;

  // `object` is the whole "<type> <size>\0<body>" whose SHA-1 names it; `type` is "blob",
  // "tree" or "commit".
  [[nodiscard]] Result<PackedObject> make(std::string_view type, std::string_view object);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PackWriter {
 public:
  // `objects` is the repository's object folder (`.git/objects`).
  explicit PackWriter(std::filesystem::path objects);
  // A pack never finished leaves no temporary file behind.
  ~PackWriter();
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  // Adds an object; one whose name the pack holds already is left out.
  [[nodiscard]] Status add(const PackedObject& object);
  std::size_t count() const;

  // Writes the index and places both files; answers the pack's path. Nothing is placed
  // for a pack without objects (the answer is then empty).
  [[nodiscard]] Result<std::filesystem::path> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tep_core::git_snapshot
