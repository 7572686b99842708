#pragma once
// The path and hashing helpers shared by the version store, the run records and the
// environment capture: the checked path of a file of a workspace's `.tepwork` folder, the
// normal workspace-relative form of a path, the two hashes, a bounded read and the one way
// record lines are appended to a JSON Lines file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::provenance {

// The normal workspace-relative form of `path` ("/" between plain names). An absolute path
// must lie inside the workspace (compared on canonical paths when both resolve): otherwise
// "path is outside the workspace". A remainder that is empty, holds "..", or begins with
// "." fails with "path must stay inside the workspace".
[[nodiscard]] Result<std::string> normalize_rel(const std::filesystem::path& workspace,
                                                std::string_view path);

// The full path of `relative` inside the workspace's `.tepwork` folder, its folders made
// sure to exist as real directories. Fails with "invalid scientific storage path", the
// file layer's sentence for a parent that is not a real folder, "scientific storage must
// not use symbolic links" or "scientific storage unavailable: {error}".
[[nodiscard]] Result<std::filesystem::path> store_path(const std::filesystem::path& workspace,
                                                       const std::filesystem::path& relative);

// 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys) over the text and one byte
// 0xFF: a quick identity for texts, not a security hash.
std::string content_hash(std::string_view text);

// "sha256:" and the 64 lower-case hexadecimal digits of the bytes' SHA-256 digest.
std::string sha256_hash(std::string_view bytes);

// The file's bytes, or nothing when it cannot be opened or read or holds more than `limit`
// bytes. Reads at most limit + 1 bytes.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit);

// Appends complete lines to a JSON Lines file in one write and flushes them to storage.
// The file is created (0666 before the umask) when missing and never followed through a
// link. When an earlier append died part-way and left the file without a final line feed,
// a line feed is written first, so the new lines never join the torn one (readers skip
// the torn line alone). `what` names the file in the sentences "{what} open failed: …",
// "{what} write failed: …" and "{what} flush failed: …".
[[nodiscard]] Status append_lines(const std::filesystem::path& file, std::string_view lines,
                                  std::string_view what);

// The lines of a JSON Lines file, each without its line end (a carriage return before the
// line feed included). A file that is missing, cannot be read or is not UTF-8 has no lines.
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace tep_core::provenance
