// Readying the internal library: the road without anything to move.
#include "core/library/migration_driver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/base/json.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/text.hpp"
#include "core/library/coordinator.hpp"
#include "core/runtime/engine_start.hpp"
#include "core/runtime/files.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

using Sessions = std::vector<std::pair<std::string, std::string>>;

Result<Sessions> engine_sessions(const fs::path& data_root) {
  const fs::path db_file = data_root / "runtime" / "xdg-data" / "opencode" / "opencode.db";
  std::error_code ec;
  if (!fs::exists(db_file, ec)) return Sessions{};
  auto db = TRY(sqlite::Database::open(db_file, sqlite::OpenMode::ReadOnly));
  auto statement = TRY(db.prepare("SELECT id, directory FROM session ORDER BY id"));
  Sessions out;
  while (TRY(statement.step()))
    out.emplace_back(statement.column_text(0), statement.column_text(1));
  return out;
}

InitHooks defaults() {
  InitHooks h;
  h.sessions = &engine_sessions;
  h.gateway_port_answering = [](const env::Env&) { return false; };
  h.watch_workspace = [](const env::Env&, const fs::path&) {};
  h.resume_brain_reading = [](const env::Env&) {};
  h.gateway_autostart = [](const env::Env&) {};
  return h;
}

std::mutex g_hooks_mutex;
InitHooks g_hooks = defaults();

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || (text == "." && (!out.empty() || path.is_absolute()))) continue;
    out.push_back(text);
  }
  return out;
}

bool has_parent_component(const fs::path& path) {
  for (const auto& c : components(path))
    if (c == "..") return true;
  return false;
}

// Two paths name the same folder when their components match, or when both resolve to
// the same canonical path, or when resolving fails for both.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (components(a) == components(b)) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (ea && eb) return true;
  return !ea && !eb && ca == cb;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = components(path);
  auto f = components(folder);
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

enum class Found { Nothing, OlderLibrary };

// Decides whether an older library waits to be moved. The folders themselves are only
// looked at, never changed.
Result<Found> find_older_library(const env::Env& env, const std::optional<std::string>& base_text,
                                 const Sessions& sessions) {
  std::optional<fs::path> default_folder;
  if (env.documents_dir()) default_folder = *env.documents_dir() / "Quamor";
  fs::path candidate;
  bool is_default = false;
  if (base_text) {
    candidate = fs::path(std::string(trim(*base_text)));
  } else if (default_folder) {
    candidate = *default_folder;
    is_default = true;
  } else {
    return Found::Nothing;
  }
  if (components(candidate) == components(root(env))) return Found::Nothing;
  if (!candidate.is_absolute()) return fail("The saved library path is not absolute");
  std::error_code ec;
  const bool exists = fs::exists(candidate, ec);
  if (ec) return fail(ec.message());
  if (!exists) {
    bool used = false;
    for (const auto& [id, directory] : sessions)
      if (lies_under(fs::path(directory), candidate)) used = true;
    if (is_default && !used) return Found::Nothing;
    return fail("Connect or restore the existing library at " + candidate.string() +
                " before retrying");
  }
  if (default_folder && same_folder(candidate, *default_folder)) return Found::OlderLibrary;
  // A custom folder moves only its projects and conversation folders.
  for (const char* name : {"projects", "sessions"}) {
    const fs::path folder = candidate / name;
    const bool present = fs::exists(folder, ec);
    if (ec) return fail(ec.message());
    if (!present) continue;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(ec.message());
      const bool is_dir = it->symlink_status(ec).type() == fs::file_type::directory;
      if (ec) return fail(ec.message());
      if (!is_dir) continue;
      // Any project record counts: leaving a project behind silently would be worse than
      // declining to start the move.
      if (TRY(read_optional(it->path() / ".tepwork" / "project.json"))) return Found::OlderLibrary;
      for (const auto& [id, directory] : sessions)
        if (same_folder(fs::path(directory), it->path())) return Found::OlderLibrary;
    }
  }
  return Found::Nothing;
}

