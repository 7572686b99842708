#include "core/history/mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/json_sorted.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/coordinator.hpp"

namespace tep_core::history {
namespace fs = std::filesystem;

namespace {

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The sessions an export or import is working on in this process.
std::mutex busy_mutex;
std::condition_variable busy_changed;
std::set<std::string> busy;

}  // namespace

Result<std::string> export_json(const env::Env& env, const std::string& id) {
  const engine_api::Endpoint engine = TRY(engine_api::endpoint(env));
  // A refusal without an answer (no engine, a broken connection) is the transport's own
  // sentence; one of the engine's is named after the export.
  auto refused = [&](const engine_api::Failure& failure) {
    if (failure.status == 0 && !failure.page) return fail(failure.message);
    if (failure.page) return fail(fmt::format("export {} produced nothing", id));
    return fail(fmt::format("export {}: {}", id, failure.message));
  };
  auto sessions = engine_api::all_sessions(engine);
  if (!sessions) return refused(sessions.error());
  const Json* info = nullptr;
  for (const auto& session : *sessions)
    if (const auto* listed = json::string_member(session, "id"); listed && *listed == id)
      info = &session;
  auto events = engine_api::session_events(engine, id, *sessions);
  if (!events) return refused(events.error());
  // A conversation's log starts with its creation; without it (or without the list's row)
  // the engine holds no conversation of that id.
  if (info == nullptr || events->empty() ||
      (*events)[0].value("type", "") != engine_api::kSessionCreatedEvent)
    return fail(fmt::format("export {} produced nothing", id));
  Json copy = Json::object();
  copy["info"] = *info;
  copy["events"] = std::move(*events);
  return json::dump_pretty(copy);
}

std::string conversation_hash(std::string_view bytes) {
  std::string compact;
  std::string_view hashed = bytes;
  if (auto parsed = json::parse(bytes)) {
    Json value = std::move(*parsed);
    if (Json* info = json::member(value, "info"); info != nullptr && info->is_object()) {
      Json kept = Json::object();
      for (auto& [key, member] : info->items())
        if (key == "id" || key == "title") kept[key] = std::move(member);
      *info = std::move(kept);
    }
    compact = json::dump_sorted(value);
    hashed = compact;
  }
  // The multiplier is 2^44 + 0x1b3, not the published FNV prime: hashes handed out earlier
  // and the cloud service's copies were made with it, so it can never change.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : hashed) h = (h ^ b) * 0x1000000001b3ULL;
  return fmt::format("{:016x}", h);
}

SessionLock::SessionLock(std::string id) : id_(std::move(id)) {
  std::unique_lock lock(busy_mutex);
  busy_changed.wait(lock, [&] { return !busy.contains(id_); });
  busy.insert(id_);
}

SessionLock::~SessionLock() {
  {
    std::lock_guard lock(busy_mutex);
    busy.erase(id_);
  }
  busy_changed.notify_all();
}

Json to_json(const ExportOutcome& outcome) {
  Json out = Json::object();
  out["path"] = outcome.path;
  out["hash"] = outcome.hash;
  out["written"] = outcome.written;
  return out;
}

Json to_json(const MirrorFile& file) {
  Json out = Json::object();
  out["session_id"] = file.session_id;
  out["path"] = file.path;
  out["modified"] = file.modified;
  out["size"] = file.size;
  return out;
}

Result<ExportOutcome> export_session(const env::Env& env, const std::string& id,
                                     const std::string& dir,
                                     const std::optional<std::string>& previous) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  if (!valid_session_id(id)) return fail(fmt::format("not a session id: {}", id));
  SessionLock session(id);
  if (auto made = ensure_dirs(dir); !made)
    return fail(fmt::format("create {}: {}", dir, made.error().message()));
  const std::string bytes = TRY(export_json(env, id));
  const fs::path target = fs::path(dir) / (id + ".json");
  ExportOutcome outcome{path_text(target), conversation_hash(bytes), false};
  std::error_code ec;
  if (previous && *previous == outcome.hash && fs::is_regular_file(target, ec)) return outcome;
  // The copy is replaced whole or not at all; the temporary is hidden and created without
  // following links, so nothing planted in a synced folder redirects the write.
  if (auto written = write_atomic(target, bytes); !written)
    return fail(fmt::format("write {}: {}", path_text(target), written.error().message()));
  outcome.written = true;
  return outcome;
}

Result<std::vector<MirrorFile>> list_mirror(const std::string& dir) {
  std::vector<MirrorFile> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return files;
    return fail(fmt::format("read {}: {}", dir, os_error_text(ec)));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    const std::string stem = name.stem().string();
    if (!valid_session_id(stem)) continue;
    const fs::path path = fs::path(dir) / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    std::uint64_t modified = 0;
    if (info.st_mtim.tv_sec >= 0)
      modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                 static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    files.push_back({stem, path_text(path), modified, static_cast<std::uint64_t>(info.st_size)});
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return files;
}

Status check_dir(const std::string& dir) {
  if (auto made = ensure_dirs(dir); !made)
    return fail(fmt::format("create {}: {}", dir, made.error().message()));
  // The probe gets a fresh random name and is created exclusively, without following a
  // link and without waiting on a FIFO, so whatever already lies in the folder (a planted
  // link to one of the person's files, a FIFO, an earlier probe) is never opened, cut or
  // removed: only the file made here is unlinked again.
  const fs::path probe = fs::path(dir) / (".tep-sync-write-test-" + random_hex(8));
  Fd file{retry_eintr([&] {
    return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  })};
  if (file.fd < 0) return fail(fmt::format("write to {}: {}", dir, os_error_text(errno)));
  auto written = write_all(file.fd, "ok");
  ::unlink(probe.c_str());
  if (!written) return fail(fmt::format("write to {}: {}", dir, written.error().message()));
  return {};
}

}  // namespace tep_core::history
