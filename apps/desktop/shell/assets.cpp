/*
 * Serves the interface's files from a table of brotli-compressed entries, either the one linked
 * into the executable or one built from given entries. Keys are kept in byte order and found by
 * binary search, and an entry is decompressed anew on each request. A request path is cleaned,
 * then tried under several names that end with the index page, and the result carries a content
 * type chosen from the key found or, failing that, from the bytes. The free functions at the end
 * do the same on the embedded table.
 */
#include "apps/desktop/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/base/text.hpp"
#include "tools/embed_assets/asset_record.hpp"

namespace vexa_workbench::shell {

namespace {

// Owns nothing: both parts point into the entries or the embedded data, which must outlive the
// view.
struct View {
  std::string_view key;
  std::string_view compressed;
};

// Decompresses one entry into a fresh buffer that grows from the compressed size
// in 4096-byte steps. Anything but a complete, well-formed stream with no trailing
// bytes counts as corrupt.
std::optional<std::string> decompress(std::string_view compressed) {
  constexpr std::size_t kWindow = 4096;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(std::max(compressed.size(), kWindow));
  std::size_t available_in = compressed.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is handed over at once, so a truncated stream ends the loop by asking for more input
  // and is then rejected as corrupt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    out.resize(used + kWindow);
    std::size_t available_out = kWindow;
    // Taken anew in each round, because the resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // Cuts off what the decoder left unused: with 4096 bytes already there and 1000 of the new
    // window free, the size becomes 4096 + 3096 = 7192.
    out.resize(used + (kWindow - available_out));
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

bool debug_enabled() {
  // The environment is read once, so a later change of the variable has no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("VEXA_DEBUG_ASSETS");
    return value != nullptr && *value != '\0';
  }();
  return enabled;
}

void debug_miss(std::string_view missing, std::string_view fallback) {
  if (!debug_enabled()) return;
  std::cerr << "Asset `" << missing << "` not found; fallback to " << fallback << "\n";
}

}  // namespace

struct AssetTable::Impl {
  std::vector<Entry> owned;  // empty for the embedded table, whose bytes live in .rodata
  std::vector<View> views;   // sorted by key bytes

  // Needs views sorted and free of duplicates. The lower bound is the first key not less than the
  // wanted one, possibly a different key, hence the equality test.
  const View* find(std::string_view key) const {
    auto it = std::lower_bound(views.begin(), views.end(), key,
                               [](const View& v, std::string_view k) { return v.key < k; });
    if (it == views.end() || it->key != key) return nullptr;
    return &*it;
  }
};

AssetTable::AssetTable() : impl_(std::make_unique<Impl>()) {}

// The entries move into their final place before any view is taken; changing owned afterwards
// could leave the views dangling.
AssetTable::AssetTable(std::vector<Entry> entries) : impl_(std::make_unique<Impl>()) {
  impl_->owned = std::move(entries);
  for (const Entry& e : impl_->owned) impl_->views.push_back({e.key, e.compressed});
  // The sort must be stable: it keeps equal keys in the order given, and unique then keeps the
  // first of them.
  std::stable_sort(impl_->views.begin(), impl_->views.end(),
                   [](const View& a, const View& b) { return a.key < b.key; });
  // A key given twice would make the answer depend on the sort; the first one wins.
  impl_->views.erase(std::unique(impl_->views.begin(), impl_->views.end(),
                                 [](const View& a, const View& b) { return a.key == b.key; }),
                     impl_->views.end());
}

// These are defined here because destroying the Impl needs its complete type. A moved-from table
// has no Impl left and may only be destroyed or assigned to.
AssetTable::~AssetTable() = default;
AssetTable::AssetTable(AssetTable&&) noexcept = default;
AssetTable& AssetTable::operator=(AssetTable&&) noexcept = default;

const AssetTable& AssetTable::embedded() {
  static const AssetTable table = [] {
    namespace data = vexa_workbench::embedded_assets;
    AssetTable t;
    const auto* blob = reinterpret_cast<const char*>(vexa_assets_blob);
    const auto blob_size = static_cast<std::uint64_t>(vexa_assets_blob_end - vexa_assets_blob);
    t.impl_->views.reserve(data::kRecordCount);
    // Records are taken in their order without sorting, so kRecords must already be ordered by key
    // bytes for find to work.
    for (std::size_t i = 0; i < data::kRecordCount; ++i) {
      // The size is compared with the space left rather than added to the offset, which could
      // overflow. In a blob of 100 bytes, offset 90 and size 20 fail because 20 > 10.
      const data::Record& r = data::kRecords[i];
      // The generator writes consistent records; a mismatch means a broken build,
      // and the entry is left out rather than read past the blob.
      if (r.offset > blob_size || r.size > blob_size - r.offset) continue;
      t.impl_->views.push_back(
          {std::string_view(r.key, r.key_size), std::string_view(blob + r.offset, r.size)});
    }
    return t;
  }();
  return table;
}

// An unknown key and a corrupt entry both give nullopt, so lookup moves on to its next candidate
// in either case.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  const View* view = impl_->find(key);
  if (view == nullptr) return std::nullopt;
  return decompress(view->compressed);
}

