/*
 * Turns a requested path into a typed, encoded copy of one whole file. read_artifact maps the path
 * first and finds the scope's root second, then both forms of read_artifact_at open beneath a root
 * and hand the open descriptor to read_opened. There the MIME row chosen by the file's extension,
 * and for unlisted types the bytes themselves, decide between UTF-8 text and base64. An error at
 * any step ends the read and is returned in place of a file. The base64 decoder serves the
 * opposite direction and takes no part in a read.
 */
#include "core/workspace_files/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

struct MimeRow {
  // Lower case and without the dot, because mime_for lowers only its argument before comparing.
  std::string_view extension;
  std::string_view mime;
  // Makes a read return UTF-8 whatever the bytes hold; false sends it to base64, unless the type
  // is kOctetStream and the bytes prove to be text.
  bool text;
  std::string_view web = {};  // empty: the same as `mime`
};

// The interface reads scripts as plain text (it shows them as code). The rows of the web's
// own formats that the interface has no type for keep the read's default (so a read of
// them is what it always was: text when the bytes are text) and give only the web type
// the local servers send.
constexpr MimeRow kMimeTable[] = {
    {"js", "text/plain", true, "text/javascript"},
    {"mjs", kOctetStream, false, "text/javascript"},
    {"css", kOctetStream, false, "text/css"},
    {"wasm", kOctetStream, false, "application/wasm"},
    {"woff", kOctetStream, false, "font/woff"},
    {"woff2", kOctetStream, false, "font/woff2"},
    {"ttf", kOctetStream, false, "font/ttf"},
    {"otf", kOctetStream, false, "font/otf"},
    {"ts", "text/plain", true},
    {"sh", "text/plain", true},
    {"txt", "text/plain", true},
    {"log", "text/plain", true},
    {"toml", "text/plain", true},
    {"bed", "text/plain", true},
    {"bdg", "text/plain", true},
    {"bedgraph", "text/plain", true},
    {"gff", "text/plain", true},
    {"gff3", "text/plain", true},
    {"gtf", "text/plain", true},
    {"vcf", "text/plain", true},
    {"md", "text/markdown", true},
    {"py", "text/x-python", true},
    {"r", "text/x-r", true},
    {"tex", "text/x-tex", true},
    {"htm", "text/html", true},
    {"html", "text/html", true},
    {"csv", "text/csv", true},
    {"anom", "text/csv", true},
    {"tsv", "text/tab-separated-values", true},
    {"yml", "text/yaml", true},
    {"yaml", "text/yaml", true},
    {"json", "application/json", true},
    {"qcode", "application/json", true},
    {"phase", "application/json", true},
    {"ipynb", "application/x-ipynb+json", true},
    {"svg", "image/svg+xml", true},
    {"mol", "chemical/x-mdl-molfile", true},
    {"sdf", "chemical/x-mdl-molfile", true},
    {"smi", "chemical/x-daylight-smiles", true},
    {"smiles", "chemical/x-daylight-smiles", true},
    {"cif", "chemical/x-cif", true},
    {"mcif", "chemical/x-cif", true},
    {"mmcif", "chemical/x-cif", true},
    {"pdb", "chemical/x-pdb", true},
    {"pqr", "chemical/x-pqr", true},
    {"xyz", "chemical/x-xyz", true},
    {"mol2", "chemical/x-mol2", true},
    {"cube", "chemical/x-cube", true},
    {"pdf", "application/pdf", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"gif", "image/gif", false},
    {"webp", "image/webp", false},
    {"stl", "model/stl", false},
    {"obj", "model/obj", false},
    {"ply", "model/ply", false},
    {"glb", "model/gltf-binary", false},
    {"gltf", "model/gltf+json", false},
    {"fit", "application/fits", false},
    {"fts", "application/fits", false},
    {"fits", "application/fits", false},
    {"mp4", "video/mp4", false},
    {"m4v", "video/mp4", false},
    {"mov", "video/quicktime", false},
    {"ogv", "video/ogg", false},
    {"webm", "video/webm", false},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", false},
};

// The text after the last "." of the file name; none when there is no dot or the only
// one opens the name.
std::string extension_of(const fs::path& path) {
  // "archive.tar.gz" gives "gz", while ".profile", "README" and "name." give an empty string.
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  // An extension that is not valid UTF-8 counts as none, so the file falls to the default type.
  return is_valid_utf8(ext) ? ext : std::string();
}

}  // namespace

