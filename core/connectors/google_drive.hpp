#pragma once
// The Google Drive side of the connectors: Drive API URLs, file lists (a folder, My Drive's
// root, the items shared with the user, a search), shared drives, one file's metadata and,
// for Google Docs, Sheets and Slides, its content as text; whole text files for the brain
// reading; and the answer to a Drive request the cloud relay hands over.
//
// Every call is synchronous and blocking and keeps no state. The entry points that fetch
// the Google token themselves take it from a token source, Google's own by default.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/cloud/http_core.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/connectors/google_sheets.hpp"

namespace tep_core::google_drive {

inline constexpr char kBadId[] = "Give a Drive file id from the search or list tool.";
inline constexpr char kFolderRead[] = "This is a folder: use the list tool to see what it holds.";
inline constexpr char kGoogleTypeUnsupported[] =
    "Quamor reads Google Docs, Sheets and Slides; it cannot read this kind of Google file.";
inline constexpr char kFileTooLarge[] = "This file is larger than 50 MB: Quamor does not copy it.";
inline constexpr char kBrainUnsupported[] =
    "The brain reads Google Docs, Sheets, Slides and text files for now.";
inline constexpr char kNotJson[] = "The request is not valid JSON.";
inline constexpr char kUnknownAction[] = "Unknown action.";
inline constexpr char kNoWords[] = "Give the words to search for.";
inline constexpr char kSharedFolder[] = "~shared";
inline constexpr std::uint64_t kReadLimit = 52428800;
inline constexpr std::size_t kBrainTextLimit = 4194304;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Where a reader gets its Google token.
using TokenSource = std::function<cloud::CloudResult<google_auth::AccessToken>()>;

// 1 to 200 bytes of ASCII letters, digits, "-" and "_".
bool valid_id(std::string_view id);

// The Drive API base URL, the path and the pairs form-encoded (space "+", `*-._` kept).
std::string url(std::string_view path, const Pairs& pairs);

// One GET of a file list: Google's answer as it came.
[[nodiscard]] cloud::CloudResult<Json> files_page(std::string_view token, std::string_view query,
                                                  std::string_view page_size,
                                                  const std::optional<std::string>& order,
                                                  bool all_drives,
                                                  const std::optional<std::string>& page_token);

// {"files", "more"} of the first page, from every drive.
[[nodiscard]] cloud::CloudResult<Json> files(std::string_view token, std::string_view query,
                                             std::string_view page_size,
                                             const std::optional<std::string>& order);

// Google's `drives` (id and name, the first 100), null when absent.
[[nodiscard]] cloud::CloudResult<Json> shared_drives(std::string_view token);

// One page of a folder (none: My Drive's root; "~shared": the folders shared with the
// user): {"files", "next"} and, on the root's first page, "sharedDrives".
[[nodiscard]] cloud::CloudResult<Json> folder(
    const std::optional<std::string>& folder_id, const std::optional<std::string>& page_token,
    const TokenSource& token_source = &google_auth::access_token);

// One file's metadata and, for Docs, Sheets and Slides, its text; a shortcut is read as its
// target, whose id is appended as "id".
[[nodiscard]] cloud::CloudResult<Json> read(std::string_view token, std::string_view id);

// `read` for the brain: a plain-text file's content is appended as "text".
[[nodiscard]] cloud::CloudResult<Json> document(
    std::string_view id, const TokenSource& token_source = &google_auth::access_token);

// True exactly for the types the brain reads (compared exactly).
bool brain_reads(std::string_view mime_type);

// The tabs as text: "## name", a blank line, the rows as comma-separated cells (quoted when
// they hold a line break, a quote or a comma), tabs joined by a line feed.
std::string tabs_to_text(const std::vector<google_sheets::Tab>& tabs);

// A relayed Drive request's answer.
struct Answer {
  std::uint16_t status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// The answer to one relayed request body ("list", "read", "download", "search").
Answer handle(std::string_view body, const TokenSource& token_source = &google_auth::access_token);

}  // namespace tep_core::google_drive
