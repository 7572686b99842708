#pragma once
// The files a person's messages attached to a conversation ("Files added to the workspace:
// a.csv, data/b.txt"), carried to the cloud with the conversation and brought back into
// the conversation's folder when it is pulled. Files are compared by SHA-256, only what
// the cloud lacks is uploaded, and a restore never overwrites a local file.
//
// A conversation folder is a workspace that agents write to, so a restore creates its
// folders and its temporary file beneath the folder without following any link and moves
// the file into place with a rename that never replaces: a link planted in the folder, or
// a folder swapped for a link while the restore runs, can never make cloud bytes land
// outside it.
//
// Every function blocks its thread (each request up to 300 s); the module keeps no state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace tep_core::history::conversation_files {

using cloud::CloudResult;

// The largest attached file that is uploaded: 100 MiB.
inline constexpr std::uint64_t kFileLimit = 104'857'600;

inline constexpr char kAttachedPrefix[] = "Files added to the workspace: ";
inline constexpr char kConnectorsPrefix[] = "Use these connectors for this request: ";
inline constexpr char kPartSuffix[] = ".quamor-part";

struct LocalFile {
  std::string name;            // as the message wrote it
  std::filesystem::path path;  // canonical
  std::uint64_t size = 0;
};

struct RemoteFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

struct FilesOutcome {
  std::vector<std::string> transferred;
  std::vector<std::string> skipped;
  std::vector<std::string> storage_full;

  bool operator==(const FilesOutcome&) const = default;
};

// Uploads the attached files of the conversation `export_bytes` that the cloud lacks.
[[nodiscard]] CloudResult<FilesOutcome> push(const env::Env& env, std::string_view export_bytes);
// Restores into `folder` the conversation's cloud files that do not exist there yet.
[[nodiscard]] CloudResult<FilesOutcome> pull(const env::Env& env, const std::string& id,
                                             const std::filesystem::path& folder);
// Whether a cloud file would meet a different local file of the same name in `folder`.
// Every failure answers false.
bool collides(const env::Env& env, const std::string& id, const std::filesystem::path& folder);

// The names the person's messages attached, each once, in the order of first appearance.
// Messages are read from "messages" ({"type": "user", "text"} or {"info": {"role":
// "user"}, "parts": [...]}); a copy that holds the engine's event log gives the prompt
// texts of its prompted events.
std::vector<std::string> attached_names(const Json& document);

// 1 to 512 bytes, no backslash, colon or control below U+0020, and every "/"-separated
// component non-empty and neither "." nor "..".
bool valid_name(std::string_view name);

// The attached files eligible for upload, and the names that are not (in order).
std::pair<std::vector<LocalFile>, std::vector<std::string>> local_files(
    const Json& document, const std::filesystem::path& folder);

// The cloud's list of the conversation's files with valid names.
[[nodiscard]] CloudResult<std::vector<RemoteFile>> list_with(std::string_view token,
                                                             const std::string& id);
bool collides_with(const std::vector<RemoteFile>& files, const std::filesystem::path& folder);

// Where a listed file may be restored: the canonical folder joined with the name, when
// nothing is there yet (a dangling link counts as something) and every existing folder on
// the way is a real folder, not a link.
std::optional<std::filesystem::path> restore_target(const std::filesystem::path& folder,
                                                    std::string_view name);

// Writes `bytes` as `name` beneath the canonical `folder`: its folders are created without
// following links, the temporary `{name}.quamor-part` is created exclusively (a leftover
// regular temporary is removed first, anything else at that name is left alone and the
// restore fails), and the move into place never replaces what appeared meanwhile.
[[nodiscard]] Status write_restored(const std::filesystem::path& folder, std::string_view name,
                                    std::string_view bytes);

// 64 lower-case hexadecimal digits, read in pieces of 64 KiB; "open {}: {}" or "read {}: {}".
[[nodiscard]] Result<std::string> sha256_of(const std::filesystem::path& path);

// {base}/api/desktop/lab/conversations/{id}/files[/raw]?name={form-encoded name}.
[[nodiscard]] CloudResult<std::string> file_url(const std::string& id, bool raw,
                                                std::string_view name);

}  // namespace tep_core::history::conversation_files
