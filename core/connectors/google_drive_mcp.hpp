#pragma once
// The Google Drive tool server (`--google-drive-mcp`): three read-only tools over the
// user's Drive for one agent on standard input and output. The server holds no Google
// credential and no device token: every tool call is one POST to the application's
// loopback relay, authorised by the capability in QUAMOR_DEVICE_FILE, and the relay
// answers it with the application's own Google token. Every failure the agent can cause
// comes back as a tool result telling it what to say; none ends the server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tep_core::google_drive_mcp {

inline constexpr std::size_t kPageChars = 40000;
inline constexpr std::int64_t kCacheSeconds = 300;
inline constexpr char kDownloadFolder[] = "google-drive";

inline constexpr char kSignIn[] =
    "Google Drive is only available while Quamor is signed in to the Quamor cloud. Ask the "
    "user to sign in.";
inline constexpr char kNoCapability[] =
    "This app is not signed in to Quamor, so Google Drive cannot be reached. Ask the user to "
    "sign in.";
inline constexpr char kUnreachable[] =
    "Google Drive could not be reached through Quamor. Check that the Quamor app is open, then "
    "say so; do not guess.";
inline constexpr char kConnectGoogle[] =
    "Google Drive is not connected, or Quamor was not given access to it. Ask the user to "
    "connect Google in Quamor's Settings \u2192 Connectors and to tick every box Google shows. "
    "Do not guess the files' content.";
inline constexpr char kUnreadable[] =
    "Google Drive sent an answer Quamor could not read. Say so; do not guess.";

// The last text document read, kept for paging: its characters and where each begins.
struct Document {
  std::string id;
  std::string name;
  std::string source;
  std::string text;
  std::vector<std::size_t> starts;  // the byte offset of every character of `text`
  std::chrono::steady_clock::time_point fetched_at;
};

// Read once from the environment before the first line.
struct Config {
  std::filesystem::path drive_dir;
  std::optional<std::string> server_url;
  std::optional<std::string> device_file;
  std::optional<Document> document;
  // The time a cached document is judged by (tests move it on).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// QUAMOR_SERVER_URL, QUAMOR_DEVICE_FILE and QUAMOR_DRIVE_DIR (absolute, else the working
// folder).
Config config_from_env();

// A tool's answer.
struct ToolResult {
  bool is_error = false;
  std::string text;

  bool operator==(const ToolResult&) const = default;
};

// For test failures: the flag and the text.
inline std::ostream& operator<<(std::ostream& out, const ToolResult& result) {
  return out << (result.is_error ? "error: " : "ok: ") << result.text;
}

// What a successful answer's body is handed to while it arrives, for a download streamed
// into a file. `start` is called once the answer is known to be a success; an error text
// from it ends the request with that text.
struct BodySink {
  std::function<std::optional<std::string>()> start;
  std::function<bool(std::string_view)> write;
};

// POSTs `body` to the relay's Drive path and gives the body of a 2xx answer, or the
// sentence for the agent. With a sink, the body goes to the sink instead (and the answer
// is empty); a transfer that breaks off after `start` gives "!" followed by the reason.
[[nodiscard]] Result<std::string> relay(const Config& config, const Json& body,
                                        std::chrono::seconds timeout,
                                        const BodySink* sink = nullptr);

// The catalogue of `tools/list`: search, list, read.
Json tools();

// One `tools/call`.
ToolResult call_tool(Config& config, std::string_view name, const Json& arguments);

// A list or search answer as text; `empty` when it holds no file.
std::string listing(const Json& answer, std::string_view empty);

// The file copy of a `read` answer that is not text, into google-drive/ under drive_dir.
ToolResult copy(const Config& config, const Json& answer, const std::string& requested_id);

// Control characters and <>:"/\|?* become "_".
std::string clean(std::string_view text);
// The longest prefix of whole characters within `max_bytes`.
std::string cut_bytes(std::string_view text, std::size_t max_bytes);
// "\nSource URL: …" for an entry: its Google web link, else a Drive link built from the
// id, else nothing.
std::string source(const Json& entry, std::string_view id, bool folder);

// The line protocol over two descriptors; 0 at the end of input or when output fails.
std::int32_t serve(int in_fd, int out_fd, Config& config);
// The mode: the environment's configuration over standard input and output.
std::int32_t run();

}  // namespace tep_core::google_drive_mcp
