#pragma once
// The interface files compiled into the executable, and the lookup that both the
// window shell's URL scheme and the local gateway use to serve them.
//
// Every entry is stored brotli-compressed and decompressed afresh on each read; the
// table never changes while the process runs.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace vexa_workbench::shell {

struct Asset {
  std::string key;           // the table key that answered, e.g. "/index.html"
  std::string bytes;         // decompressed; HTML repaired to valid UTF-8
  std::string content_type;  // e.g. "text/html", "image/png"
};

class AssetTable {
 public:
  struct Entry {
    std::string key;         // "/" followed by the path in the built interface folder
    std::string compressed;  // the brotli stream of the file
  };

  // An in-memory table (tests and tools); the entries need not be sorted.
  explicit AssetTable(std::vector<Entry> entries);
  ~AssetTable();
  AssetTable(AssetTable&&) noexcept;
  AssetTable& operator=(AssetTable&&) noexcept;

  // The table built into the executable.
  static const AssetTable& embedded();

  // The decompressed bytes of one key, or nothing when the key is absent or its
  // entry does not decompress.
  std::optional<std::string> get(std::string_view key) const;

  // Resolves a request path with the interface's fallbacks: the exact file, then
  // "<path>.html", then "<path>/index.html", then the entry document, so that every
  // client route is answered by the entry document. Fails with "asset not found:
  // <path>" when not even the entry document is there.
  [[nodiscard]] tep_core::Result<Asset> lookup(std::string_view request_path) const;

  std::size_t size() const;
  std::vector<std::string> keys() const;  // sorted

 private:
  AssetTable();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same operations on the embedded table.
std::optional<std::string> asset_get(std::string_view key);
[[nodiscard]] tep_core::Result<Asset> asset_lookup(std::string_view request_path);
std::size_t asset_count();

// The content type of a resolved key: by extension for the kinds the interface
// ships, else by the bytes' signature (images, fonts), else
// "application/octet-stream".
std::string asset_content_type(std::string_view key, std::string_view bytes);

}  // namespace vexa_workbench::shell
