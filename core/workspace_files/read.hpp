#pragma once
// Reading one workspace file for the interface: text or base64, typed by a fixed MIME
// table; and the layer's lenient base64 decoder for content the interface sends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::workspace_files {

inline constexpr std::uint64_t kReadLimit = 26'214'400;  // 25 MiB

struct ArtifactFile {
  std::string path;  // as asked (after library mapping)
  std::string mime;
  std::string encoding;  // "utf8" or "base64"
  std::string data;
  std::uint64_t size = 0;
};
Json to_json(ArtifactFile value);

struct MimeType {
  std::string_view mime;  // what a read reports to the interface
  bool text = false;
  // What a server sends the file with. A browser runs a style sheet, script, module, font
  // or WebAssembly module only when it comes with its standard type (the local servers
  // send "nosniff"), so those formats have their web type here; every other file is sent
  // with `mime`.
  std::string_view web;
};

// Table lookup by extension (ASCII letters compared without case); never fails.
MimeType mime_for(std::string_view extension);

// Standard padded base64 of the bytes.
std::string base64_encode(std::string_view bytes);

// Lenient: ASCII white space skipped, the first "=" ends the input, left-over bits
// dropped. Any other byte outside the standard alphabet fails with "invalid base64".
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// The mapped path read under the scope's root.
[[nodiscard]] Result<ArtifactFile> read_artifact(const env::Env& env, std::string_view path,
                                                 const std::optional<std::string>& scope);

// The path resolved under the root and read whole (at most 25 MiB).
[[nodiscard]] Result<ArtifactFile> read_artifact_at(const std::filesystem::path& root,
                                                    std::string_view path);
// The same beneath a folder held open since it was checked.
[[nodiscard]] Result<ArtifactFile> read_artifact_at(const Folder& root, std::string_view path);

}  // namespace tep_core::workspace_files
