/*
 * Builds and sends the HTTP requests for one lab project's files, and turns the answers into
 * results or readable errors. `sync` fetches the manifest, checks it and passes it to `reconcile`
 * along with this same object, through which the file changes are then sent. Requests are built by
 * `req_to`; each caller must judge the status itself, because an answer outside 2xx still arrives
 * as an ordinary response.
 */
#include "core/biome/files_api.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/reconcile.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::biome_files {
namespace fs = std::filesystem;
namespace {

// Both are in milliseconds: 120 seconds for `timeout_ms` and 10 seconds for connecting.
constexpr long kRequestTimeoutMs = 120'000;
constexpr long kConnectTimeoutMs = 10'000;

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string status_text(long status) { return fmt::format("Quamor returned HTTP {}", status); }

// The object keeps the addresses of `token` and `operation`, so both must outlive it. `lab` goes
// into the path unencoded and has to be a plain id.
Result<FilesApi> FilesApi::create(const std::string& base_url, const std::string& lab,
                                  const std::string& token, const cloud::Operation& operation) {
  auto http = HttpClient::create();
  if (!http) return fail(http.error());
  return FilesApi(std::move(*http), base_url + "/api/desktop/lab/projects/" + lab + "/files", token,
                  operation);
}

// Both values are form-encoded: `a/b.txt` with target `c d.txt` gives
// `?path=a%2Fb.txt&to=c+d.txt`. Without either, the address is that of the whole list.
Result<HttpRequest> FilesApi::req_to(std::string method, const std::optional<std::string>& path,
                                     const std::optional<std::string>& to) const {
  TRY_STATUS(operation_->check());
  HttpRequest request;
  request.method = std::move(method);
  request.url = url_;
  if (path) request.url += "?path=" + form_encode(*path);
  if (to) request.url += (path ? "&to=" : "?to=") + form_encode(*to);
  request.headers.emplace_back("user-agent", cloud::text::kUserAgent);
  request.headers.emplace_back("authorization", "Bearer " + *token_);
  request.follow_redirects = false;
  request.timeout_ms = kRequestTimeoutMs;
  request.connect_timeout_ms = kConnectTimeoutMs;
  // Captured by value because the request outlives this function's locals. Without a cancel handle
  // the request never reports itself cancelled.
  const auto cancel = operation_->cancel();
  request.cancelled = [cancel] { return cancel && cancel->is_set(); };
  return request;
}

Result<HttpResponse> FilesApi::send(const HttpRequest& request, const HttpBodyHandler& on_body) {
  // The client's sentences already leave out the query, which holds the file's path.
  return client_.send(request, on_body);
}

Status FilesApi::changed(const HttpResponse& answer) const {
  if (!success(answer.status)) return fail(status_text(answer.status));
  const auto type = answer.header("content-type");
  // Lower-casing and a substring search also catch `Text/HTML; charset=utf-8`. An answer without a
  // content type is accepted.
  if (type && to_lower_ascii(*type).find("text/html") != std::string::npos)
    return fail(cloud::bad_answer(static_cast<std::uint16_t>(answer.status)).message);
  return {};
}

Result<std::set<std::string>> FilesApi::paths() {
  const HttpRequest request = TRY(req_to("GET", std::nullopt, std::nullopt));
  const HttpResponse answer = TRY(send(request));
  if (!success(answer.status)) return fail(status_text(answer.status));
  auto manifest = TRY(parse_manifest(answer.body));
  auto list = TRY(checked(std::move(manifest)));
  std::set<std::string> out;
  for (auto& [path, _] : list.files) out.insert(path);
  return out;
}

// If-Match ties the deletion to the content the caller last knew: when the cloud copy has another
// digest, the server should refuse, and that status comes back as an error.
Status FilesApi::trash(const std::string& path, const std::string& digest) {
  HttpRequest request = TRY(req_to("DELETE", path, std::nullopt));
  request.headers.emplace_back("if-match", digest);
  return changed(TRY(send(request)));
}

Status FilesApi::rename(const std::string& from, const std::string& to, const std::string& digest) {
  HttpRequest request = TRY(req_to("PATCH", from, to));
  request.headers.emplace_back("if-match", digest);
  return changed(TRY(send(request)));
}

// Takes ownership of the descriptor and returns the digest from the cloud's answer, not one
// computed here.
Result<std::string> FilesApi::upload(const std::string& path, UniqueFd file,
                                     const std::optional<std::string>& base) {
  HttpRequest request = TRY(req_to("PUT", path, std::nullopt));
  // The file is sent as it is read, so a file of any size costs one buffer of memory.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  int read_error = 0;
  bool shrank = false;
  // The size taken now is both the announced length and the limit for reading: a file of 10 bytes
  // that grows to 15 during the upload is sent as its first 10.
  std::uint64_t left = static_cast<std::uint64_t>(info.st_size);
  request.body_size = left;
  request.body_reader = [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (wanted == 0) return 0;
    const ssize_t n = retry_eintr([&] { return ::read(file.get(), buffer, wanted); });
    if (n < 0) {
      // Saved at once, since later calls inside the client may overwrite `errno`.
      read_error = errno;
      return -1;
    }
    // A file cut short while it is sent would leave the request waiting for bytes that
    // never come; the transfer stops, and the next pass sends the file as it is then.
    if (n == 0) {
      shrank = true;
      return -1;
    }
    left -= static_cast<std::uint64_t>(n);
    return n;
  };
  request.headers.emplace_back("content-type", "application/octet-stream");
  // With a base digest the upload replaces only that version; with `*` it succeeds only where no
  // file exists, so a new local file cannot overwrite one that appeared in the cloud meanwhile.
  if (base)
    request.headers.emplace_back("if-match", *base);
  else
    request.headers.emplace_back("if-none-match", "*");
  // Not unwrapped yet: when the reader stopped the transfer, the local cause is reported below
  // instead of the transfer error it led to.
  auto sent = send(request);
  file.reset();
  if (read_error != 0) return fail(os_error_text(read_error));
  if (shrank) return fail(fmt::format("{} changed during upload", path));
  const HttpResponse answer = TRY(std::move(sent));
  if (!success(answer.status)) return fail(status_text(answer.status));
  const Entry entry = TRY(parse_entry(answer.body));
  return entry.sha256;
}

// Writes into the caller's descriptor and leaves it open. After a failure it may hold part of the
// file, and the content is not compared with a digest here.
Status FilesApi::download(const std::string& path, int file) {
  const HttpRequest request = TRY(req_to("GET", path, std::nullopt));
  long status = 0;
  std::optional<std::string> write_error;
  // The status has to be known before the body arrives, so that an error page is not written into
  // the file.
  const auto on_head = [&status](long s, const HttpHeaders&) {
    status = s;
    return true;
  };
  const auto on_body = [&](std::string_view chunk) {
    if (!success(status)) return true;  // an error page is read and dropped
    // A write may take less than it was given: if 5000 of 8000 bytes are written, the next turn
    // writes the other 3000.
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t w =
          retry_eintr([&] { return ::write(file, chunk.data() + done, chunk.size() - done); });
      if (w < 0) {
        write_error = os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  };
  auto answer = client_.send(request, on_body, on_head);
  if (write_error) return fail(*write_error);
  if (!answer) return fail(answer.error());
  if (!success(answer->status)) return fail(status_text(answer->status));
  return {};
}

Result<Removed> removal_answer(std::string_view body) {
  const auto value = TRY(strict::parse(body));
  const Json document = strict::to_json(value);
  if (!document.is_object()) return fail("Invalid removal confirmation");
  const auto removed = document.find("removed");
  if (removed == document.end() || !removed->is_string() ||
      !biomes::uuid_shape(removed->get<std::string>()))
    return fail("Invalid removal confirmation");
  // Only a real boolean `true` counts. A missing flag or the string "true" gives false without
  // rejecting the confirmation.
  const auto deleted = document.find("deleted");
  return Removed{removed->get<std::string>(),
                 deleted != document.end() && deleted->is_boolean() && deleted->get<bool>()};
}

Result<FilesSync> FilesApi::sync(const fs::path& project, const fs::path& biome,
                                 const std::function<void(std::string_view)>& fault) {
  HttpRequest request = TRY(req_to("GET", std::nullopt, std::nullopt));
  request.headers.emplace_back("x-quamor-confirm-access", "1");
  const HttpResponse answer = TRY(send(request));
  // Tested before the general status check, because a removed biome is a valid outcome here and
  // not an error. Local files stay untouched on this path.
  if (answer.status == 410) return FilesSync(TRY(removal_answer(answer.body)));
  if (!success(answer.status)) return fail(status_text(answer.status));
  auto manifest = TRY(parse_manifest(answer.body));
  std::error_code ec;
  // A manifest that parses proves the biome exists, so the marker goes before the entries are
  // checked; a list refused by `checked` still clears it. A marker that was not there is no error.
  fs::remove(biome / "removal.json", ec);
  if (ec) return fail(os_error_text(ec));
  auto list = TRY(checked(std::move(manifest)));
  Steps steps{*this, [this] { return check(); }, fault};
  const auto changed =
      TRY(reconcile(project, biome / "files.json", list.files, list.writable, steps));
  return FilesSync(Synced{changed, list.writable});
}

}  // namespace tep_core::biome_files
