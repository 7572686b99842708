/*
 * Answers the browser's requests to list, read and ticket workspace files. A query first becomes a
 * base folder in fs_base; fs_resolve then places the asked path under it, while fs_list and
 * fs_artifact hand folder and path to the workspace file layer themselves. Tickets live in the
 * server's Shared map under tickets_mutex: issue_ticket stores a resolved path and redeem_ticket
 * returns it while it is fresh. redeem_verify then checks that path against the disk again, since
 * the file may have changed in between.
 */
#include "core/gateway/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/env/layout.hpp"
#include "core/gateway/http.hpp"
#include "core/projects/registry.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/listings.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/read.hpp"

namespace tep_core::gateway {

namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;

namespace {

Result<fs::path> canonical_text(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return fail(os_error_text(error));
  return canonical;
}

// Compares whole seconds with the fraction dropped: at 599.9 s the cast gives 599 and the ticket
// still holds, at 600 s it has expired.
bool expired(const Ticket& ticket, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - ticket.issued) >= kTicketLifetime;
}

}  // namespace

Result<fs::path> fs_base(const env::Env& env, std::string_view query) {
  auto dir = Request::query_get(query, "dir");
  if (dir && !dir->empty()) {
    const fs::path base = TRY(canonical_text(TRY(env::base_workspace_dir(env))));
    const fs::path mapped = TRY(wf::mapped_path(env, *dir));
    std::error_code error;
    // Links and ".." are resolved before the comparison, as they were for base, so a link in the
    // workspace that leads outside is judged by its target.
    const fs::path folder = fs::canonical(mapped, error);
    if (error) return fail("dir not found");
    if (lies_within(folder, base) || project::is_registered_project_path(env, folder))
      return folder;
    return fail("dir is outside the workspace");
  }
  auto root = Request::query_get(query, "root");
  if (root && *root == "home") return fail("unknown root scope: home");
  return wf::scope_root(env, root);
}

Result<fs::path> fs_resolve(const env::Env& env, std::string_view query) {
  const std::string asked = Request::query_get(query, "path").value_or("");
  std::string text = wf::native_path(TRY(wf::mapped_path(env, asked)));
  const fs::path base = TRY(fs_base(env, query));
  // When nothing is located the mapped text is kept, and resolve_under gives the final answer or
  // the error.
  if (auto located = wf::locate_under(base, text)) text = *located;
  return wf::resolve_under(base, text);
}

void fs_list(Connection& connection, std::string_view query, const env::Env& env) {
  const std::string path = Request::query_get(query, "path").value_or("");
  auto base = fs_base(env, query);
  if (!base) return respond_json(connection, 400, err_json(base.error().message()));
  auto entries = wf::dir_entries(*base, path);
  if (!entries) return respond_json(connection, 400, err_json(entries.error().message()));
  respond_json(connection, 200, json::dump(wf::to_json(*entries)));
}

void fs_read(Connection& connection, std::string_view query, const env::Env& env) {
  auto path = fs_resolve(env, query);
  // Any failure is a 404 here, even a refused "dir", which fs_list and fs_artifact answer with
  // 400.
  if (!path) return respond_json(connection, 404, err_json(path.error().message()));
  send_file(connection, *path);
}

void fs_artifact(Connection& connection, std::string_view query, const env::Env& env) {
  const std::string asked = Request::query_get(query, "path").value_or("");
  auto mapped = wf::mapped_path(env, asked);
  if (!mapped) return respond_json(connection, 400, err_json(mapped.error().message()));
  auto base = fs_base(env, query);
  if (!base) return respond_json(connection, 400, err_json(base.error().message()));
  auto file = wf::read_artifact_at(*base, wf::native_path(*mapped));
  if (!file) return respond_json(connection, 404, err_json(file.error().message()));
  respond_json(connection, 200, json::dump(wf::to_json(std::move(*file))));
}

void fs_ticket(Connection& connection, std::string_view query, const Ctx& ctx) {
  auto path = fs_resolve(ctx.env, query);
  if (!path) return respond_json(connection, 404, err_json(path.error().message()));
  const std::string ticket = issue_ticket(*ctx.shared, *path);
  respond_json(connection, 200, json::dump(Json{{"ticket", ticket}}));
}

std::string file_type(const fs::path& path) {
  std::string extension = path.extension().string();
  // path::extension keeps the dot and only the last part: "a.tar.gz" gives ".gz", looked up as
  // "gz". A name without an extension is looked up as empty text.
  if (!extension.empty()) extension.erase(0, 1);
  return std::string(wf::mime_for(extension).web);
}

bool needs_sandbox(std::string_view mime) {
  if (mime == "text/html" || mime == "image/svg+xml" || mime == "application/xml" ||
      mime == "text/xml" || mime == "application/xhtml+xml" || mime == "application/xslt+xml")
    return true;
  // Catches types not named above, such as "application/rss+xml". The size test comes first
  // because the subtraction would wrap around for a text shorter than four characters.
  return mime.size() > 4 && mime.substr(mime.size() - 4) == "+xml";
}

void send_file(Connection& connection, const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return respond_json(connection, 404, err_json("not a file"));
  const std::string mime = file_type(path);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return respond_json(connection, 404, err_json(os_error_text(errno)));
  struct stat info {};
  // The size is taken from the open descriptor, not the path, so Content-Length describes the file
  // being sent even if the name is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0)
    return respond_json(connection, 404, err_json(os_error_text(errno)));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nX-Content-Type-Options: "
      "nosniff\r\nCache-Control: no-store\r\n{}Connection: close\r\n\r\n",
      mime, length,
      needs_sandbox(mime) ? "Content-Security-Policy: sandbox allow-scripts\r\n" : "");
  if (!connection.write_all(head)) return;
  connection.send_file(file.get(), 0, length);
}

std::string issue_ticket(Shared& shared, const fs::path& path) {
  std::lock_guard lock(shared.tickets_mutex);
  const auto now = shared.clock();
  // Each new ticket sweeps out the expired ones, which keeps the map from growing for as long as
  // the server runs.
  std::erase_if(shared.tickets, [&](const auto& entry) { return expired(entry.second, now); });
  std::string ticket = random_hex(24);
  shared.tickets[ticket] = Ticket{now, path};
  return ticket;
}

std::optional<fs::path> redeem_ticket(Shared& shared, std::string_view ticket) {
  std::lock_guard lock(shared.tickets_mutex);
  auto found = shared.tickets.find(std::string(ticket));
  // The age is tested here too, because the sweep runs only when a ticket is issued. A redeemed
  // entry stays in the map, so the same link can be fetched repeatedly until it expires.
  if (found == shared.tickets.end() || expired(found->second, shared.clock())) return std::nullopt;
  return found->second.path;
}

Result<fs::path> redeem_verify(const env::Env& env, const fs::path& path) {
  struct stat info {};
  // lstat looks at the last name itself, so a link put there since the ticket was issued is
  // refused; canonical_text below would follow it.
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a plain file");
  const fs::path canonical = TRY(canonical_text(path));
  const fs::path base = TRY(canonical_text(TRY(env::base_workspace_dir(env))));
  // Any depth inside a registered project passes here, whereas the "dir" of fs_base must be the
  // project's own folder when it lies outside the workspace.
  if (lies_within(canonical, base) || project::is_inside_registered_project(env, canonical))
    return canonical;
  return fail("outside the workspace");
}

}  // namespace tep_core::gateway
