#pragma once
// The preview server: workspace files, with byte ranges, on 127.0.0.1 for the preview
// windows. It starts the first time a URL is built and runs until the process ends. Every
// URL carries a token made once per process and the id of a registered root folder; every
// request is resolved again under that root.
//
// Locks: `server_mutex` and the roots' mutex are never held together; connection threads
// take only the roots' mutex, long enough to copy one folder path.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/gateway/connection.hpp"

namespace tep_core::gateway {

struct PreviewRoots {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path> folders;  // id -> canonical folder
};

struct PreviewState {
  std::shared_ptr<PreviewRoots> roots = std::make_shared<PreviewRoots>();
  std::mutex server_mutex;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::string token;
  // A page loading its scripts, styles and images asks again on the same connection at
  // once: the worker that answered waits a moment for that request itself. On a busy
  // machine the client often needs more than a couple of milliseconds to ask again, and a
  // connection handed to the accept thread and back costs two more thread wake-ups, which
  // is what the slowest answers then wait for; a waiting worker costs only its sleep.
  Limits limits = [] {
    Limits preview;
    preview.keep_linger = std::chrono::milliseconds(20);
    return preview;
  }();
  ~PreviewState();
};

struct ByteRange {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool operator==(const ByteRange&) const = default;
};

// A single "bytes=" range, or nothing (which serves the whole file).
std::optional<ByteRange> parse_range(std::string_view value);
// Each byte as "%XX" except ASCII letters, digits and "-._~".
std::string encode_segment(std::string_view text);
// The path below the root, components joined with "/", or "path is outside the workspace".
[[nodiscard]] Result<std::string> relative_path(const std::filesystem::path& root,
                                                const std::filesystem::path& path);
// Registers the root, starts the server when needed and gives the file's URL.
[[nodiscard]] Result<std::string> fixed_root_url(PreviewState& state,
                                                 const std::filesystem::path& root,
                                                 std::string_view path);
// Serves one preview request of the server listening on `port`. Only requests addressed
// to 127.0.0.1, localhost or [::1] on that port are answered, and only from no page, the
// window's own pages or the server's own address (a previewed page's module scripts and
// fonts excepted, see preview.cpp); pages and images carry a policy that keeps them from
// sending anything anywhere else. A file's answer to an HTTP/1.1 request that asked for no
// close leaves the connection open for the next request; every other answer closes it.
After handle_preview(Connection& connection, const std::string& token, std::uint16_t port,
                     const std::shared_ptr<PreviewRoots>& roots);

}  // namespace tep_core::gateway
