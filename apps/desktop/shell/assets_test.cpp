/*
 * Checks the asset table mostly on small in-memory tables whose entries are compressed on the
 * spot, then on the table built into the test binary. The lookup tests send request paths through
 * the fallbacks and compare the key that answered, its content type and its bytes with a direct
 * read of the same key. Broken entries sit beside good ones, so a failed decompression has to look
 * the same as an absent key. The content type rules are also tested on their own, without a table.
 */
#include "apps/desktop/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

namespace vexa_workbench::shell {
namespace {

// Compresses in one call. `size` goes in as the buffer's capacity and comes back as the stream's
// length, so the resize cuts the unused tail. Without it, zero bytes would follow the stream, and
// an entry with bytes after its stream is refused, as "/assets/trailing.js" shows below.
std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

AssetTable make(std::vector<AssetTable::Entry> entries) { return AssetTable(std::move(entries)); }

// Only the first eight bytes, the PNG signature, matter to the type check; the text after them
// makes this no decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";

// A small built interface: the entry document, a script module, a nested page,
// files whose names need percent-encoding, and two broken entries.
AssetTable fixture() {
  // The broken entries fail in different ways: bytes that are no stream, a stream cut to its first
  // 5 bytes so that the input ends early, and a complete stream for "ok" with four bytes left
  // over. The last must be refused as a whole, not answered with "ok".
  std::vector<AssetTable::Entry> entries = {
      {"/index.html", brotli("<html><head></head><body>entry</body></html>")},
      {"/assets/index-AbCd_123.js", brotli("console.log(1)")},
      {"/about.html", brotli("<p>about</p>")},
      {"/docs/index.html", brotli("<p>docs</p>")},
      {"/assets/my file.png", brotli(kPng)},
      {"/assets/caf\xc3\xa9.svg", brotli("<svg/>")},
      {"/assets/garbage.js", "definitely not a brotli stream"},
      {"/assets/truncated.js", brotli(std::string(10000, 'x')).substr(0, 5)},
      {"/assets/trailing.js", brotli("ok") + "junk"},
  };
  return AssetTable(std::move(entries));
}

TEST(AssetLookup, ResolvesRequestPathsWithTheInterfaceFallbacks) {
  const AssetTable table = fixture();
  struct Case {
    std::string path;
    std::string key;
    std::string content_type;
  };
  // Each row gives the request path, the key that must answer and its type. "/about/" loses its
  // trailing slash, finds no file "/about" and is answered by "/about.html". "/docs" misses both
  // "/docs" and "/docs.html" before "/docs/index.html" answers. Since a miss ends at the entry
  // document, the key column is what tells a hit from a fallback.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},  // through the ".html" fallback
      {"/settings/", "/index.html", "text/html"},
      {"/settings/general", "/index.html", "text/html"},
      {"/live?window=1", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/assets/index-AbCd_123.js", "/assets/index-AbCd_123.js", "text/javascript"},
      {"assets/index-AbCd_123.js", "/assets/index-AbCd_123.js", "text/javascript"},
      {"/assets/index-AbCd_123.js?v=2", "/assets/index-AbCd_123.js", "text/javascript"},
      {"/assets/my%20file.png", "/assets/my file.png", "image/png"},
      {"/assets/caf%C3%A9.svg", "/assets/caf\xc3\xa9.svg", "image/svg+xml"},
      // Only one trailing and one leading "/" are removed.
      {"/assets/index-AbCd_123.js//", "/index.html", "text/html"},
      {"//assets/index-AbCd_123.js", "/index.html", "text/html"},
      // A missing script or image is answered with the entry document, as HTML.
      {"/assets/missing.png", "/index.html", "text/html"},
      // A corrupt entry behaves as a missing one.
      {"/assets/garbage.js", "/index.html", "text/html"},
      {"/assets/truncated.js", "/index.html", "text/html"},
      {"/assets/trailing.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = table.lookup(c.path);
    // Stops the test here on a failure, because the lines below dereference the result.
    ASSERT_TRUE(asset.has_value()) << asset.error().message();
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(asset->content_type, c.content_type);
    // Every key in the table above names a fixture entry that decompresses, so the dereference
    // holds; a new row must keep to that. The two sides can be equal for HTML only because the
    // fixture's pages are plain ASCII, which the UTF-8 repair leaves alone.
    EXPECT_EQ(asset->bytes, *table.get(c.key));
  }
}

TEST(AssetLookup, FailsOnlyWhenTheEntryDocumentIsMissing) {
  const AssetTable table = make({{"/app.js", brotli("x")}});
  EXPECT_TRUE(table.lookup("/app.js").has_value());
  auto missing = table.lookup("/settings/%41");
  ASSERT_FALSE(missing.has_value());
  // The message carries the path as the lookup reads it, not as it was sent: the leading "/" is
  // gone and "%41" is decoded to "A".
  EXPECT_EQ(missing.error().message(), "asset not found: settings/A");

  // A corrupt entry document counts as missing too.
  const AssetTable broken = make({{"/index.html", "not brotli"}});
  auto entry = broken.lookup("/");
  ASSERT_FALSE(entry.has_value());
  // The empty path left of "/" is reported under the entry document's name.
  EXPECT_EQ(entry.error().message(), "asset not found: index.html");
}

TEST(AssetLookup, RepairsHtmlButKeepsOtherBytesAsTheyAre) {
  const std::string invalid = "<p>\xff</p>";
  const AssetTable table = make({{"/index.html", brotli(invalid)}, {"/raw.bin", brotli(invalid)}});
  // The lone byte 0xff is never valid in UTF-8, so it becomes U+FFFD, the three bytes ef bf bd.
  // The same bytes under "/raw.bin" must come back untouched.
  EXPECT_EQ(table.lookup("/")->bytes, "<p>\xef\xbf\xbd</p>");
  auto raw = table.lookup("/raw.bin");
  EXPECT_EQ(raw->bytes, invalid);
  EXPECT_EQ(raw->content_type, "application/octet-stream");
}

TEST(AssetGet, DecompressesLargeEntriesAndRejectsCorruptOnes) {
  // Incompressible bytes well past the 4096-byte output window.
  std::mt19937 random(7);
  // 300000 bytes fill the 4096-byte window 73 times and part of a 74th, so the output has to be
  // gathered over many rounds. The fixed seed gives the same bytes on each run.
  std::string big(300000, '\0');
  for (char& c : big) c = static_cast<char>(random());
  const AssetTable table =
      make({{"/big.woff2", brotli(big)}, {"/empty.txt", brotli("")}, {"/bad", ""}});
  EXPECT_EQ(table.get("/big.woff2"), big);
  // An empty file is still a valid stream and reads as an empty string, while "/bad" holds no
  // stream at all and reads as nothing.
  EXPECT_EQ(table.get("/empty.txt"), "");
  EXPECT_EQ(table.get("/bad"), std::nullopt);
  EXPECT_EQ(table.get("/absent"), std::nullopt);
  EXPECT_EQ(table.get("big.woff2"), std::nullopt);  // keys keep their leading "/"
  // The entries were given in another order, so this checks the sorting. It also shows that a
  // corrupt entry is still listed, though reading it fails.
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"/bad", "/big.woff2", "/empty.txt"}));
}