// The views in the result point at string literals, so they stay valid after the call. An empty or
// unlisted extension matches no row and gets kOctetStream, the one type for which read_opened
// looks at the content.
MimeType mime_for(std::string_view extension) {
  const std::string lower = to_lower_ascii(extension);
  for (const auto& row : kMimeTable)
    if (row.extension == lower) return {row.mime, row.text, row.web.empty() ? row.mime : row.web};
  return {kOctetStream, false, kOctetStream};
}

// The qualification matters: an unqualified call would find this function again and recurse
// without end.
std::string base64_encode(std::string_view bytes) { return tep_core::base64_encode(bytes); }

Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  // Enough for unpadded input too: 7 characters reserve 6 bytes and decode to 5.
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      continue;
    } else if (c == '=') {
      break;
    } else {
      return fail("invalid base64");
    }
    // At most 6 bits wait from earlier rounds, so 12 are live here and the mask drops only bits
    // already written out. For "YW", 24 and 22 combine to 1558; shifting out the 4 spare bits
    // leaves 97, "a".
    buffer = (buffer << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(buffer >> bits & 0xFF));
    }
  }
  return out;
}

// Taken by value so the strings, which may be many megabytes, can be moved into the object when
// the caller gives up its file.
Json to_json(ArtifactFile value) {
  Json out = json::object_with_room(5);
  out["path"] = std::move(value.path);
  out["mime"] = std::move(value.mime);
  out["encoding"] = std::move(value.encoding);
  out["data"] = std::move(value.data);
  out["size"] = value.size;
  return out;
}

Result<ArtifactFile> read_artifact(const env::Env& env, std::string_view path,
                                   const std::optional<std::string>& scope) {
  // Mapping comes before the root lookup, so a path the mapping refuses is reported as such
  // whatever the scope is.
  auto mapped = TRY(mapped_path(env, path));
  auto root = TRY(scope_root(env, scope));
  return read_artifact_at(root, native_path(mapped));
}

namespace {

Result<ArtifactFile> read_opened(Opened opened, std::string_view path);

}  // namespace

// Both open without blocking, so that a named pipe in the workspace cannot hold the caller.
Result<ArtifactFile> read_artifact_at(const fs::path& root, std::string_view path) {
  return read_opened(
      TRY(open_under(root, fs::path(std::string(path)), O_RDONLY | O_NONBLOCK, "read failed: ")),
      path);
}

Result<ArtifactFile> read_artifact_at(const Folder& root, std::string_view path) {
  return read_opened(
      TRY(open_under(root, fs::path(std::string(path)), O_RDONLY | O_NONBLOCK, "read failed: ")),
      path);
}

namespace {

Result<ArtifactFile> read_opened(Opened opened, std::string_view path) {
  // Typed by the path that was opened, not the one asked for: a link plot.txt to plot.png is an
  // image.
  const MimeType type = mime_for(extension_of(opened.path));
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return fail("read failed: " + os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string too_large = "file too large to preview (>25 MB)";
  // Refuses by the reported size before any buffer is allocated; the loop below repeats the check
  // for bytes that arrive later.
  if (size > kReadLimit) return fail(too_large);

  // Read to the end, but never past the limit, however the file grows meanwhile.
  std::string bytes;
  // The spare byte lets an unchanged file finish without growing the buffer: the first reads fill
  // all but one byte, and the next returns 0 for the end.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // A full buffer of kReadLimit + 1 bytes proves the file is over the limit. Smaller ones
      // grow, capped at that size: a 10-byte file starts with 11 and would go to 4118.
      if (bytes.size() > kReadLimit) return fail(too_large);
      bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, kReadLimit + 1));
    }
    ssize_t n = ::read(opened.fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail("read failed: " + os_error_text(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the unused tail, which would otherwise reach the caller as NUL bytes.
  bytes.resize(have);
  opened.fd.reset();

  ArtifactFile file;
  file.path = std::string(path);
  // The byte count from fstat, not the length of data, which base64 or replacement characters make
  // longer.
  file.size = size;
  if (type.text) {
    file.mime = std::string(type.mime);
    file.encoding = "utf8";
    file.data = is_valid_utf8(bytes) ? std::move(bytes) : to_valid_utf8(bytes);
  } else if (type.mime == kOctetStream && bytes.find('\0') == std::string::npos &&
             is_valid_utf8(bytes)) {
    // Reached by unlisted extensions and by rows such as css that keep the default type. NUL is
    // tested separately because it is valid UTF-8, yet marks the content as binary here. An empty
    // file passes as text.
    file.mime = "text/plain";
    file.encoding = "utf8";
    file.data = std::move(bytes);
  } else {
    file.mime = std::string(type.mime);
    file.encoding = "base64";
    file.data = base64_encode(bytes);
  }
  return file;
}

}  // namespace

}  // namespace tep_core::workspace_files
