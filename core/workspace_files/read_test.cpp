/*
 * Checks the MIME table, the base64 pair and whole reads against real files in a temporary-style
 * sandbox folder. The table tests call mime_for directly, and the read tests then show how its
 * answer combines with the bytes on disk. Reads that need the path mapping go through
 * read_artifact with no scope, which resolves to the sandbox's library; the size and pipe tests
 * start lower, at read_artifact_at.
 */
#include "core/workspace_files/read.hpp"

#include <gtest/gtest.h>

#include "core/workspace_files/test_support.hpp"

namespace tep_core::workspace_files {
namespace {

using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

// "PNG", "R" and "mmCIF" cover the case folding; "gz" and the empty string cover the fallback for
// extensions without a row.
TEST(MimeFor, TableLookupIgnoresAsciiCase) {
  struct Case {
    const char* ext;
    const char* mime;
    bool text;
  };
  for (const auto& c : std::vector<Case>{
           {"PNG", "image/png", false},
           {"csv", "text/csv", true},
           {"anom", "text/csv", true},
           {"qcode", "application/json", true},
           {"ipynb", "application/x-ipynb+json", true},
           {"svg", "image/svg+xml", true},
           {"gltf", "model/gltf+json", false},  // JSON, but sent as base64
           {"R", "text/x-r", true},
           {"mmCIF", "chemical/x-cif", true},
           {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            false},
           {"gz", "application/octet-stream", false},
           {"", "application/octet-stream", false},
       }) {
    auto m = mime_for(c.ext);
    EXPECT_EQ(m.mime, c.mime) << c.ext;
    EXPECT_EQ(m.text, c.text) << c.ext;
  }
}

// Servers send the web's own formats with their standard types (a browser refuses a style
// sheet or module script sent as anything else), while a read reports what it always did.
TEST(MimeFor, WebTypesForWhatBrowsersLoadThemselves) {
  struct Case {
    const char* ext;
    const char* web;
    const char* mime;
  };
  for (const auto& c : std::vector<Case>{
           {"js", "text/javascript", "text/plain"},
           {"MJS", "text/javascript", "application/octet-stream"},
           {"css", "text/css", "application/octet-stream"},
           {"wasm", "application/wasm", "application/octet-stream"},
           {"woff", "font/woff", "application/octet-stream"},
           {"woff2", "font/woff2", "application/octet-stream"},
           {"ttf", "font/ttf", "application/octet-stream"},
           {"otf", "font/otf", "application/octet-stream"},
           {"json", "application/json", "application/json"},
           {"svg", "image/svg+xml", "image/svg+xml"},
           {"html", "text/html", "text/html"},
           {"png", "image/png", "image/png"},
           {"gz", "application/octet-stream", "application/octet-stream"},
       }) {
    // The json, svg, html and png rows leave their web type empty, so these cases check that it
    // falls back to the read's type.
    EXPECT_EQ(mime_for(c.ext).web, c.web) << c.ext;
    EXPECT_EQ(mime_for(c.ext).mime, c.mime) << c.ext;
  }
}

TEST(Base64, EncodesPaddedAndDecodesLeniently) {
  EXPECT_EQ(base64_encode("abc"), "YWJj");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode(""), "");
  const std::string bytes = "hello\xff\x00 world";
  for (const char* text :
       {"aGVsbG8=", "aGVsbG8", "aGVs\nbG8=", " a G V s b G 8 ", "aGVsbG8=ignored!*"}) {
    auto got = base64_decode(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->substr(0, 5), "hello") << text;
  }
  // Seven characters carry 42 bits: five whole bytes and 2 bits that are discarded.
  EXPECT_EQ(*base64_decode("aGVsbG8"), "hello");     // unpadded
  // The first eight characters give the six bytes of "hello "; the ninth adds only 6 bits, too few
  // for another byte.
  EXPECT_EQ(*base64_decode("aGVsbG8gx"), "hello ");  // a stray trailing character is dropped
  // "-" and "_" belong to the URL-safe alphabet, which the decoder does not accept; the last case
  // holds bytes outside ASCII.
  for (const char* bad : {"aGV-", "aGV_", "aGV\xc3\xa9"})
    EXPECT_EQ(base64_decode(bad).error().message(), "invalid base64") << bad;
  EXPECT_EQ(*base64_decode(base64_encode(bytes)), bytes);
}

// Flattens a result into one string, either the error message or mime|encoding|data|size, so a
// single table can expect successes and failures alike.
std::string describe(const Result<ArtifactFile>& r) {
  if (!r) return r.error().message();
  return r->mime + "|" + r->encoding + "|" + r->data + "|" + std::to_string(r->size);
}

TEST(ReadArtifact, TypesContentByExtensionAndByWhatItHolds) {
  Sandbox box;
  const fs::path& w = box.library;
  write_file(w / "README", "plain text");
  // The explicit length keeps the NUL and the "b" after it; a plain literal would end at the NUL.
  write_file(w / "BIN", std::string("a\0b", 3));
  write_file(w / "empty.zzz", "");
  write_file(w / "empty.png", "");
  write_file(w / "Photo.PNG", "\x89PNG");
  write_file(w / "data.CSV", "a,\xff");
  write_file(w / "x.dat", "caf\xc3\xa9");
  write_file(w / "archive.tar.gz", "\x1f\x8b\x08");
  write_file(w / "plot.png", "PNGDATA");
  // The target is relative to the link's own folder, so it stays beneath the root.
  fs::create_symlink("plot.png", w / "plot.txt");
  fs::create_directories(w / "folder");
  struct Case {
    const char* path;
    std::string expect;
  };
  for (const auto& c : std::vector<Case>{
           {"README", "text/plain|utf8|plain text|10"},
           {"BIN", "application/octet-stream|base64|YQBi|3"},
           {"empty.zzz", "text/plain|utf8||0"},
           {"empty.png", "image/png|base64||0"},
           {"Photo.PNG", "image/png|base64|iVBORw==|4"},
           {"data.CSV", "text/csv|utf8|a,\xef\xbf\xbd|3"},
           {"x.dat", "text/plain|utf8|caf\xc3\xa9|5"},
           {"archive.tar.gz", "application/octet-stream|base64|H4sI|3"},
           {"plot.txt", "image/png|base64|UE5HREFUQQ==|7"},  // typed as its target
           {"folder", "read failed: Is a directory (os error 21)"},
           {"missing", "file not found"},
           {"a/../../outside", "Parent traversal is not allowed in library paths"},
       }) {
    // For data.CSV the size stays at the 3 bytes on disk although the replacement character makes
    // the data 5 bytes long. The folder opens read-only without trouble and fails only at the
    // read, hence the system's message.
    EXPECT_EQ(describe(read_artifact(box.env, c.path, std::nullopt)), c.expect) << c.path;
  }
  auto file = read_artifact(box.env, "README", std::nullopt);
  EXPECT_EQ(file->path, "README");
  // Compares the whole dump, so the order of the keys and the size being a number are checked too.
  EXPECT_EQ(
      tep_core::Json(to_json(*file)).dump(),
      R"({"path":"README","mime":"text/plain","encoding":"utf8","data":"plain text","size":10})");
  // Refused although it would stay inside the library: the mapping looks at the components and
  // does not resolve them.
  EXPECT_EQ(read_artifact(box.env, "a/../README", std::nullopt).error().message(),
            "Parent traversal is not allowed in library paths");
}

TEST(ReadArtifact, ReadsUpToTwentyFiveMebibytes) {
  Sandbox box;
  // All "x" is valid UTF-8 without a NUL, so the .bin file comes back as text and its data length
  // can equal the limit; base64 would be a third longer.
  write_file(box.library / "limit.bin", std::string(kReadLimit, 'x'));
  write_file(box.library / "over.bin", std::string(kReadLimit + 1, 'x'));
  auto at_limit = read_artifact_at(box.library, "limit.bin");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size, kReadLimit);
  EXPECT_EQ(at_limit->data.size(), kReadLimit);
  EXPECT_EQ(read_artifact_at(box.library, "over.bin").error().message(),
            "file too large to preview (>25 MB)");
}

// Nobody writes to the pipe, so a blocking open would wait forever and hang the test instead of
// failing it.
TEST(ReadArtifact, ANamedPipeDoesNotBlockTheReader) {
  Sandbox box;
  ASSERT_EQ(::mkfifo((box.library / "pipe.txt").c_str(), 0600), 0);
  auto r = read_artifact_at(box.library, "pipe.txt");
  // Either an empty read or a refusal, but an answer.
  if (r) {
    EXPECT_EQ(r->data, "");
  }
}

}  // namespace
}  // namespace tep_core::workspace_files
