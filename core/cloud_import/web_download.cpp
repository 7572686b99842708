/*
 * Downloads one cloud workspace into a hidden-away staging folder and turns it into a local
 * project only once everything has arrived. download_workspace claims the workspace id, fetch
 * reads the manifest, checks all its entries and then writes them one after another, and the
 * commit hands the finished folder to adopt_downloaded. File requests go through fetch_file for
 * retries, try_file for the redirect and BodyWriter for the disk. A single cancel flag, shared
 * through the registry, is checked between these steps and within each body. On failure the
 * destructors of Staging and Claim clean up, so an early return needs no cleanup of its own.
 */
#include "core/cloud_import/web_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/ids.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud_import/links.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/tree.hpp"
#include "core/projects/web_index.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::cloud_import {

namespace fs = std::filesystem;
using web_download::Manifest;
using web_download::ManifestEntry;

namespace {

// The connect limit is in milliseconds, the other two in seconds. The manifest's figure serves
// both as its stall limit and, times 1000, as its limit for the whole request (600000 ms).
constexpr long kConnectMs = 15000;
constexpr long kManifestSeconds = 600;
constexpr long kFileStallSeconds = 120;

// --- the registry of running downloads ---------------------------------------------------

struct Running {
  std::string id;
  cloud::SharedCancel cancel;
};
// Guards the registry, which the downloading thread and a cancelling thread both touch. The ids in
// it are lower case, so lookups compare lower-cased ids.
std::mutex registry_mutex;
std::vector<Running> registry;

// A running download's hold on its registry entry.
class Claim {
 public:
  explicit Claim(std::string id) : id_(std::move(id)) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  // Erases by id, which is enough because claim_with_cancel admits an id only once at a time.
  ~Claim() {
    const std::lock_guard lock(registry_mutex);
    std::erase_if(registry, [&](const Running& r) { return r.id == id_; });
  }

 private:
  std::string id_;
};

// Registers the download, or fails with already_running if the same id is registered. A Claim is
// made only for an entry added here; one made on the failing path would erase the other download's
// entry when destroyed.
Result<std::unique_ptr<Claim>> claim_with_cancel(const fs::path& projects, const std::string& id,
                                                 const cloud::SharedCancel& cancel) {
  std::vector<fs::path> leftovers;
  {
    const std::lock_guard lock(registry_mutex);
    // The list of leftovers is fixed under the lock while the registry is empty. A download that
    // starts later makes its folder after this listing, so the removal below can run without the
    // lock and not hit it.
    if (registry.empty()) {
      // Staging folders of downloads that ended with their process: nothing of this
      // process runs now, so none of them is in use.
      std::error_code error;
      // A projects folder that cannot be read ends the loop at once and leaves nothing to remove;
      // the download goes on.
      for (fs::directory_iterator it(projects, error), end; !error && it != end;
           it.increment(error)) {
        if (to_valid_utf8(it->path().filename().string()).starts_with(kStagingPrefix))
          leftovers.push_back(it->path());
      }
    } else {
      for (const Running& r : registry)
        if (r.id == id) return fail("already_running");
    }
    registry.push_back({id, cancel});
  }
  for (const auto& folder : leftovers) {
    project::restore_write_recursive(folder);
    (void)project::tree::remove_tree(folder);
  }
  return std::make_unique<Claim>(id);
}

// --- the staging folder ------------------------------------------------------------------

class Staging {
 public:
  // Takes over a path, not its creation: the caller makes the folder first. From then on leaving
  // the scope deletes it, unless it has been moved away by then.
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ignored;
    if (!fs::exists(path_, ignored)) return;
    // Entries cannot be deleted from a folder without write permission, so that is restored first.
    project::restore_write_recursive(path_);
    (void)project::tree::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// --- requests ----------------------------------------------------------------------------

HttpRequest get(const std::string& url, long stall_seconds) {
  HttpRequest request;
  request.url = url;
  request.headers.emplace_back("user-agent", cloud::text::kUserAgent);
  request.connect_timeout_ms = kConnectMs;
  request.stall_timeout_s = stall_seconds;
  request.timeout_ms = 0;
  // Redirects come back as answers so that try_file can check the target and send the second
  // request without the credential.
  request.follow_redirects = false;
  return request;
}

std::string transport(const Error& error) {
  return "could not download from Quamor: " + error.message();
}

// One attempt's failure: retried or final.
struct FileError {
  bool retryable = false;
  std::string message;
};
enum class FileState { Written, Missing };
using Attempt = tl::expected<FileState, FileError>;

FileError final_error(std::string message) { return {false, std::move(message)}; }
FileError retry_error(std::string message) { return {true, std::move(message)}; }
// Too many requests and server errors may pass with time, so 429 and 503 are retried while 403 is
// final.
bool worth_retry(long status) { return status == 429 || status >= 500; }

// Writes a body into `destination` chunk by chunk, beneath the staging folder.
class BodyWriter {
 public:
  BodyWriter(const fs::path& staging, std::string rel, const cloud::CancelFlag& cancel)
      : staging_(staging), rel_(std::move(rel)), cancel_(cancel) {}