TEST(AssetContentType, ByExtensionThenBySignature) {
  struct Case {
    std::string key;
    std::string bytes;
    std::string type;
  };
  // Rows with empty bytes can be decided by the extension alone. The dot in "/dir.d/noext" belongs
  // to a folder and must not count as one. The TrueType row passes its length because its first
  // byte is zero, where a plain C string would end.
  const Case cases[] = {
      {"/index.html", "", "text/html"},
      {"/a/b.CSS", "", "text/css"},
      {"/x.mjs", "", "text/javascript"},
      {"/resources.json", "", "application/json"},
      {"/favicon.ico", "", "image/vnd.microsoft.icon"},
      {"/f.woff2", "", "font/woff2"},
      {"/m.wasm", "", "application/wasm"},
      // The extension wins over the content.
      {"/logo.svg", kPng, "image/svg+xml"},
      // No known extension: the signature decides.
      {"/image", kPng, "image/png"},
      {"/font.bin", "wOF2....", "font/woff2"},
      {"/font", "wOFF....", "font/woff"},
      {"/font", std::string("\x00\x01\x00\x00....", 8), "font/ttf"},
      {"/font", "OTTO....", "font/otf"},
      {"/dir.d/noext", "plain", "application/octet-stream"},
      {"/", "", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_content_type(c.key, c.bytes), c.type);
  }
}

// The table built into this binary: every entry decompresses and the entry
// document is there, which checks the generator, the blob and the index together.
TEST(EmbeddedAssets, EveryEntryDecompressesAndTheEntryDocumentIsServed) {
  // With an empty table the loop below would pass without checking a thing.
  ASSERT_GE(asset_count(), 1u);
  for (const std::string& key : AssetTable::embedded().keys()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key.front(), '/');
    EXPECT_TRUE(asset_get(key).has_value());
  }
  auto entry = asset_lookup("/settings/general");
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->key, "/index.html");
  EXPECT_EQ(entry->content_type, "text/html");
  // Looks for text from the page itself, since the key and the type would also fit a wrong or
  // blank document.
  EXPECT_NE(entry->bytes.find("Quamor"), std::string::npos);
}

}  // namespace
}  // namespace vexa_workbench::shell