tep_core::Result<Asset> AssetTable::lookup(std::string_view request_path) const {
  // The scheme handler and the gateway pass paths; a query or fragment that reached
  // us anyway is not part of the file name (an encoded "?" arrives as %3F).
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with("/")) raw.remove_suffix(1);
  // Decoding comes after the cut, so a "?" that arrived as %3F stays part of the name.
  std::string path = tep_core::to_valid_utf8(tep_core::percent_decode(raw));
  // A request for "/" lost its only slash above and arrives here empty.
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with("/")) {
    path.erase(0, 1);
  }

  // For "/docs/" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last
  // makes any unknown path answer with the index page, so lookup fails only when that page cannot
  // be read either.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  // Used for the debug messages alone; the order must stay that of the candidates, since both
  // share an index.
  const std::string shown[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (std::optional<std::string> bytes = get(candidates[i])) {
      Asset asset;
      asset.key = candidates[i];
      // Uses the key that was found, so "/docs" served from "/docs.html" gets text/html. It must
      // run before the bytes are moved out below.
      asset.content_type = asset_content_type(asset.key, *bytes);
      asset.bytes =
          asset.key.ends_with(".html") ? tep_core::to_valid_utf8(*bytes) : std::move(*bytes);
      return asset;
    }
    if (i + 1 < std::size(candidates)) debug_miss(shown[i], shown[i + 1]);
  }
  return tep_core::fail("asset not found: " + path);
}

std::size_t AssetTable::size() const { return impl_->views.size(); }

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(impl_->views.size());
  for (const View& v : impl_->views) out.emplace_back(v.key);
  return out;
}

std::optional<std::string> asset_get(std::string_view key) {
  return AssetTable::embedded().get(key);
}

tep_core::Result<Asset> asset_lookup(std::string_view request_path) {
  return AssetTable::embedded().lookup(request_path);
}

std::size_t asset_count() { return AssetTable::embedded().size(); }

// The extension decides first and the leading bytes are looked at only when it is missing or
// unknown.
std::string asset_content_type(std::string_view key, std::string_view bytes) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kByExtension[] = {
      {"html", "text/html"},       {"htm", "text/html"},       {"css", "text/css"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"}, {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},   {"ico", "image/vnd.microsoft.icon"},
      {"png", "image/png"},        {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},        {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  };
  // Only the last path segment counts, so the dot in "/v1.2/data" is not taken for an extension.
  // "/app.min.JS" gives "js".
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = tep_core::to_lower_ascii(name.substr(dot + 1));
    for (const Kind& kind : kByExtension) {
      if (kind.extension == extension) return std::string(kind.type);
    }
  }

  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  // The entry that begins with a zero byte needs its explicit length: taken as a plain C string it
  // would be empty, and an empty prefix matches everything.
  static constexpr Signature kBySignature[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"true", "font/ttf"},
      {"OTTO", "font/otf"},
  };
  for (const Signature& s : kBySignature) {
    if (bytes.starts_with(s.magic)) return std::string(s.type);
  }
  // RIFF is a container for several formats, so the name at offset 8 has to be checked too, which
  // takes at least 12 bytes.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return "application/octet-stream";
}

}  // namespace vexa_workbench::shell