  // Opens (creating or truncating) the destination; false with `failure` set.
  bool open() {
    close();
    // The path is resolved from the staging folder's descriptor, and O_NOFOLLOW refuses a link as
    // the last name. O_TRUNC drops what a broken earlier attempt left, so a retry starts from byte
    // zero.
    fd_ = workspace_files::detail::open_beneath(staging_fd(), rel_,
                                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
      failure = final_error(write_error(errno));
      return false;
    }
    return true;
  }
  bool write(std::string_view chunk) {
    // Checked for each chunk, so a cancel takes effect in the middle of a large file.
    if (cancel_.is_set()) {
      failure = final_error(cloud::text::kCancelled);
      return false;
    }
    // One write call may take only part of the chunk: of 16384 bytes it may store 4096, and the
    // loop goes on with the other 12288. An interrupted call is repeated.
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = final_error(write_error(errno));
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~BodyWriter() {
    close();
    if (staging_dir_ >= 0) ::close(staging_dir_);
  }
  std::string write_error(int e) const {
    return "could not write " + (staging_ / rel_).string() + ": " + os_error_text(e);
  }

  // The transfer callbacks can only answer true or false, so the reason for a stop is kept here
  // for fetch_into to pick up.
  std::optional<FileError> failure;

 private:
  int staging_fd() {
    // Opened on first use and kept, so reopening the file for another answer works from the same
    // folder.
    if (staging_dir_ < 0) staging_dir_ = workspace_files::detail::open_dir_nofollow(staging_);
    return staging_dir_;
  }
  fs::path staging_;
  std::string rel_;
  const cloud::CancelFlag& cancel_;
  int fd_ = -1;
  int staging_dir_ = -1;
};

// One GET whose 200 body goes to the writer; the answer's status and headers.
tl::expected<HttpResponse, FileError> fetch_into(HttpClient& client,
                                                 const cloud::CancelFlag& cancel,
                                                 const HttpRequest& request, BodyWriter& writer) {
  long status = 0;
  auto answer = cloud::cancellable(
      client, cancel, request,
      [&](std::string_view chunk) { return status != 200 || writer.write(chunk); },
      [&](long got, const HttpHeaders&) {
        status = got;
        return got != 200 || writer.open();
      });
  writer.close();
  // The writer's reason comes first: when it stops a transfer, the client may report a failure as
  // well, and taking that one would turn a full disk into a retryable network error.
  if (writer.failure) return tl::unexpected(*writer.failure);
  if (!answer) {
    if (cancel.is_set()) return tl::unexpected(final_error(cloud::text::kCancelled));
    return tl::unexpected(retry_error(transport(answer.error())));
  }
  return std::move(*answer);
}

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

// Makes one attempt: an authorized request to the cloud and, if that redirects, one plain request
// to the storage. A second redirect is not followed and counts as a refusal by the storage.
Attempt try_file(HttpClient& client, const cloud::CancelFlag& cancel, const std::string& base,
                 const std::string& token, const std::string& url_path, const fs::path& staging,
                 const std::string& rel) {
  if (cancel.is_set()) return tl::unexpected(final_error(cloud::text::kCancelled));
  BodyWriter writer(staging, rel, cancel);
  HttpRequest request = get(base + url_path, kFileStallSeconds);
  request.headers.emplace_back("authorization", "Bearer " + token);
  auto first = fetch_into(client, cancel, request, writer);
  if (!first) return tl::unexpected(first.error());
  const long status = first->status;
  if (status == 200) return FileState::Written;
  if (status == 401) return tl::unexpected(final_error("signed_out"));
  if (status == 404) return FileState::Missing;
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (!redirect) {
    const std::string message = fmt::format("Quamor refused a file (HTTP {})", status);
    return tl::unexpected(worth_retry(status) ? retry_error(message) : final_error(message));
  }

  const FileError unfollowable = final_error("Quamor sent a file link it cannot follow");
  const auto location = first->header("location");
  // Tab and the bytes 32 to 126 are accepted; a line break or a byte above 126 makes the link
  // unusable.
  if (!location || !visible_ascii(*location)) return tl::unexpected(unfollowable);
  auto from = boost::urls::parse_uri(request.url);
  auto reference = boost::urls::parse_uri_reference(*location);
  if (!from || !reference) return tl::unexpected(unfollowable);
  boost::urls::url target;
  if (!boost::urls::resolve(*from, *reference, target)) return tl::unexpected(unfollowable);
  const std::string scheme = to_lower_ascii(target.scheme());
  // An https target is accepted from either scheme, another scheme only if the first request used
  // it too. So http to http passes, while https to http is refused.
  if (scheme != "https" && scheme != to_lower_ascii(from->scheme()))
    return tl::unexpected(unfollowable);

  // A fresh request: the storage gets neither the credential nor any other header.
  auto second =
      fetch_into(client, cancel, get(std::string(target.buffer()), kFileStallSeconds), writer);
  if (!second) return tl::unexpected(second.error());
  if (second->status == 200) return FileState::Written;
  if (second->status == 404) return FileState::Missing;
  const std::string message =
      fmt::format("the file storage refused a file (HTTP {})", second->status);
  return tl::unexpected(worth_retry(second->status) ? retry_error(message) : final_error(message));
}

// Makes up to three attempts, pausing 2 and then 4 seconds, and stops at the first final error.
// With answers 503, 503, 200 both pauses are used and the file is written. Each attempt starts
// from the cloud's own link again and so gets a new redirect.
Result<FileState> fetch_file(HttpClient& client, const cloud::CancelFlag& cancel,
                             const DownloadSeams& seams, const std::string& base,
                             const std::string& token, const std::string& url_path,
                             const fs::path& staging, const std::string& rel) {
  const std::chrono::milliseconds waits[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
  Attempt attempt = try_file(client, cancel, base, token, url_path, staging, rel);
  for (int i = 0; i < 2 && !attempt && attempt.error().retryable; ++i) {
    seams.pause(waits[i]);
    if (cancel.is_set()) return fail(cloud::text::kCancelled);
    attempt = try_file(client, cancel, base, token, url_path, staging, rel);
  }
  if (!attempt) return fail(attempt.error().message);
  // An earlier attempt may have broken off halfway and left a partial file before this one met a
  // 404, so the remains are removed.
  if (*attempt == FileState::Missing) {
    std::error_code ignored;
    fs::remove(staging / rel, ignored);
  }
  return *attempt;
}

Result<Manifest> fetch_manifest(HttpClient& client, const cloud::CancelFlag& cancel,
                                const std::string& base, const std::string& token,
                                const std::string& id) {
  HttpRequest request = get(base + "/api/projects/" + id + "/export", kManifestSeconds);
  // Replaces the zero from get(), so the manifest also has a limit on its whole duration; for
  // files this code sets only the connect and stall limits.
  request.timeout_ms = kManifestSeconds * 1000;
  request.headers.emplace_back("authorization", "Bearer " + token);
  auto answer = cloud::cancellable(client, cancel, request);
  if (!answer) {
    if (cancel.is_set()) return fail(cloud::text::kCancelled);
    return fail(transport(answer.error()));
  }
  if (answer->status == 200) {
    auto manifest = web_download::read_manifest(to_valid_utf8(answer->body));
    if (!manifest) return fail("unexpected answer from Quamor: " + manifest.error().message());
    return std::move(*manifest);
  }
  if (answer->status == 401) return fail("signed_out");
  // Both answers become the same code, so the caller cannot tell a forbidden workspace from one
  // that does not exist.
  if (answer->status == 403 || answer->status == 404) return fail("not_found");
  return fail(fmt::format("Quamor refused the download (HTTP {})", answer->status));
}

// The two shapes of a file link: a page attachment and an exported file.
bool usable_url(std::string_view url) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = url.find('/', start);
    parts.push_back(url.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() == 9)
    return parts[0].empty() && parts[1] == "api" && parts[2] == "projects" &&
           cloud::is_uuid(parts[3]) && parts[4] == "pages" && cloud::is_uuid(parts[5]) &&
           parts[6] == "attachments" && cloud::is_uuid(parts[7]) && parts[8] == "raw";
  if (parts.size() == 7)
    return parts[0].empty() && parts[1] == "api" && parts[2] == "projects" &&
           cloud::is_uuid(parts[3]) && parts[4] == "export" && parts[5] == "files" &&
           cloud::is_uuid(parts[6]);
  return false;
}

// Written as a JSON string, so quotes and control characters in a path stay visible in the
// message: a"b appears as "a\"b".
std::string debug_form(std::string_view text) { return json::dump(Json(to_valid_utf8(text))); }

// Owns the staging folder through the pointer, so the result can be moved out of fetch without the
// folder being deleted on the way.
struct Fetched {
  std::unique_ptr<Staging> staging;
  std::string name;
  std::string index;
  std::uint64_t missing = 0;
};

Result<Fetched> fetch(const fs::path& projects, const std::string& base, const std::string& token,
                      const std::string& id, const cloud::CancelFlag& cancel,
                      const DownloadProgress& progress, const DownloadSeams& seams) {
  // One client for the whole download: its manifest and every file (and the storage behind
  // the redirects) then share kept connections, so a workspace of many small files does
  // not pay a connection and a TLS handshake per file.
  HttpClient client = TRY(HttpClient::create());
  const Manifest manifest = TRY(fetch_manifest(client, cancel, base, token, id));
  // The id passed in is already lower case; only the manifest's spelling needs folding.
  if (to_lower_ascii(manifest.workspace.id) != id)
    return fail("unexpected answer from Quamor: another workspace");

  // Everything is checked before anything is written.
  std::vector<std::string> rels;
  std::set<std::string> seen;
  for (const ManifestEntry& entry : manifest.entries) {
    std::string rel = TRY(web_download::safe_rel(entry.path));
    // Paths that differ only in case count as the same, so Notes.md and notes.md are refused
    // together; on a file system that ignores case, one would overwrite the other.
    if (!seen.insert(lower_full(rel)).second)
      return fail("the download names " + debug_form(entry.path) + " twice");
    // An entry must carry exactly one of content and url: both or neither is refused.
    if (entry.content.has_value() == entry.url.has_value() ||
        (entry.url && !usable_url(*entry.url)))
      return fail("unexpected entry in the download: " + debug_form(entry.path));
    // Stays in step with the manifest: rels[i] is the checked path of entries[i], which the
    // writing loop relies on.
    rels.push_back(std::move(rel));
  }

  Fetched out;
  // The prefix is what claim_with_cancel looks for when it removes folders left by an ended
  // process.
  const fs::path folder = projects / (std::string(kStagingPrefix) + random_hex(8));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("could not prepare the download: " + os_error_text(error));
  // From here on each failing return deletes the folder together with what was written.
  out.staging = std::make_unique<Staging>(folder);

  Json files = Json::object();
  Json attachments = Json::array();
  Json missing = Json::array();
  const std::uint64_t total = manifest.entries.size();
  if (progress) progress(0, total);
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    if (cancel.is_set()) return fail(cloud::text::kCancelled);
    const ManifestEntry& entry = manifest.entries[i];
    const std::string& rel = rels[i];
    // Folders are made one level at a time beneath the staging folder, never through a link.
    auto parent = workspace_files::open_write_parent(folder, rel);
    if (!parent)
      return fail("could not write " + (folder / rel).parent_path().string() + ": " +
                  parent.error().message());
    if (entry.content) {
      BodyWriter writer(folder, rel, cancel);
      if (!writer.open() || !writer.write(*entry.content)) return fail(writer.failure->message);
    } else if (TRY(fetch_file(client, cancel, seams, base, token, *entry.url, folder, rel)) ==
               FileState::Missing) {
      // A missing file is listed only here, not under files or attachments, but still counts as
      // progress so that the count reaches the total.
      missing.push_back(rel);
      if (progress) progress(i + 1, total);
      continue;
    }
    if (entry.file_id) {
      // Entries with an id are indexed by it in lower case; those without one are listed by path
      // only.
      files[to_lower_ascii(*entry.file_id)] = rel;
    } else {
      attachments.push_back(rel);
    }
    if (progress) progress(i + 1, total);
  }
  // Catches a cancel that came after the loop's last check, or with an empty manifest, where the
  // loop does not run.
  if (cancel.is_set()) return fail(cloud::text::kCancelled);