Status check_migration_port(const fs::path& data_root) {
  auto text = TRY(read_optional(pointer(data_root, "library-migration-port.json")));
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value) return fail("Invalid migration runtime record: " + value.error().message());
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 65535)
    return fail("Invalid migration runtime record: the port is not a number from 0 to 65535");
  if (port_is_answering(static_cast<std::uint16_t>(value->get<std::uint64_t>())))
    return fail(
        "A previous library migration process is still running. Restart your computer before "
        "retrying; your original data was retained.");
  return {};
}

}  // namespace

void install_init_hooks(InitHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  if (hooks.sessions) g_hooks.sessions = std::move(hooks.sessions);
  if (hooks.gateway_port_answering)
    g_hooks.gateway_port_answering = std::move(hooks.gateway_port_answering);
  if (hooks.watch_workspace) g_hooks.watch_workspace = std::move(hooks.watch_workspace);
  if (hooks.resume_brain_reading)
    g_hooks.resume_brain_reading = std::move(hooks.resume_brain_reading);
  if (hooks.gateway_autostart) g_hooks.gateway_autostart = std::move(hooks.gateway_autostart);
}

void reset_init_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = defaults();
}

InitHooks init_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

bool port_is_answering(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answering = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    answering = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      answering = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return answering;
}

Status set_sync_directory(const env::Env& env, const std::optional<fs::path>& folder) {
  LibraryCoordinator* coordinator = TRY(env.library());
  auto admission = TRY(coordinator->try_write());
  std::string text = "null";
  if (folder) {
    if (!folder->is_absolute() || has_parent_component(*folder))
      return fail("The sync directory must be an absolute path without traversal");
    if (!is_valid_utf8(folder->native())) return fail("path contains invalid UTF-8 characters");
    text = json::dump(Json(folder->native()));
  }
  return atomic_write(pointer(env.data_dir(), "library-sync-directory.json"), text);
}

Result<LibraryStatus> prepare(const env::Env& env) {
  const fs::path data_root = env.data_dir();
  const fs::path library = root(env);
  struct stat st {};
  if (::lstat(library.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail("The internal library cannot be a symbolic link; original data was retained");
  LibraryCoordinator* coordinator = TRY(env.library());
  if (auto journal = TRY(read_journal(env));
      journal && journal->status.migration == MigrationPhase::Complete) {
    std::error_code ec;
    if (fs::is_directory(journal->status.root, ec)) return journal->status;
    return fail("The internal library is unavailable. Restore it before restarting Quamor.");
  }
  auto guard = TRY(coordinator->try_maintenance());
  TRY_STATUS(check_migration_port(data_root));
  if (runtime::sidecar_url(env.runtime()))
    return fail("Finish library migration before starting the runtime");
  const InitHooks hooks = init_hooks();
  if (hooks.gateway_port_answering(env))
    return fail("Close the other Quamor server before moving the library");
  // An earlier attempt's journal needs its recovery, which this build does not have:
  // everything it left is kept exactly as it is.
  if (TRY(read_journal(env))) return fail(kMoveNotAvailable);
  const Sessions sessions = TRY(hooks.sessions(data_root));
  const auto base = TRY(read_optional(pointer(data_root, "base-workspace.txt")));
  const auto active = TRY(read_optional(pointer(data_root, "active-workspace.txt")));
  if (TRY(find_older_library(env, base, sessions)) == Found::OlderLibrary)
    return fail(kMoveNotAvailable);

  std::error_code ec;
  for (const char* name : {"projects", "sessions"}) {
    fs::create_directories(library / name, ec);
    if (ec) return fail(ec.message());
  }
  runtime::tighten_private(library);
  TRY_STATUS(
      atomic_write(pointer(data_root, "base-workspace.txt"), to_valid_utf8(library.native())));
  Journal journal;
  journal.status.root = library;
  journal.status.migration = MigrationPhase::Complete;
  journal.recovery = data_root / ("library-recovery-" + random_hex(10));
  journal.active = active;
  journal.base = base;
  TRY_STATUS(save(data_root, journal));
  return journal.status;
}

}  // namespace tep_core::library
