// Readying the internal library: the fresh road, the planned migration and the recovery of
// an interrupted one. Every durable step is followed by a crash point for the crash tests.
#include "core/library/migration_driver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_copy.hpp"
#include "core/library/migration_recovery.hpp"
#include "core/library/path_rules.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

// How long the start-up waits for writes already in flight before it gives up. An engine
// start holds its admission until the engine answers, which on a loaded machine can take
// most of a minute.
constexpr std::chrono::milliseconds kQuietWait{60'000};

// Whether the metadata of `path` can be read, following links; any failure counts as absent.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status rename_into(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Status check_migration_port(const fs::path& data_root) {
  auto text = TRY(read_optional(pointer(data_root, "library-migration-port.json")));
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value) return fail("Invalid migration runtime record: " + value.error().message());
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 65535)
    return fail("Invalid migration runtime record: " + echo_cut(json::dump(*value)) +
                " is not a port number from 0 to 65535");
  if (port_is_answering(static_cast<std::uint16_t>(value->get<std::uint64_t>())))
    return fail(
        "A previous library migration process is still running. Restart your computer before "
        "retrying; your original data was retained.");
  return {};
}

// Moves what an interrupted attempt left (its unfinished library and its journal) into
// that attempt's own recovery folder, so the next plan starts from scratch.
Status set_aside(const env::Env& env, const fs::path& data_root, const Journal& journal) {
  if (metadata_readable(journal.status.root)) {
    TRY_STATUS(
        rename_into(journal.status.root, journal.recovery / ("incomplete-" + random_hex(8))));
    crash_point(env, "prepare.library-set-aside");
  }
  TRY_STATUS(rename_into(data_root / kJournalFile,
                         journal.recovery / ("attempt-" + random_hex(8) + ".json")));
  crash_point(env, "prepare.journal-set-aside");
  return {};
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool add(std::uint64_t& sum, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += value;
  return true;
}

// Room for the staged copy, the database snapshot and a margin.
Result<std::uint64_t> space_needed(const std::vector<Source>& sources, const fs::path& database) {
  std::uint64_t needed = 16ull * 1024 * 1024;
  bool fits = true;
  for (const auto& source : sources)
    for (const auto& entry : source.entries) fits = fits && add(needed, entry.bytes);
  fits = fits && add(needed, file_size_or_zero(database));
  fits = fits && add(needed, file_size_or_zero(fs::path(database.native() + "-wal")));
  if (!fits) return fail("The library size exceeds supported storage capacity");
  return needed;
}

std::vector<PathMapping> path_mappings(const std::vector<Source>& sources,
                                       const fs::path& library) {
  std::vector<PathMapping> out;
  for (const auto& source : sources) {
    // An empty relative path leaves the library path with one trailing separator.
    const fs::path to = library / source.relative;
    out.push_back({source.from, to});
    std::error_code ec;
    const fs::path canonical = fs::canonical(source.from, ec);
    if (!ec && !same_components(canonical, source.from)) out.push_back({canonical, to});
  }
  return out;
}

// A consistent copy of the engine database, taken before anything is moved.
Status snapshot_database(const fs::path& database, const fs::path& snapshot) {
  auto db = sqlite::Database::open(database, sqlite::OpenMode::Create);
  if (!db) return fail(db.error().message());
  auto statement = db->prepare("VACUUM INTO ?1");
  if (!statement) return fail("Create recovery snapshot: " + statement.error().message());
  if (auto bound = statement->bind_text(1, to_valid_utf8(snapshot.native())); !bound)
    return fail("Create recovery snapshot: " + bound.error().message());
  if (auto stepped = statement->step(); !stepped)
    return fail("Create recovery snapshot: " + stepped.error().message());
  return {};
}

Result<std::optional<fs::path>> sync_preference(const fs::path& data_root) {
  auto text = TRY(read_optional(pointer(data_root, "library-sync-directory.json")));
  if (!text) return std::optional<fs::path>();
  auto value = json::parse(*text);
  if (!value) return fail("Invalid sync preference: " + value.error().message());
  if (value->is_null()) return std::optional<fs::path>();
  if (!value->is_string())
    return fail("Invalid sync preference: " + echo_cut(json::dump(*value)) +
                " is neither a folder path nor null");
  return std::optional<fs::path>(fs::path(value->get<std::string>()));
}

// The road without anything to move: an empty internal library and a complete journal.
Result<LibraryStatus> no_migration(const env::Env& env, const fs::path& data_root,
                                   const fs::path& library, std::vector<std::string> warnings,
                                   const std::optional<std::string>& base,
                                   const std::optional<std::string>& active) {
  for (const char* name : {"projects", "sessions"}) {
    std::error_code ec;
    fs::create_directories(library / name, ec);
    if (ec) return fail(os_error_text(ec));
  }
  tep_core::tighten_private(library);
  TRY_STATUS(
      write_atomic(pointer(data_root, "base-workspace.txt"), to_valid_utf8(library.native())));
  crash_point(env, "prepare.empty-base");
  Journal journal;
  journal.status.root = library;
  journal.status.migration = MigrationPhase::Complete;
  journal.status.warnings = std::move(warnings);
  journal.recovery = data_root / ("library-recovery-" + random_hex(10));
  journal.active = active;
  journal.base = base;
  TRY_STATUS(save(data_root, journal));
  return journal.status;
}

}  // namespace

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
  env::LibraryCoordinator* coordinator = TRY(env.library());
  auto admission = TRY(coordinator->try_write());
  std::string text = "null";
  if (folder) {
    if (!folder->is_absolute() || has_parent_component(*folder))
      return fail("The sync directory must be an absolute path without traversal");
    if (!is_valid_utf8(folder->native())) return fail("path contains invalid UTF-8 characters");
    text = json::dump(Json(folder->native()));
  }
  return write_atomic(pointer(env.data_dir(), "library-sync-directory.json"), text);
}

