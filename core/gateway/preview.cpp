#include "core/gateway/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/engine/engine_start.hpp"
#include "core/gateway/files.hpp"
#include "core/gateway/http.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::gateway {

namespace fs = std::filesystem;
namespace wf = workspace_files;

namespace {

constexpr std::size_t kPreviewHead = 16384;

// Every answer but a file's closes the connection.
After write_response(Connection& connection, std::string_view status, std::string_view body,
                     bool head_only) {
  std::string answer = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
      status, body.size());
  if (!head_only) answer.append(body);
  connection.write_all(answer);
  return After::Close;
}

std::optional<std::uint64_t> parse_bound(std::string_view text) { return parse_count(text); }

// The window's own pages read previews with fetch (pdf.js draws PDFs from their bytes), a
// cross-origin read that the web engine allows only when the answer names their origin.
// Only that origin is named for them: those pages already read every workspace file
// through the application's commands, and no other page gains anything.
constexpr std::string_view kWindowOrigin = engine::kWindowOrigin;

// A previewed page runs in a sandbox with an opaque origin, so the module scripts and
// fonts it loads from its own folder arrive with the origin "null" and, being requests in
// cross-origin mode, need an answer that names it. The browser says what a request is for
// (Sec-Fetch-Dest, which no page can set): only these destinations get that answer. A
// script or font is run or drawn, never handed to the page as bytes; a fetch() of any file
// ("empty") stays refused, so even a page that learnt a preview address elsewhere can read
// nothing with it.
bool opaque_page_load(std::string_view origin, const std::optional<std::string>& dest) {
  return origin == "null" && dest && (*dest == "script" || *dest == "font");
}

// What a previewed page or image may load: nothing from anywhere but its own root folder
// on this server, so a page cannot send what it sees (its address included, which carries
// the token) to another site; inline scripts and styles run as they would in a browser.
// The sandbox keeps the page off the server's own origin and away from its opener.
std::string page_policy(std::string_view own) {
  return fmt::format(
      "Content-Security-Policy: sandbox allow-scripts; default-src 'none'; script-src {0} "
      "'unsafe-inline' 'unsafe-eval'; style-src {0} 'unsafe-inline'; img-src {0} data: blob:; "
      "media-src {0} data: blob:; font-src {0} data:; connect-src {0}; frame-src {0}; "
      "worker-src {0} blob:; form-action 'none'; base-uri 'none'\r\n",
      own);
}

struct Header {
  std::string name;  // lower case
  std::string value;
};

std::vector<Header> header_lines(std::string_view text) {
  std::vector<Header> out;
  std::size_t start = text.find('\n');
  while (start != std::string_view::npos && start < text.size()) {
    ++start;
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      out.push_back({to_lower_ascii(trim(line.substr(0, colon))), trim(line.substr(colon + 1))});
    start = end;
  }
  return out;
}

std::optional<std::string> header_value(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers)
    if (header.name == name) return header.value;
  return std::nullopt;
}

// `extra` holds the head lines that depend on the request: the origin named for a
// cross-origin read, and the policy of a page or image.
// With `keep`, the answer leaves the connection open for the client's next request (the
// file's answers only; every other answer closes it). True when the whole answer went out
// and the connection may be kept.
bool serve_file(Connection& connection, const UniqueFd& file, std::uint64_t size,
                const std::string& mime, const std::optional<ByteRange>& range, bool head_only,
                std::string_view extra, bool keep) {
  const std::string_view closing = keep ? "" : "Connection: close\r\n";
  if (!range) {
    const std::string head = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: "
        "bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n{}{}\r\n",
        mime, size, extra, closing);
    if (!connection.write_all(head)) return false;
    return (head_only || connection.send_file(file.get(), 0, size)) && keep;
  }
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (range->start) {
    start = *range->start;
    end = range->end ? std::min(*range->end, last) : last;
  } else {
    const std::uint64_t suffix = *range->end;
    start = suffix <= size ? size - suffix : 0;
  }
  if (size == 0 || start > end || start >= size) {
    connection.write_all(fmt::format(
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: "
        "0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
        size));
    return false;
  }
  const std::uint64_t length = end - start + 1;
  const std::string head = fmt::format(
      "HTTP/1.1 206 Partial Content\r\nContent-Type: {}\r\nContent-Length: {}\r\nContent-Range: "
      "bytes {}-{}/{}\r\nAccept-Ranges: bytes\r\nCache-Control: "
      "no-store\r\nX-Content-Type-Options: "
      "nosniff\r\n{}{}\r\n",
      mime, length, start, end, size, extra, closing);
  if (!connection.write_all(head)) return false;
  return (head_only || connection.send_file(file.get(), static_cast<off_t>(start), length)) && keep;
}