  Json index = Json::object();
  index["version"] = 1;
  index["workspaceId"] = id;
  index["workspaceName"] = manifest.workspace.name;
  index["files"] = std::move(files);
  index["attachments"] = std::move(attachments);
  // Copied, not moved, because its size is read below.
  index["missing"] = missing;
  out.index = json::dump_pretty(index);
  out.missing = missing.size();
  // Only the project's name is trimmed and given a fallback; the index keeps the name as the
  // manifest has it.
  out.name = trim_white_space(manifest.workspace.name);
  if (out.name.empty()) out.name = "Quamor workspace";
  return out;
}

}  // namespace

// Only sets the flag and returns; the download ends itself at its next check. An id that is not
// running is ignored.
void cancel_download(std::string_view workspace_id) {
  const std::string id = to_lower_ascii(workspace_id);
  const std::lock_guard lock(registry_mutex);
  for (const Running& r : registry)
    if (r.id == id) r.cancel->set();
}

Result<Downloaded> download_workspace(const env::Env& env, std::string_view workspace_id,
                                      const DownloadProgress& progress,
                                      const DownloadSeams& seams) {
  // Checked first because the id becomes part of the request path.
  if (!cloud::is_uuid(workspace_id)) return fail("not_found");
  auto operation = TRY(cloud::Operation::begin(env));
  const std::string id = to_lower_ascii(workspace_id);
  auto device = TRY(cloud::read_device_checked(env));
  if (!device) return fail("signed_out");
  const std::string base = cloud::base_url();
  const fs::path base_dir = TRY(env::base_workspace_dir(env));
  const fs::path projects = base_dir / "projects";
  std::error_code error;
  // An error is not examined here: fetch creates its staging folder below this one and reports the
  // failure then.
  fs::create_directories(projects, error);

  // Declared before fetched, so it is destroyed after it: the staging folder is gone before the id
  // is released. The flag registered is the operation's own, so cancel_download stops this very
  // operation.
  const auto claim = TRY(claim_with_cancel(projects, id, operation.cancel()));
  // Asked after the claim, so a second download of the same workspace either finds the first still
  // running or sees the project it left.
  if (project::find_by_web_workspace(base_dir, id)) return fail("already_downloaded");
  Fetched fetched =
      TRY(fetch(projects, base, device->access_token, id, *operation.cancel(), progress, seams));

  auto* library = TRY(env.library());
  // Write access is requested only after the long transfer, so the library is not held while files
  // arrive.
  auto admission = TRY(library->try_write());
  // The staging folder lies below the base read at the start, so the location is compared again
  // now that write access is held.
  if (TRY(env::base_workspace_dir(env)) != base_dir)
    return fail("the library moved during the download; download again");

  return operation.commit([&]() -> Result<Downloaded> {
    Downloaded out;
    out.project = TRY(project::adopt_downloaded(base_dir, fetched.staging->path(), fetched.name, id,
                                                fetched.index, seams.after_step));
    out.missing = fetched.missing;
    // Links are recorded after the adoption because they need the new project's id and path, and
    // only when the device has cloud history enabled.
    if (device->cloud_history_enabled) {
      const auto links = env.links<Links>();
      const fs::path link_folder = env.data_dir() / "biomes" / out.project.id;
      TRY_STATUS(links->remember_export(out.project.path, link_folder));
      TRY_STATUS(links->remember_biome(out.project, base, *device));
    }
    return out;
  });
}

}  // namespace tep_core::cloud_import