Result<LibraryStatus> prepare(const env::Env& env) {
  const fs::path data_root = env.data_dir();
  const fs::path library = root(env);
  struct stat st {};
  if (::lstat(library.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail("The internal library cannot be a symbolic link; original data was retained");
  env::LibraryCoordinator* coordinator = TRY(env.library());
  // A finished preparation is only confirmed. Without that journal the library is held
  // for maintenance: work admitted a moment before (the cloud switch asking whether an
  // engine runs, a save from another window) ends within moments, and the start-up waits
  // for it rather than showing the person an error page on the first launch. A
  // preparation that ran meanwhile (two windows, or a window and a command, starting at
  // once) has written a finished journal by then, which is confirmed in turn: taking it
  // for an interrupted attempt would set the new library aside.
  std::optional<env::LibraryMaintenanceGuard> guard;
  for (;;) {
    if (auto journal = TRY(read_journal(env));
        journal && journal->status.migration == MigrationPhase::Complete) {
      std::error_code ec;
      if (fs::is_directory(journal->status.root, ec)) return journal->status;
      return fail("The internal library is unavailable. Restore it before restarting Quamor.");
    }
    if (guard) break;
    guard.emplace(TRY(coordinator->maintenance_within(kQuietWait)));
  }
  TRY_STATUS(check_migration_port(data_root));
  if (env::sidecar_url(env.runtime()))
    return fail("Finish library migration before starting the runtime");
  const std::shared_ptr<const Links> links = env.links<Links>();
  if (links->gateway_port_answering(env))
    return fail("Close the other Quamor server before moving the library");

  if (auto earlier = TRY(read_journal(env))) {
    switch (earlier->status.migration) {
      case MigrationPhase::Copied:
      case MigrationPhase::Rebound:
      case MigrationPhase::RecoveryRequired:
        TRY_STATUS(restore_store(env, *earlier));
        crash_point(env, "prepare.restored");
        TRY_STATUS(set_aside(env, data_root, *earlier));
        break;
      case MigrationPhase::Verified:
        TRY_STATUS(finish_cleanup(env, *earlier));
        return earlier->status;
      default:
        TRY_STATUS(set_aside(env, data_root, *earlier));
        break;
    }
  }

  const Conversations conversations = TRY(links->sessions(data_root));
  const auto base = TRY(read_optional(pointer(data_root, "base-workspace.txt")));
  const auto active = TRY(read_optional(pointer(data_root, "active-workspace.txt")));
  FoundSources found = TRY(inventory_sources(env, base, conversations));
  if (found.sources.empty())
    return no_migration(env, data_root, library, std::move(found.warnings), base, active);

  if (metadata_readable(library))
    return fail("An unrecognized private library already exists; both copies were preserved");
  const fs::path database = database_path(env);
  const std::uint64_t needed = TRY(space_needed(found.sources, database));
  TRY_STATUS(verify_free_space(data_root, needed));

  Journal journal;
  journal.status.root = library;
  journal.recovery = data_root / ("library-recovery-" + random_hex(10));
  journal.status.mappings = path_mappings(found.sources, library);
  journal.status.warnings = std::move(found.warnings);
  journal.status.warnings.emplace_back(kMigrationNotice);
  journal.status.migration = MigrationPhase::Prepared;
  journal.sources = std::move(found.sources);
  journal.active = active;
  journal.base = base;

  if (::mkdir(journal.recovery.c_str(), 0777) != 0) return fail(os_error_text(errno));
  tep_core::tighten_private(journal.recovery);
  crash_point(env, "prepare.recovery-created");
  struct stat db_stat {};
  journal.had_database = ::stat(database.c_str(), &db_stat) == 0 && S_ISREG(db_stat.st_mode);
  if (journal.had_database) {
    TRY_STATUS(snapshot_database(database, journal.recovery / "opencode.db"));
    crash_point(env, "prepare.snapshot");
  }
  journal.protected_dir = TRY(sync_preference(data_root));
  TRY_STATUS(save(data_root, journal));
  crash_point(env, "prepare.prepared-saved");

  if (auto moved = copy_and_rebind(journal, library, env); !moved) {
    const std::string e = moved.error().message();
    const MigrationPhase phase = journal.status.migration;
    if (phase == MigrationPhase::Copied || phase == MigrationPhase::Rebound) {
      if (auto restored = restore_store(env, journal); !restored) {
        journal.status.migration = MigrationPhase::RecoveryRequired;
        (void)save(data_root, journal);
        return fail(e + ". Recovery required: " + restored.error().message());
      }
    }
    return fail("Library migration stopped: " + e + ". Originals and recovery files are retained");
  }
  TRY_STATUS(finish_cleanup(env, journal));
  return journal.status;
}

}  // namespace tep_core::library