// The request head, read line by line so that the bytes of a next request on the same
// connection stay unread. `whole` is false when the head was cut: it passed the preview's
// head size (the answer is then made from what was read) or the client ended its side.
struct PreviewHead {
  std::string text;
  bool whole = false;
};

std::optional<PreviewHead> read_preview_head(Connection& connection) {
  PreviewHead head;
  for (;;) {
    if (head.text.size() >= kPreviewHead) return head;
    auto line = connection.read_line(kPreviewHead - head.text.size());
    if (!line) {
      if (line.error() == ReadFault::TooLong) return head;
      // Nothing sent, a read error, or the head deadline passed.
      if (line.error() != ReadFault::Closed || head.text.empty()) return std::nullopt;
      return head;
    }
    head.text += *line;
    if (*line == "\r\n" || *line == "\n") {
      head.whole = true;
      return head;
    }
    if (line->back() != '\n') return head;  // the client closed in the middle of a line
  }
}

// A regular file below a registered folder, open for reading, with its size and the path
// its type is judged by.
struct PreviewFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  fs::path path;
};

std::optional<PreviewFile> regular(UniqueFd fd, fs::path path) {
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return PreviewFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), std::move(path)};
}

// Opens the file a preview address names. A path without symbolic links is opened beneath
// the folder in one call, the kernel refusing any step outside it, so its name is the
// file's own. A path through a link (or one the kernel would not follow beneath the
// folder) is resolved instead and served only when its target still lies inside. The file
// is opened without waiting, so a named pipe cannot hold a worker; it is then refused as
// not a regular file.
std::optional<PreviewFile> open_preview_file(const fs::path& folder, const std::string& relative) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  UniqueFd root(wf::detail::open_dir_nofollow(folder));
  if (root) {
    UniqueFd file(wf::detail::open_beneath(root.get(), relative, kFlags));
    if (file) return regular(std::move(file), folder / relative);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  }
  auto resolved = wf::resolve_under(folder, relative);
  if (!resolved) return std::nullopt;
  UniqueFd file(::open(resolved->c_str(), kFlags | O_CLOEXEC));
  return regular(std::move(file), std::move(*resolved));
}

// Whether the client's request lets its connection stay open: HTTP/1.1 (whose
// connections persist unless one side says otherwise), no "close" among its connection
// options, and no body, which this server never reads and which would otherwise be taken
// for the next request.
bool may_keep_open(std::string_view first_line, const std::vector<Header>& headers) {
  if (first_line.size() < 9 || first_line.substr(first_line.size() - 9) != " HTTP/1.1")
    return false;
  if (header_value(headers, "content-length").value_or("0") != "0") return false;
  if (header_value(headers, "transfer-encoding")) return false;
  for (const auto& header : headers) {
    if (header.name != "connection") continue;
    const std::string options = to_lower_ascii(header.value);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = options.find(',', start);
      if (trim(std::string_view(options).substr(start, comma - start)) == "close") return false;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return true;
}

}  // namespace

PreviewState::~PreviewState() {
  if (server) server->stop();
}

std::optional<ByteRange> parse_range(std::string_view value) {
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view rest = value.substr(6);
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string left = trim(rest.substr(0, dash));
  const std::string right = trim(rest.substr(dash + 1));
  ByteRange range;
  if (!left.empty()) {
    range.start = parse_bound(left);
    if (!range.start) return std::nullopt;
  }
  if (!right.empty()) {
    range.end = parse_bound(right);
    if (!range.end) return std::nullopt;
  }
  if (!range.start && !range.end) return std::nullopt;
  return range;
}

std::string encode_segment(std::string_view text) { return enc(text); }

Result<std::string> relative_path(const fs::path& root, const fs::path& path) {
  auto relative = wf::relative_text(root, path);
  if (!relative) return fail("path is outside the workspace");
  return *relative;
}

Result<std::string> fixed_root_url(PreviewState& state, const fs::path& root,
                                   std::string_view path) {
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return fail("root unavailable: " + os_error_text(error));
  std::string relative;
  const fs::path given(path);
  if (given.is_absolute()) {
    const fs::path canonical = fs::canonical(given, error);
    if (error) return fail("file not found");
    relative = TRY(relative_path(canonical_root, canonical));
  } else {
    auto resolved = wf::resolve_under(canonical_root, given);
    if (resolved && fs::is_regular_file(*resolved, error)) {
      relative = TRY(relative_path(canonical_root, *resolved));
    } else {
      auto located = wf::locate_under(canonical_root, path);
      if (!located) return fail("file not found");
      relative = *located;
    }
  }

  std::uint16_t port = 0;
  std::string token;
  {
    std::lock_guard lock(state.server_mutex);
    if (!state.server) {
      std::string fresh = random_hex(16);
      UniqueFd listener = TRY(bind_listener("127.0.0.1", 0));
      const std::uint16_t bound = TRY(bound_port(listener.get()));
      auto roots = state.roots;
      Server::Options options;
      options.limits = state.limits;
      state.server =
          TRY(Server::start(std::move(listener), std::move(options),
                            [fresh, bound, roots](Connection& connection, std::optional<Request>&) {
                              return handle_preview(connection, fresh, bound, roots);
                            }));
      state.port = bound;
      state.token = fresh;
    }
    port = state.port;
    token = state.token;
  }

  std::string id;
  {
    std::lock_guard lock(state.roots->mutex);
    for (const auto& [known, folder] : state.roots->folders)
      if (folder == canonical_root) id = known;
    if (id.empty()) {
      id = "d-" + random_hex(12);
      state.roots->folders[id] = canonical_root;
    }
  }

  std::string encoded;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    encoded += encode_segment(std::string_view(relative).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return fmt::format("http://127.0.0.1:{}/{}/{}/{}", port, token, id, encoded);
}

After handle_preview(Connection& connection, const std::string& token, std::uint16_t port,
                     const std::shared_ptr<PreviewRoots>& roots) {
  auto head = read_preview_head(connection);
  if (!head) return After::Close;
  connection.head_done();
  const std::string text = to_valid_utf8(head->text);
  const auto headers = header_lines(text);
  // Only requests addressed to this computer: a page of another site whose name was
  // rebound to 127.0.0.1 still names its own host, and one without a Host names none.
  const auto host = header_value(headers, "host");
  if (!host || !loopback_host(*host, port))
    return write_response(connection, "403 Forbidden",
                          "this preview server answers only requests addressed to this computer",
                          false);
  const auto origin = header_value(headers, "origin");
  const auto dest = header_value(headers, "sec-fetch-dest");
  if (origin && *origin != kWindowOrigin && *origin != "http://" + *host &&
      !opaque_page_load(*origin, dest))
    return write_response(connection, "403 Forbidden",
                          "requests from pages of other sites are not accepted", false);
  std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string method;
  std::string target = "/";
  {
    std::size_t i = 0;
    auto word = [&](std::string& out) {
      while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
      const std::size_t begin = i;
      while (i < first.size() && !std::isspace(static_cast<unsigned char>(first[i]))) ++i;
      if (i > begin) out = std::string(first.substr(begin, i - begin));
    };
    word(method);
    word(target);
  }
  bool head_only = false;
  if (method == "HEAD")
    head_only = true;
  else if (method != "GET")
    return write_response(connection, "405 Method Not Allowed", "method not allowed", false);

  std::string_view raw = target;
  raw = raw.substr(0, raw.find('?'));
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  const std::string decoded = to_valid_utf8(form_decode(raw));
  const std::size_t slash = decoded.find('/');
  if (slash == std::string::npos || !same_secret(decoded.substr(0, slash), token))
    return write_response(connection, "403 Forbidden", "forbidden", head_only);
  const std::string rest = decoded.substr(slash + 1);
  const std::size_t split = rest.find('/');
  if (split == std::string::npos || split + 1 >= rest.size())
    return write_response(connection, "404 Not Found", "not found", head_only);
  const std::string id = rest.substr(0, split);
  const std::string relative = rest.substr(split + 1);
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(roots->mutex);
    auto found = roots->folders.find(id);
    if (found != roots->folders.end()) folder = found->second;
  }
  if (!folder) return write_response(connection, "404 Not Found", "not found", head_only);
  auto file = open_preview_file(*folder, relative);
  if (!file) return write_response(connection, "404 Not Found", "not found", head_only);

  std::optional<ByteRange> range;
  if (auto value = header_value(headers, "range")) range = parse_range(*value);
  const std::string mime = file_type(file->path);
  std::string extra;
  if (origin && opaque_page_load(*origin, dest)) {
    extra = "Access-Control-Allow-Origin: null\r\n";
  } else {
    extra = fmt::format("Access-Control-Allow-Origin: {}\r\n", kWindowOrigin);
  }
  if (needs_sandbox(mime)) extra += page_policy(fmt::format("http://{}/{}/{}/", *host, token, id));
  const bool keep = head->whole && may_keep_open(first, headers);
  return serve_file(connection, file->fd, file->size, mime, range, head_only, extra, keep)
             ? After::KeepOpen
             : After::Close;
}

}  // namespace tep_core::gateway
